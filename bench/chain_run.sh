#!/usr/bin/env bash
# Load benchmark of the application's request chain: the real server (one
# worker process) answering a command call over HTTPS, without and with a
# session cookie, against the bare Beast server's /ping. The test command
# without a file runs the whole chain (middlewares, session read, context,
# routing, envelope) and answers an empty envelope.
# Prints a table and writes bench/results/chain.json. See bench/README.md.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

ROOT=$(cd "$(dirname "$0")/.." && pwd)
SERVER_BIN_SRC=${SERVER_BIN:-$ROOT/build/zorvan}
BARE_BIN=${BARE_BIN:-$ROOT/build-bench/bench/zorvan_bench_bare_server}
EMBEDDED=$ROOT/tools/embedded-mongo.sh
RESULTS=$ROOT/bench/results/chain.json

THREADS=${THREADS:-2}            # wrk threads
CONNECTIONS=${CONNECTIONS:-32}   # wrk keep-alive connections
DURATION=${DURATION:-10}         # seconds measured per round
WARMUP=${WARMUP:-3}              # seconds of load thrown away first
ROUNDS=${ROUNDS:-3}              # rounds per case; the median round is reported
WORKERS=${WORKERS:-1}            # the server's worker processes (isci_sayisi)
COMMAND_PATH=${COMMAND_PATH:-/qapiv1/zorvan.cmd.test}

# Each process tree in a session of its own, as in run.sh (see lib.sh).
default_nice
# The database shares the server's core by default, so that the server core
# carries all the work a request causes and wrk keeps its own core.
default_server_client_cpus
DB_CPUS=${DB_CPUS:-$SERVER_CPUS}

require_tools wrk curl openssl python3 taskset setsid java
[ -x "$SERVER_BIN_SRC" ] || { echo "$SERVER_BIN_SRC is missing: ninja -C build -j1 zorvan" >&2; exit 1; }
[ -x "$BARE_BIN" ] || { echo "$BARE_BIN is missing: run bench/run.sh once (it builds it)" >&2; exit 1; }

make_work_dir

# A private copy: another build relinking build/zorvan mid-run must not
# change the program between rounds.
SERVER_BIN=$WORK/zorvan
cp "$SERVER_BIN_SRC" "$SERVER_BIN"
SERVER_BIN_MTIME=$(date -u -r "$SERVER_BIN_SRC" +%Y-%m-%dT%H:%M:%SZ)

make_certificate

echo "== embedded database (memory) on CPU $DB_CPUS"
start_database

SRV_DIR=$WORK/srv
"$ROOT/scripts/prepare-run.sh" "$SRV_DIR"
python3 - "$SRV_DIR/zorvan.env.json" "$MONGO_URI" "$WORKERS" <<'EOF'
import json, sys
path, uri, workers = sys.argv[1], sys.argv[2], int(sys.argv[3])
config = json.load(open(path))
config.update(mongo_uri=uri, isci_sayisi=workers)
open(path, "w").write(json.dumps(config, ensure_ascii=False))
EOF

set_port() {
  python3 - "$SRV_DIR/zorvan.env.json" "$1" <<'EOF'
import json, sys
config = json.load(open(sys.argv[1]))
config["port_as_string"] = sys.argv[2]
open(sys.argv[1], "w").write(json.dumps(config, ensure_ascii=False))
EOF
}

# start_server zorvan|bare PORT: starts it pinned, waits until it answers.
# The real server's stdout is dropped: it logs one line per failing command.
start_server() {
  local kind=$1 port=$2
  if [ "$kind" = zorvan ]; then
    set_port "$port"
    # Its hand-off sockets go under TMPDIR and stay after it stops: keep them in $WORK.
    (cd "$SRV_DIR" && TMPDIR=$WORK exec setsid taskset -c "$SERVER_CPUS" "$SERVER_BIN" >/dev/null 2>"$WORK/zorvan.err") &
    SERVER_PID=$!
    own_priority "$SERVER_PID" "$SERVER_BIN"
    for _ in $(seq 300); do
      curl -sk -o /dev/null --max-time 2 "https://127.0.0.1:$port/" && return 0
      kill -0 "$SERVER_PID" 2>/dev/null || { cat "$WORK/zorvan.err" >&2; exit 1; }
      sleep 0.1
    done
    echo "server did not start" >&2; cat "$WORK/zorvan.err" >&2; exit 1
  fi
  start_listening_server bare "$BARE_BIN" --cert "$WORK/cert.pem" --key "$WORK/key.pem" --port "$port"
}

