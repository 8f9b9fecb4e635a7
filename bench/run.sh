#!/usr/bin/env bash
# Load benchmark of the web layer against a bare Beast server, all over
# HTTPS: the layer as the application runs it (handlers on the pool) and with
# handlers inline on the network thread, plus the memory the layer spends
# per idle keep-alive connection.
# Prints a table and writes bench/results/foundation.json. See bench/README.md.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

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

# Each server and each wrk run gets a session of its own (see lib.sh): run
# inside one session, the many-threaded layer would take CPU from other work
# that the one-threaded bare server cannot.
default_nice
# Both servers get the same core, wrk the other.
default_server_client_cpus
require_tools wrk openssl python3 taskset setsid cmake ninja
make_work_dir

build_bench zorvan_bench_layer_server zorvan_bench_bare_server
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

make_certificate

# start_server bare|layer|layer-inline PORT: starts it pinned, waits until
# it listens.
start_server() {
  local kind=$1 port=$2 bin args
  args=(--cert "$WORK/cert.pem" --key "$WORK/key.pem" --port "$port")
  case $kind in
    bare) bin=$BARE_BIN ;;
    layer) bin=$LAYER_BIN; args+=(--pool "$POOL") ;;
    layer-inline) bin=$LAYER_BIN; args+=(--pool "$POOL" --inline) ;;
    *) echo "unknown server $kind" >&2; exit 1 ;;
  esac
  start_listening_server "$kind" "$bin" "${args[@]}"
}

# One round: fresh server, warm-up, measured run. Sets ROUND_RESULT to
# "rps p50 p99 errors cpu_us_per_req".
measure_round() {
  local kind=$1 port out cpu0 cpu1 rps total p50 p99 errors
  port=$(free_port)
  start_server "$kind" "$port"
  run_wrk "$WARMUP" /dev/null "https://127.0.0.1:$port/ping"
  out=$WORK/$kind.wrk
  cpu0=$(cpu_seconds "$SERVER_PID")
  run_wrk "$DURATION" "$out" "https://127.0.0.1:$port/ping"
  cpu1=$(cpu_seconds "$SERVER_PID")
  stop_server
  read -r rps total p50 p99 errors <<<"$(wrk_figures "$out")"
  ROUND_RESULT="$rps $p50 $p99 $errors $(cpu_us_per_request "$cpu0" "$cpu1" "$total")"
}

LOADAVG=$(load_average)
echo "== load: wrk -t$THREADS -c$CONNECTIONS, ${WARMUP}s warm-up + ${DURATION}s, $ROUNDS rounds;" \
  "server on CPU $SERVER_CPUS, wrk on CPU $CLIENT_CPUS, nice $NICE, load average before: $LOADAVG"
run_rounds "(rps p50_ms p99_ms errors cpu_us/req)" bare layer layer-inline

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
  "date": "$(utc_now)",
  "nproc": $(nproc),
  "load_average_before": $LOADAVG,
  "load": {
$(wrk_load_json_fields)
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
