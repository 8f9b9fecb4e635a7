#!/usr/bin/env bash
# Load benchmark of the web layer against a bare Beast server, all over
# HTTPS: the layer as the application runs it (handlers on the pool) and with
# handlers inline on the network thread, plus the memory the layer spends
# per idle keep-alive connection.
# Prints a table and writes bench/results/foundation.json. See bench/README.md.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build-bench}
RESULTS=$ROOT/bench/results/foundation.json

THREADS=${THREADS:-2}            # wrk threads
CONNECTIONS=${CONNECTIONS:-64}   # wrk keep-alive connections
DURATION=${DURATION:-10}         # seconds measured per round
WARMUP=${WARMUP:-3}              # seconds of load thrown away first
ROUNDS=${ROUNDS:-3}              # rounds per server; the median round is reported
POOL=${POOL:-16}                 # the layer's pool threads (the application's default), both modes
IDLE_CONNECTIONS=${IDLE_CONNECTIONS:-2000}
TARGET_RATIO=0.9

# With autogrouping on (the default), CPU is shared out by session, and a
# session's share on a core grows with its runnable threads there: run
# inside one session, the many-threaded layer would take CPU from other work
# that the one-threaded bare server cannot. So each server and each wrk run
# gets a session of its own (setsid); as root, that session's group is also
# niced so that other work on a shared machine disturbs the figures less.
if [ "$(id -u)" = 0 ]; then NICE=${NICE:--10}; else NICE=${NICE:-0}; fi

# Server and load generator get separate cores where there are two, so the
# servers compete with wrk the same way; both servers get the same set.
if [ "$(nproc)" -ge 2 ]; then
  SERVER_CPUS=${SERVER_CPUS:-1}
  CLIENT_CPUS=${CLIENT_CPUS:-0}
else
  SERVER_CPUS=${SERVER_CPUS:-0}
  CLIENT_CPUS=${CLIENT_CPUS:-0}
fi

missing=()
for tool in wrk openssl python3 taskset setsid cmake ninja; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing: ${missing[*]}" >&2
  [[ " ${missing[*]} " == *" wrk "* ]] && echo "wrk comes from Debian: apt-get install wrk" >&2
  exit 1
fi

WORK=$(mktemp -d)
SERVER_PID=
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill -TERM "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
cd "$WORK"  # anything a tool drops in its working directory goes away with it

echo "== building (in $BUILD_DIR, one job)"
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVAN_BENCH=ON -DZORVAN_TESTS=OFF \
    >"$WORK/build.log" 2>&1 || { cat "$WORK/build.log" >&2; exit 1; }
fi
ninja -C "$BUILD_DIR" -j1 zorvan_bench_layer_server zorvan_bench_bare_server \
  >"$WORK/build.log" 2>&1 || { grep -v "pragma message\|BOOST_PRAGMA_MESSAGE\|^ *from \|^ *|" "$WORK/build.log" | tail -40 >&2; exit 1; }
LAYER_BIN=$BUILD_DIR/bench/zorvan_bench_layer_server
BARE_BIN=$BUILD_DIR/bench/zorvan_bench_bare_server

# 2000 idle connections need as many descriptors on each side.
hard=$(ulimit -Hn)
[ "$hard" = unlimited ] && hard=65536
ulimit -n "$hard"
if [ "$hard" -lt $((IDLE_CONNECTIONS + 256)) ]; then
  echo "open-file limit $hard is too low for $IDLE_CONNECTIONS idle connections" >&2
  exit 1
fi

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -subj /CN=localhost -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>/dev/null

# own_priority PID PROGRAM: once PID runs PROGRAM (so setsid has made its
# session), nices that session's group; plain nice would act only inside it.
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
  [ "$NICE" = 0 ] && return 0
  echo "$NICE" >"/proc/$pid/autogroup" 2>/dev/null || renice -n "$NICE" -p "$pid" >/dev/null 2>&1 || true
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_server bare|layer|layer-inline PORT: starts it pinned, waits until
# it listens.
start_server() {
  local kind=$1 port=$2 log=$WORK/$1.log bin args
  args=(--cert "$WORK/cert.pem" --key "$WORK/key.pem" --port "$port")
  case $kind in
    bare) bin=$BARE_BIN ;;
    layer) bin=$LAYER_BIN; args+=(--pool "$POOL") ;;
    layer-inline) bin=$LAYER_BIN; args+=(--pool "$POOL" --inline) ;;
    *) echo "unknown server $kind" >&2; exit 1 ;;
  esac
  setsid taskset -c "$SERVER_CPUS" "$bin" "${args[@]}" >"$log" 2>&1 &
  SERVER_PID=$!
  own_priority "$SERVER_PID" "$(readlink -f "$bin")"
  for _ in $(seq 100); do
    grep -q listening "$log" && return 0
    kill -0 "$SERVER_PID" 2>/dev/null || { cat "$log" >&2; exit 1; }
    sleep 0.1
  done
  echo "$kind server did not start" >&2; cat "$log" >&2; exit 1
}