# Session cookie: the database keeps the session across server restarts.
echo "== session cookie and answers checked once"
PORT=$(free_port)
start_server zorvan "$PORT"
curl -sk -o /dev/null -c "$WORK/jar" "https://127.0.0.1:$PORT/zorvanmongo"
SID=$(awk '$6 == "sid" { print $7 }' "$WORK/jar")
[ -n "$SID" ] || { echo "no sid cookie from /zorvanmongo" >&2; exit 1; }
# The root page answers the session's stored value: proof the cookie is read.
seen=$(curl -sk -H "Cookie: sid=$SID" "https://127.0.0.1:$PORT/")
[[ $seen == *Deneme* ]] || { echo "the session is not found with its cookie: $seen" >&2; exit 1; }
for cookie in "" "sid=$SID"; do
  answer=$(curl -sk -w ' %{http_code}' -X POST -H 'Content-Type: application/json' ${cookie:+-H "Cookie: $cookie"} \
    -d '{}' "https://127.0.0.1:$PORT$COMMAND_PATH")
  [[ $answer == *'"kodu":200'*'"hata":false'*' 200' ]] || { echo "unexpected answer: $answer" >&2; exit 1; }
done
stop_server

cat >"$WORK/plain.lua" <<'EOF'
wrk.method = "POST"
wrk.body = "{}"
wrk.headers["Content-Type"] = "application/json"
EOF
cp "$WORK/plain.lua" "$WORK/session.lua"
echo "wrk.headers[\"Cookie\"] = \"sid=$SID\"" >>"$WORK/session.lua"

# run_case plain|session|bare PORT SECONDS OUTFILE
run_case() {
  case $1 in
    plain) run_wrk "$3" "$4" -s "$WORK/plain.lua" "https://127.0.0.1:$2$COMMAND_PATH" ;;
    session) run_wrk "$3" "$4" -s "$WORK/session.lua" "https://127.0.0.1:$2$COMMAND_PATH" ;;
    bare) run_wrk "$3" "$4" "https://127.0.0.1:$2/ping" ;;
  esac
}

# One round of one case on a fresh server. Sets ROUND_RESULT to
# "rps p50 p99 errors server_cpu_us_per_req db_cpu_us_per_req".
measure_round() {
  local kind=$1 port out server=zorvan cpu0 cpu1 db0 db1 rps total p50 p99 errors
  [ "$kind" = bare ] && server=bare
  port=$(free_port)
  start_server "$server" "$port"
  run_case "$kind" "$port" "$WARMUP" /dev/null
  out=$WORK/$kind.wrk
  cpu0=$(cpu_seconds "$SERVER_PID"); db0=$(cpu_seconds "$DB_PID")
  run_case "$kind" "$port" "$DURATION" "$out"
  cpu1=$(cpu_seconds "$SERVER_PID"); db1=$(cpu_seconds "$DB_PID")
  stop_server
  read -r rps total p50 p99 errors <<<"$(wrk_figures "$out")"
  ROUND_RESULT="$rps $p50 $p99 $errors $(cpu_us_per_request "$cpu0" "$cpu1" "$total")"
  ROUND_RESULT+=" $(cpu_us_per_request "$db0" "$db1" "$total")"
}

LOADAVG=$(load_average)
echo "== load: wrk -t$THREADS -c$CONNECTIONS, ${WARMUP}s warm-up + ${DURATION}s, $ROUNDS rounds;" \
  "servers on CPU $SERVER_CPUS, database on CPU $DB_CPUS, wrk on CPU $CLIENT_CPUS, nice $NICE," \
  "load average before: $LOADAVG"
run_rounds "(rps p50_ms p99_ms errors server_cpu_us/req db_cpu_us/req)" plain session bare
LOADAVG_AFTER=$(load_average)

