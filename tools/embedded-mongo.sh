#!/usr/bin/env bash
# Embedded, wire-compatible MongoDB server for development and tests
# (de.bwaldvogel:mongo-java-server, see tools/embedded-mongo/).
#
#   tools/embedded-mongo.sh build
#       Build tools/embedded-mongo/target/embedded-mongo.jar if it is missing or older than its
#       sources. Quiet on success; prints the Maven log on failure.
#   tools/embedded-mongo.sh start (--memory | --h2 FILE) --port N --pid-file P --port-file F --log L
#                                 [--bind ADDR] [--timeout SECONDS] [-- EXTRA LAUNCHER ARGS...]
#       Build if needed, start the server in the background, wait (default 60 s) until it prints
#       "LISTENING <port>". --port 0 picks a free port; the port is written to F. The pid goes to P,
#       stdout and stderr of the server to L. Prints "embedded-mongo listening on <port> (pid <pid>)".
#   tools/embedded-mongo.sh stop --pid-file P [--timeout SECONDS]
#       SIGTERM (clean shutdown; H2 files are closed), SIGKILL after the timeout (default 20 s).
#       Succeeds if the server is not running.
#   tools/embedded-mongo.sh status --pid-file P
#       Exit 0 if running, 3 if not.
#
# Environment:
#   EMBEDDED_MONGO_JAVA_OPTS   JVM options (default: -Xmx1g -XX:+UseSerialGC -XX:TieredStopAtLevel=1)
#   JAVA, MVN                  java and mvn executables (default: from PATH)
set -euo pipefail

SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
PROJECT_DIR="$SCRIPT_DIR/embedded-mongo"
JAR="$PROJECT_DIR/target/embedded-mongo.jar"
JAVA="${JAVA:-java}"
MVN="${MVN:-mvn}"
DEFAULT_JAVA_OPTS="-Xmx1g -XX:+UseSerialGC -XX:TieredStopAtLevel=1"

die() {
    echo "embedded-mongo.sh: $*" >&2
    exit 1
}

usage() {
    # the comment block at the top of this file
    awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "${BASH_SOURCE[0]}" >&2
    exit 2
}

jar_is_stale() {
    [[ -f "$JAR" ]] || return 0
    # any source or the pom newer than the jar?
    [[ -n "$(find "$PROJECT_DIR/pom.xml" "$PROJECT_DIR/src" -newer "$JAR" -print -quit)" ]]
}

do_build() {
    command -v "$MVN" >/dev/null 2>&1 || die "build: '$MVN' not found (Maven 3.8+ is needed)"
    mkdir -p "$PROJECT_DIR/target"
    local lock="$PROJECT_DIR/target/.build.lock"
    # serialize concurrent builds (parallel test jobs)
    exec 9>"$lock"
    if command -v flock >/dev/null 2>&1; then
        flock 9
    fi
    if ! jar_is_stale; then
        exec 9>&-
        return 0
    fi
    local log="$PROJECT_DIR/target/build.log"
    # Offline first: works without network once ~/.m2 holds everything. Online as the fallback
    # (first build on a fresh machine: Maven Central only).
    if ! (cd "$PROJECT_DIR" && "$MVN" -B -q -o -Dstyle.color=never package) >"$log" 2>&1; then
        if ! (cd "$PROJECT_DIR" && "$MVN" -B -q -Dstyle.color=never package) >"$log" 2>&1; then
            cat "$log" >&2
            exec 9>&-
            die "build failed (log: $log)"
        fi
    fi
    [[ -f "$JAR" ]] || { exec 9>&-; die "build produced no $JAR"; }
    touch "$JAR"
    exec 9>&-
}

# Alive and not a zombie (a server whose parent is gone may wait a moment to be reaped).
pid_alive() {
    kill -0 "$1" 2>/dev/null || return 1
    local state
    state="$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null || true)"
    [[ "$state" != Z ]]
}

# Is PID one of our servers (guards against a recycled pid)?
pid_is_server() {
    local pid="$1"
    [[ -r "/proc/$pid/cmdline" ]] || { pid_alive "$pid"; return; }
    tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q 'embedded-mongo\.jar'
}