stop_server() {
  kill -TERM "$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
  SERVER_PID=
}

# CPU seconds (user + system, all threads) the process has used so far.
cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ print ($14 + $15) / hz }' "/proc/$1/stat"
}

run_wrk() {  # run_wrk PORT SECONDS OUTFILE
  setsid taskset -c "$CLIENT_CPUS" wrk --latency -t"$THREADS" -c"$CONNECTIONS" -d"$2"s "https://127.0.0.1:$1/ping" >"$3" &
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

# One round: fresh server, warm-up, measured run. Sets ROUND_RESULT to
# "rps p50 p99 errors cpu_us_per_req". Not run in a subshell, so the EXIT
# trap still knows the server to stop.
measure_round() {
  local kind=$1 port out
  port=$(free_port)
  start_server "$kind" "$port"
  run_wrk "$port" "$WARMUP" /dev/null
  out=$WORK/$kind.wrk
  local cpu0 cpu1
  cpu0=$(cpu_seconds "$SERVER_PID")
  run_wrk "$port" "$DURATION" "$out"
  cpu1=$(cpu_seconds "$SERVER_PID")
  stop_server
  local rps p50 p99 errors total cpu_us
  rps=$(awk '/^Requests\/sec:/ { print $2 }' "$out")
  total=$(awk '/requests in/ { print $1 }' "$out")
  p50=$(to_ms "$(awk '$1 == "50%" { print $2 }' "$out")")
  p99=$(to_ms "$(awk '$1 == "99%" { print $2 }' "$out")")
  errors=$(awk '/Non-2xx/ { n += $NF } /Socket errors/ { gsub(",", ""); n += $4 + $6 + $8 + $10 } END { print n + 0 }' "$out")
  cpu_us=$(awk -v a="$cpu0" -v b="$cpu1" -v n="$total" 'BEGIN { printf "%.1f", (n > 0 ? (b - a) * 1e6 / n : 0) }')
  ROUND_RESULT="$rps $p50 $p99 $errors $cpu_us"
}

declare -A ROUND_LINES
LOADAVG=$(cut -d' ' -f1 /proc/loadavg)
echo "== load: wrk -t$THREADS -c$CONNECTIONS, ${WARMUP}s warm-up + ${DURATION}s, $ROUNDS rounds;" \
  "server on CPU $SERVER_CPUS, wrk on CPU $CLIENT_CPUS, nice $NICE, load average before: $LOADAVG"
for round in $(seq "$ROUNDS"); do
  for kind in bare layer layer-inline; do
    measure_round "$kind"
    ROUND_LINES[$kind]+="$ROUND_RESULT"$'\n'
    echo "   round $round $kind: $ROUND_RESULT  (rps p50_ms p99_ms errors cpu_us/req)"
  done
done

# The round with the median requests per second.
median_round() {
  printf '%s' "${ROUND_LINES[$1]}" | sort -n -k1,1 | awk '{ l[NR] = $0 } END { print l[int((NR + 1) / 2)] }'
}
read -r BARE_RPS BARE_P50 BARE_P99 BARE_ERR BARE_CPU <<<"$(median_round bare)"
read -r LAYER_RPS LAYER_P50 LAYER_P99 LAYER_ERR LAYER_CPU <<<"$(median_round layer)"
read -r INLINE_RPS INLINE_P50 INLINE_P99 INLINE_ERR INLINE_CPU <<<"$(median_round layer-inline)"
rps_ratio() { awk -v l="$1" -v b="$BARE_RPS" 'BEGIN { printf "%.3f", (b > 0 ? l / b : 0) }'; }
# The same comparison by CPU spent per request, which other load on a shared
# machine disturbs far less than throughput; bare over layer, so that like
# the req/s ratio 1 means "costs what the bare server costs".
cpu_ratio() { awk -v l="$1" -v b="$BARE_CPU" 'BEGIN { printf "%.3f", (l > 0 ? b / l : 0) }'; }
meets() { awk -v r="$1" -v t="$TARGET_RATIO" 'BEGIN { print ((r >= t) ? "true" : "false") }'; }
RATIO=$(rps_ratio "$LAYER_RPS")
CPU_RATIO=$(cpu_ratio "$LAYER_CPU")
MEETS=$(meets "$RATIO")
INLINE_RATIO=$(rps_ratio "$INLINE_RPS")
INLINE_CPU_RATIO=$(cpu_ratio "$INLINE_CPU")
INLINE_MEETS=$(meets "$INLINE_RATIO")

# Only the default layer: inline mode changes nothing an idle connection holds.
idle_memory() {  # idle_memory layer|bare: JSON from idle_connections.py into $WORK/KIND.idle
  local port
  port=$(free_port)
  start_server "$1" "$port"
  python3 "$ROOT/bench/idle_connections.py" --port "$port" --pid "$SERVER_PID" --count "$IDLE_CONNECTIONS" \
    >"$WORK/$1.idle"
  stop_server
}
echo "== idle keep-alive connections: $IDLE_CONNECTIONS, one request each"
idle_memory layer
idle_memory bare
LAYER_IDLE=$(cat "$WORK/layer.idle")
BARE_IDLE=$(cat "$WORK/bare.idle")
json_field() { python3 -c 'import json, sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }
LAYER_KIB=$(json_field "$LAYER_IDLE" kib_per_connection)
BARE_KIB=$(json_field "$BARE_IDLE" kib_per_connection)

echo
row() { printf '%-13s %12s %9s %9s %7s %12s %14s\n' "$@"; }
row server req/s p50_ms p99_ms errors cpu_us/req idle_KiB/conn
row bare "$BARE_RPS" "$BARE_P50" "$BARE_P99" "$BARE_ERR" "$BARE_CPU" "$BARE_KIB"
row layer "$LAYER_RPS" "$LAYER_P50" "$LAYER_P99" "$LAYER_ERR" "$LAYER_CPU" "$LAYER_KIB"
row layer-inline "$INLINE_RPS" "$INLINE_P50" "$INLINE_P99" "$INLINE_ERR" "$INLINE_CPU" -
echo "layer/bare        requests per second: $RATIO (target >= $TARGET_RATIO: $MEETS)"
echo "layer-inline/bare requests per second: $INLINE_RATIO (target >= $TARGET_RATIO: $INLINE_MEETS)"
echo "bare/layer        CPU per request:     $CPU_RATIO"
echo "bare/layer-inline CPU per request:     $INLINE_CPU_RATIO"

mkdir -p "$(dirname "$RESULTS")"
cat >"$RESULTS" <<EOF
{
  "date": "$(date -u +%Y-%m-%dT%H:%M:%SZ)",
  "nproc": $(nproc),
  "load_average_before": $LOADAVG,
  "load": {
    "tool": "wrk --latency",
    "threads": $THREADS,
    "connections": $CONNECTIONS,
    "warmup_seconds": $WARMUP,
    "duration_seconds": $DURATION,
    "rounds": $ROUNDS,
    "reported_round": "median by requests per second",
    "server_cpus": "$SERVER_CPUS",
    "client_cpus": "$CLIENT_CPUS",
    "nice": $NICE,
    "layer_pool_threads": $POOL
  },
  "bare": { "requests_per_second": $BARE_RPS, "latency_p50_ms": $BARE_P50, "latency_p99_ms": $BARE_P99,
            "errors": $BARE_ERR, "cpu_us_per_request": $BARE_CPU },
  "layer": { "requests_per_second": $LAYER_RPS, "latency_p50_ms": $LAYER_P50, "latency_p99_ms": $LAYER_P99,
             "errors": $LAYER_ERR, "cpu_us_per_request": $LAYER_CPU },
  "layer_inline": { "requests_per_second": $INLINE_RPS, "latency_p50_ms": $INLINE_P50, "latency_p99_ms": $INLINE_P99,
                    "errors": $INLINE_ERR, "cpu_us_per_request": $INLINE_CPU },
  "ratio_layer_to_bare": $RATIO,
  "cpu_ratio_bare_to_layer": $CPU_RATIO,
  "ratio_layer_inline_to_bare": $INLINE_RATIO,
  "cpu_ratio_bare_to_layer_inline": $INLINE_CPU_RATIO,
  "target_ratio": $TARGET_RATIO,
  "meets_target": $MEETS,
  "meets_target_inline": $INLINE_MEETS,
  "idle_keep_alive": { "layer": $LAYER_IDLE, "bare": $BARE_IDLE }
}
EOF
echo "written: ${RESULTS#"$ROOT"/}"
