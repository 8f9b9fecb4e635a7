#!/usr/bin/env bash
# Runs capability_check.cpp against the embedded MongoDB server, memory and H2 backends,
# through tools/embedded-mongo.sh, and reports start-up time, memory use (RSS) and the
# GridFS throughput the check prints. Also checks that H2 data survives a clean restart
# and a kill -9.
#
#   tools/embedded-mongo/check/run_check.sh [--large-mib N] [--backend memory|h2|both]
#
# Needs g++, pkg-config and libmongoc-1.0 (development files). Not part of the CMake build.
# EMBEDDED_MONGO_JAVA_OPTS is passed through to the server.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
TOOL="$HERE/../../embedded-mongo.sh"
LARGE_MIB=50
BACKENDS="memory h2"
while [[ $# -gt 0 ]]; do
    case "$1" in
        --large-mib) LARGE_MIB="$2"; shift 2 ;;
        --backend)
            case "$2" in
                memory | h2) BACKENDS="$2" ;;
                both) BACKENDS="memory h2" ;;
                *) echo "run_check.sh: --backend memory|h2|both" >&2; exit 2 ;;
            esac
            shift 2 ;;
        *) echo "run_check.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

WORK="$(mktemp -d /tmp/embedded-mongo-check.XXXXXX)"
PIDFILE="$WORK/server.pid"
# shellcheck disable=SC2317  # invoked by the EXIT trap
cleanup() {
    "$TOOL" stop --pid-file "$PIDFILE" >/dev/null 2>&1 || true
    rm -rf "$WORK"
}
trap cleanup EXIT

BIN="$WORK/capability_check"
# shellcheck disable=SC2046  # pkg-config output must be word-split
g++ -std=c++17 -O2 -Wall -Wextra -o "$BIN" "$HERE/capability_check.cpp" $(pkg-config --cflags --libs libmongoc-1.0)

"$TOOL" build

now_ms() { date +%s%3N; }
rss_kib() { ps -o rss= -p "$(cat "$PIDFILE")" | tr -d ' '; }

start_server() { # args: backend-args...
    local t0 t1
    t0="$(now_ms)"
    "$TOOL" start "$@" --port 0 --pid-file "$PIDFILE" --port-file "$WORK/port" --log "$WORK/server.log" >/dev/null
    t1="$(now_ms)"
    echo "INFO start-up (script start to LISTENING): $((t1 - t0)) ms"
}

stop_server() {
    local t0 t1
    t0="$(now_ms)"
    "$TOOL" stop --pid-file "$PIDFILE" >/dev/null
    t1="$(now_ms)"
    echo "INFO stop (SIGTERM to exit): $((t1 - t0)) ms"
}

uri() { echo "mongodb://127.0.0.1:$(cat "$WORK/port")/"; }

status=0
for backend in $BACKENDS; do
    echo "=== backend: $backend"
    if [[ "$backend" == h2 ]]; then
        args=(--h2 "$WORK/data.mv")
    else
        args=(--memory)
    fi
    start_server "${args[@]}"
    echo "INFO RSS idle: $(rss_kib) KiB"
    "$BIN" "$(uri)" --large-mib "$LARGE_MIB" || status=1
    echo "INFO RSS after the check: $(rss_kib) KiB"
    if [[ "$backend" == h2 ]]; then
        echo "INFO H2 file size after the check (database dropped): $(stat -c %s "$WORK/data.mv") bytes"
        token="clean-$RANDOM"
        "$BIN" "$(uri)" --persist-write --token "$token" >/dev/null || status=1
        stop_server
        start_server "${args[@]}"
        echo "--- after a clean restart:"
        "$BIN" "$(uri)" --persist-verify --token "$token" || status=1
        token="kill9-$RANDOM"
        "$BIN" "$(uri)" --persist-write --token "$token" >/dev/null || status=1
        kill -KILL "$(cat "$PIDFILE")"
        sleep 0.5
        start_server "${args[@]}"
        echo "--- after kill -9 and a restart:"
        "$BIN" "$(uri)" --persist-verify --token "$token" || status=1
    fi
    stop_server
done
exit "$status"
