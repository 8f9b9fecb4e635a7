# Helpers shared by the benchmark scripts in this folder; sourced, not run.
# They read the sourcing script's settings: ROOT, BUILD_DIR, WORK, NICE,
# SERVER_CPUS, CLIENT_CPUS, DB_CPUS, THREADS, CONNECTIONS, EMBEDDED.
# shellcheck shell=bash

# require_tools TOOL...: stops early, naming every missing tool at once.
require_tools() {
  local missing=() tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "missing: ${missing[*]}" >&2
  [[ " ${missing[*]} " == *" wrk "* ]] && echo "wrk comes from Debian: apt-get install wrk" >&2
  exit 1
}

# Sets NICE unless given. With autogrouping on (the default), CPU is shared
# out by session, so each measured process runs in a session of its own
# (setsid); as root that session's group is niced so that other work on a
# shared machine disturbs the figures less.
default_nice() {
  if [ "$(id -u)" = 0 ]; then NICE=${NICE:--10}; else NICE=${NICE:-0}; fi
}

# Sets SERVER_CPUS and CLIENT_CPUS unless given: server and load generator
# on separate cores where there are two, so every server competes with the
# load generator the same way.
default_server_client_cpus() {
  if [ "$(nproc)" -ge 2 ]; then
    SERVER_CPUS=${SERVER_CPUS:-1}
    CLIENT_CPUS=${CLIENT_CPUS:-0}
  else
    SERVER_CPUS=${SERVER_CPUS:-0}
    CLIENT_CPUS=${CLIENT_CPUS:-0}
  fi
}

# Makes WORK, a throw-away folder that cleanup removes on exit, and moves
# there: anything a tool drops in its working directory goes away with it.
make_work_dir() {
  WORK=$(mktemp -d)
  SERVER_PID=
  DB_STARTED=
  trap cleanup EXIT
  cd "$WORK" || exit 1
}

# Stops what is still running (on an early exit too) and removes WORK.
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill -TERM "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  if [ -n "$DB_STARTED" ]; then "$EMBEDDED" stop --pid-file "$WORK/db.pid" >/dev/null 2>&1 || true; fi
  rm -rf "$WORK"
}

# build_bench TARGET...: a Release build in BUILD_DIR with one job, so that
# it leaves the other core to whoever shares the machine.
build_bench() {
  echo "== building (in $BUILD_DIR, one job)"
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVAN_BENCH=ON -DZORVAN_TESTS=OFF \
      >"$WORK/build.log" 2>&1 || { cat "$WORK/build.log" >&2; exit 1; }
  fi
  ninja -C "$BUILD_DIR" -j1 "$@" \
    >"$WORK/build.log" 2>&1 || { grep -v "pragma message\|BOOST_PRAGMA_MESSAGE\|^ *from \|^ *|" "$WORK/build.log" | tail -40 >&2; exit 1; }
}

# A self-signed certificate for localhost, valid a day: $WORK/cert.pem, key.pem.
make_certificate() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -subj /CN=localhost -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>/dev/null
}

# set_priority PID: nices PID's session group; plain nice would act only
# inside the session.
set_priority() {
  [ "$NICE" = 0 ] && return 0
  echo "$NICE" >"/proc/$1/autogroup" 2>/dev/null || renice -n "$NICE" -p "$1" >/dev/null 2>&1 || true
}

# own_priority PID PROGRAM: once PID runs PROGRAM (so setsid has made its
# session), nices that session. Stops the run if setsid forked instead.
own_priority() {
  local pid=$1 program=$2
  for _ in $(seq 200); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$program" ] && break
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.005
  done
  if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" != "$program" ]; then
    echo "process $pid is not $program (did setsid fork?)" >&2; exit 1
  fi
  set_priority "$pid"
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_listening_server NAME BIN ARGS...: starts BIN pinned to SERVER_CPUS
# in its own session, logging to $WORK/NAME.log, and waits until it says
# "listening". Sets SERVER_PID.
start_listening_server() {
  local name=$1 bin=$2 log=$WORK/$1.log
  shift 2
  setsid taskset -c "$SERVER_CPUS" "$bin" "$@" >"$log" 2>&1 &
  SERVER_PID=$!
  own_priority "$SERVER_PID" "$(readlink -f "$bin")"
  for _ in $(seq 100); do
    grep -q listening "$log" && return 0
    kill -0 "$SERVER_PID" 2>/dev/null || { cat "$log" >&2; exit 1; }
    sleep 0.1
  done
  echo "$name server did not start" >&2; cat "$log" >&2; exit 1
}

stop_server() {
  kill -TERM "$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
  SERVER_PID=
}

# Starts the embedded database in memory, pinned to DB_CPUS in its own
# session. Sets DB_PID and MONGO_URI; cleanup stops it.
start_database() {
  setsid -w taskset -c "$DB_CPUS" "$EMBEDDED" start --memory --port 0 --pid-file "$WORK/db.pid" \
    --port-file "$WORK/db.port" --log "$WORK/db.log" >/dev/null
  DB_STARTED=1
  DB_PID=$(cat "$WORK/db.pid")
  set_priority "$DB_PID"
  # shellcheck disable=SC2034 # the scripts hand it to what they start
  MONGO_URI="mongodb://127.0.0.1:$(cat "$WORK/db.port")"
}

# CPU seconds (user + system, all threads) of a process and its children
# (the real server's first process and its workers) used so far.
cpu_seconds() {
  { cat /proc/[0-9]*/stat 2>/dev/null || true; } |
    awk -v pid="$1" -v hz="$(getconf CLK_TCK)" '{
      self = $1; sub(/^.*\) /, "")  # after the name: state ppid ... utime stime
      if (self == pid || $2 == pid) t += $12 + $13 } END { print t / hz }'
}