do_start() {
    local backend="" h2file="" port="" pidfile="" portfile="" log="" bind="127.0.0.1" timeout=60
    local -a extra=()
    while [[ $# -gt 0 ]]; do
        case "$1" in
            --memory) backend=memory; shift ;;
            --h2) [[ $# -ge 2 ]] || die "start: --h2 needs a file"; backend=h2; h2file="$2"; shift 2 ;;
            --port) [[ $# -ge 2 ]] || die "start: --port needs a value"; port="$2"; shift 2 ;;
            --pid-file) [[ $# -ge 2 ]] || die "start: --pid-file needs a value"; pidfile="$2"; shift 2 ;;
            --port-file) [[ $# -ge 2 ]] || die "start: --port-file needs a value"; portfile="$2"; shift 2 ;;
            --log) [[ $# -ge 2 ]] || die "start: --log needs a value"; log="$2"; shift 2 ;;
            --bind) [[ $# -ge 2 ]] || die "start: --bind needs a value"; bind="$2"; shift 2 ;;
            --timeout) [[ $# -ge 2 ]] || die "start: --timeout needs a value"; timeout="$2"; shift 2 ;;
            --) shift; extra=("$@"); break ;;
            *) die "start: unknown argument '$1'" ;;
        esac
    done
    [[ -n "$backend" ]] || die "start: --memory or --h2 FILE is required"
    [[ -n "$port" ]] || die "start: --port is required (0 picks a free port)"
    [[ "$port" =~ ^[0-9]+$ ]] || die "start: --port must be a number"
    [[ -n "$pidfile" ]] || die "start: --pid-file is required"
    [[ -n "$portfile" ]] || die "start: --port-file is required"
    [[ -n "$log" ]] || die "start: --log is required"
    [[ "$timeout" =~ ^[0-9]+$ ]] || die "start: --timeout must be a number of seconds"
    command -v "$JAVA" >/dev/null 2>&1 || die "start: '$JAVA' not found (Java 17+ is needed)"

    if [[ -f "$pidfile" ]]; then
        local old
        old="$(cat "$pidfile" 2>/dev/null || true)"
        if [[ "$old" =~ ^[0-9]+$ ]] && pid_alive "$old" && pid_is_server "$old"; then
            die "start: already running (pid $old from $pidfile); stop it first"
        fi
        rm -f "$pidfile"
    fi

    do_build

    mkdir -p "$(dirname "$pidfile")" "$(dirname "$portfile")" "$(dirname "$log")"
    rm -f "$portfile"
    local -a args=(--port "$port" --bind "$bind" --port-file "$portfile")
    if [[ "$backend" == h2 ]]; then
        args+=(--h2 "$h2file")
    else
        args+=(--memory)
    fi
    args+=("${extra[@]+"${extra[@]}"}")

    local -a jopts
    read -r -a jopts <<<"${EMBEDDED_MONGO_JAVA_OPTS-$DEFAULT_JAVA_OPTS}"

    : >"$log"
    # stdin from /dev/null, immune to the caller's hang-up; stdout+stderr into the log
    nohup "$JAVA" "${jopts[@]+"${jopts[@]}"}" -jar "$JAR" "${args[@]}" </dev/null >>"$log" 2>&1 &
    local pid=$!
    echo "$pid" >"$pidfile"

    local deadline=$((SECONDS + timeout))
    while true; do
        if grep -qE '^LISTENING [0-9]+$' "$log" 2>/dev/null; then
            break
        fi
        if ! pid_alive "$pid"; then
            rm -f "$pidfile"
            echo "embedded-mongo.sh: start: server exited before listening; last log lines ($log):" >&2
            tail -n 30 "$log" >&2 || true
            exit 1
        fi
        if ((SECONDS >= deadline)); then
            kill -TERM "$pid" 2>/dev/null || true
            sleep 1
            kill -KILL "$pid" 2>/dev/null || true
            rm -f "$pidfile"
            echo "embedded-mongo.sh: start: no LISTENING line within ${timeout} s; killed pid $pid; last log lines ($log):" >&2
            tail -n 30 "$log" >&2 || true
            exit 1
        fi
        sleep 0.1
    done
    local listening
    listening="$(grep -m1 -E '^LISTENING [0-9]+$' "$log" | awk '{print $2}')"
    [[ -s "$portfile" ]] || echo "$listening" >"$portfile"
    echo "embedded-mongo listening on $bind:$listening (pid $pid)"
}

do_stop() {
    local pidfile="" timeout=20
    while [[ $# -gt 0 ]]; do
        case "$1" in
            --pid-file) [[ $# -ge 2 ]] || die "stop: --pid-file needs a value"; pidfile="$2"; shift 2 ;;
            --timeout) [[ $# -ge 2 ]] || die "stop: --timeout needs a value"; timeout="$2"; shift 2 ;;
            *) die "stop: unknown argument '$1'" ;;
        esac
    done
    [[ -n "$pidfile" ]] || die "stop: --pid-file is required"
    [[ "$timeout" =~ ^[0-9]+$ ]] || die "stop: --timeout must be a number of seconds"
    if [[ ! -f "$pidfile" ]]; then
        echo "embedded-mongo: not running (no $pidfile)"
        return 0
    fi
    local pid
    pid="$(cat "$pidfile" 2>/dev/null || true)"
    if ! [[ "$pid" =~ ^[0-9]+$ ]]; then
        rm -f "$pidfile"
        die "stop: $pidfile does not hold a pid"
    fi
    if ! pid_alive "$pid" || ! pid_is_server "$pid"; then
        rm -f "$pidfile"
        echo "embedded-mongo: not running (stale pid $pid)"
        return 0
    fi
    kill -TERM "$pid" 2>/dev/null || true
    local deadline=$((SECONDS + timeout))
    while pid_alive "$pid"; do
        if ((SECONDS >= deadline)); then
            echo "embedded-mongo.sh: stop: pid $pid still running after ${timeout} s; sending SIGKILL" >&2
            kill -KILL "$pid" 2>/dev/null || true
            sleep 0.2
            break
        fi
        sleep 0.1
    done
    rm -f "$pidfile"
    echo "embedded-mongo: stopped (pid $pid)"
}

do_status() {
    local pidfile=""
    while [[ $# -gt 0 ]]; do
        case "$1" in
            --pid-file) [[ $# -ge 2 ]] || die "status: --pid-file needs a value"; pidfile="$2"; shift 2 ;;
            *) die "status: unknown argument '$1'" ;;
        esac
    done
    [[ -n "$pidfile" ]] || die "status: --pid-file is required"
    local pid
    pid="$(cat "$pidfile" 2>/dev/null || true)"
    if [[ "$pid" =~ ^[0-9]+$ ]] && pid_alive "$pid" && pid_is_server "$pid"; then
        echo "embedded-mongo: running (pid $pid)"
        return 0
    fi
    echo "embedded-mongo: not running"
    return 3
}

[[ $# -ge 1 ]] || usage
cmd="$1"
shift
case "$cmd" in
    build) [[ $# -eq 0 ]] || die "build takes no arguments"; do_build ;;
    start) do_start "$@" ;;
    stop) do_stop "$@" ;;
    status) do_status "$@" ;;
    -h | --help | help) usage ;;
    *) die "unknown subcommand '$cmd' (build, start, stop, status)" ;;
esac