read -r A_RPS A_P50 A_P99 A_ERR A_CPU A_DB <<<"$(median_round plain)"
read -r B_RPS B_P50 B_P99 B_ERR B_CPU B_DB <<<"$(median_round session)"
read -r C_RPS C_P50 C_P99 C_ERR C_CPU _ <<<"$(median_round bare)"
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
RATIO_A=$(calc %.3f "($C_RPS > 0 ? $A_RPS / $C_RPS : 0)")
RATIO_B=$(calc %.3f "($C_RPS > 0 ? $B_RPS / $C_RPS : 0)")
SESSION_US=$(calc %.1f "($A_RPS > 0 && $B_RPS > 0 ? (1 / $B_RPS - 1 / $A_RPS) * 1e6 : 0)")
SESSION_P99=$(calc %.3f "$B_P99 - $A_P99")
SESSION_CPU=$(calc %.1f "($B_CPU + $B_DB) - ($A_CPU + $A_DB)")
# The same cost per round (the session case runs right after the plain one),
# which shows how far the median figure can be trusted.
PER_ROUND=$(paste -d' ' <(printf '%s' "${ROUND_LINES[plain]}") <(printf '%s' "${ROUND_LINES[session]}") |
  awk '{ printf "%s%.1f", (NR > 1 ? ", " : ""), ($7 > 0 && $1 > 0 ? (1 / $7 - 1 / $1) * 1e6 : 0) }')
rps_list() { printf '%s' "${ROUND_LINES[$1]}" | awk '{ printf "%s%s", (NR > 1 ? ", " : ""), $1 }'; }

echo
row() { printf '%-9s %11s %9s %9s %7s %15s %11s\n' "$@"; }
row case req/s p50_ms p99_ms errors server_cpu_us/req db_cpu_us/req
row a:plain "$A_RPS" "$A_P50" "$A_P99" "$A_ERR" "$A_CPU" "$A_DB"
row b:session "$B_RPS" "$B_P50" "$B_P99" "$B_ERR" "$B_CPU" "$B_DB"
row c:bare "$C_RPS" "$C_P50" "$C_P99" "$C_ERR" "$C_CPU" -
echo "a/c requests per second: $RATIO_A"
echo "b/c requests per second: $RATIO_B"
echo "session read: $SESSION_US us/request by req/s (per round: $PER_ROUND)," \
  "$SESSION_CPU us CPU/request (server + database), p99 +$SESSION_P99 ms"

mkdir -p "$(dirname "$RESULTS")"
cat >"$RESULTS" <<EOF
{
  "date": "$(utc_now)",
  "nproc": $(nproc),
  "load_average_before": $LOADAVG,
  "load_average_after": $LOADAVG_AFTER,
  "server_binary_modified": "$SERVER_BIN_MTIME",
  "load": {
$(wrk_load_json_fields)
    "database_cpus": "$DB_CPUS",
    "client_cpus": "$CLIENT_CPUS",
    "nice": $NICE,
    "worker_processes": $WORKERS,
    "database": "embedded, in memory"
  },
  "plain": { "request": "POST $COMMAND_PATH {} without cookie", "requests_per_second": $A_RPS,
             "latency_p50_ms": $A_P50, "latency_p99_ms": $A_P99, "errors": $A_ERR,
             "server_cpu_us_per_request": $A_CPU, "database_cpu_us_per_request": $A_DB,
             "rounds_requests_per_second": [$(rps_list plain)] },
  "session": { "request": "POST $COMMAND_PATH {} with the session cookie", "requests_per_second": $B_RPS,
               "latency_p50_ms": $B_P50, "latency_p99_ms": $B_P99, "errors": $B_ERR,
               "server_cpu_us_per_request": $B_CPU, "database_cpu_us_per_request": $B_DB,
               "rounds_requests_per_second": [$(rps_list session)] },
  "bare": { "request": "GET /ping on the bare server", "requests_per_second": $C_RPS,
            "latency_p50_ms": $C_P50, "latency_p99_ms": $C_P99, "errors": $C_ERR,
            "server_cpu_us_per_request": $C_CPU,
            "rounds_requests_per_second": [$(rps_list bare)] },
  "ratio_plain_to_bare": $RATIO_A,
  "ratio_session_to_bare": $RATIO_B,
  "session_read_us_per_request": $SESSION_US,
  "session_read_us_per_request_by_round": [$PER_ROUND],
  "session_read_cpu_us_per_request": $SESSION_CPU,
  "session_read_p99_ms": $SESSION_P99
}
EOF
echo "written: ${RESULTS#"$ROOT"/}"