# cpu_us_per_request CPU0 CPU1 REQUESTS: CPU microseconds per request.
cpu_us_per_request() {
  awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.1f", (n > 0 ? (b - a) * 1e6 / n : 0) }'
}

# run_wrk SECONDS OUTFILE ARGS...: wrk with THREADS and CONNECTIONS, pinned
# to CLIENT_CPUS in its own session.
run_wrk() {
  local seconds=$1 out=$2
  shift 2
  setsid taskset -c "$CLIENT_CPUS" wrk --latency -t"$THREADS" -c"$CONNECTIONS" -d"$seconds"s "$@" >"$out" &
  local pid=$!
  own_priority "$pid" "$(readlink -f "$(command -v wrk)")"
  wait "$pid"
}

# Milliseconds from wrk's latency figures (us, ms or s).
to_ms() {
  awk -v v="$1" 'BEGIN {
    n = v + 0
    if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0; else if (v ~ /s$/) n *= 1000
    printf "%.3f", n }'
}

# wrk_figures OUTFILE: "rps requests p50_ms p99_ms errors" from wrk's output;
# errors are non-2xx answers plus socket errors.
wrk_figures() {
  local out=$1 rps total p50 p99 errors
  rps=$(awk '/^Requests\/sec:/ { print $2 }' "$out")
  total=$(awk '/requests in/ { print $1 }' "$out")
  p50=$(to_ms "$(awk '$1 == "50%" { print $2 }' "$out")")
  p99=$(to_ms "$(awk '$1 == "99%" { print $2 }' "$out")")
  errors=$(awk '/Non-2xx/ { n += $NF } /Socket errors/ { gsub(",", ""); n += $4 + $6 + $8 + $10 } END { print n + 0 }' "$out")
  echo "$rps $total $p50 $p99 $errors"
}

# run_rounds LEGEND KIND...: ROUNDS rounds, each measuring every KIND in
# turn with the script's measure_round, so that slow drifts on the machine
# touch all kinds alike. Each round's ROUND_RESULT line (req/s first) is
# kept in ROUND_LINES[KIND]; measure_round runs in this shell, so the EXIT
# trap still knows the server to stop.
declare -A ROUND_LINES
run_rounds() {
  local legend=$1 round kind
  shift
  for round in $(seq "$ROUNDS"); do
    for kind in "$@"; do
      measure_round "$kind"
      ROUND_LINES[$kind]+="$ROUND_RESULT"$'\n'
      echo "   round $round $kind: $ROUND_RESULT  $legend"
    done
  done
}

# median_round KIND: the round with the median requests per second.
median_round() {
  printf '%s' "${ROUND_LINES[$1]}" | sort -n -k1,1 | awk '{ l[NR] = $0 } END { print l[int((NR + 1) / 2)] }'
}

# The first fields of the results' "load" object, the same for every wrk
# benchmark; indented to sit inside it.
wrk_load_json_fields() {
  cat <<EOF
    "tool": "wrk --latency",
    "threads": $THREADS,
    "connections": $CONNECTIONS,
    "warmup_seconds": $WARMUP,
    "duration_seconds": $DURATION,
    "rounds": $ROUNDS,
    "reported_round": "median by requests per second",
    "server_cpus": "$SERVER_CPUS",
EOF
}

# The 1-minute load average, recorded with the figures: above the core
# count they are noisy.
load_average() {
  cut -d' ' -f1 /proc/loadavg
}

# The results' time stamp: UTC, to the second.
utc_now() {
  date -u +%Y-%m-%dT%H:%M:%SZ
}
