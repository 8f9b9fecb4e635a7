#!/usr/bin/env bash
# GridFS store benchmark: a file of random bytes stored by the application's
# saveToGridFS ("ours") and by a bare C-driver upload loop ("plain"), each
# store in a fresh process against the embedded database in memory.
# Reports throughput, the ratio ours/plain and the resident memory growth
# of each. Prints a table and writes bench/results/gridfs.json.
# See bench/README.md.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build-bench}
EMBEDDED=$ROOT/tools/embedded-mongo.sh
RESULTS=$ROOT/bench/results/gridfs.json

FILE_MIB=${FILE_MIB:-512}        # size of the stored file
ROUNDS=${ROUNDS:-3}              # measured stores per mode; the median by throughput is reported
WARMUP_ROUNDS=${WARMUP_ROUNDS:-2}  # stores per mode thrown away while the database's JIT warms up
TARGET_RATIO=0.8                 # ours/plain throughput at least this
TARGET_GROWTH_MIB=64             # ours' resident growth below this
# The memory backend holds each stored file on the Java heap; every run
# drops its database, so one file plus the garbage of the one before fits.
# A fixed heap keeps the collector from resizing it between rounds.
DB_JAVA_OPTS=${DB_JAVA_OPTS:--Xms3g -Xmx3g -XX:+UseSerialGC -XX:TieredStopAtLevel=1}

# Each process in a session of its own, as in run.sh (see lib.sh).
default_nice
if [ "$(nproc)" -ge 2 ]; then
  BENCH_CPUS=${BENCH_CPUS:-0}
  DB_CPUS=${DB_CPUS:-1}
else
  BENCH_CPUS=${BENCH_CPUS:-0}
  DB_CPUS=${DB_CPUS:-0}
fi

require_tools cmake ninja java python3 taskset setsid
make_work_dir

build_bench zorvan_bench_gridfs_store
# A private copy: another build relinking it mid-run must not change the
# program between rounds.
BIN=$WORK/zorvan_bench_gridfs_store
cp "$BUILD_DIR/bench/zorvan_bench_gridfs_store" "$BIN"

echo "== $FILE_MIB MiB of random bytes"
UPLOAD=$WORK/upload.bin
head -c $((FILE_MIB * 1024 * 1024)) /dev/urandom >"$UPLOAD"

echo "== embedded database (memory, $DB_JAVA_OPTS) on CPU $DB_CPUS"
EMBEDDED_MONGO_JAVA_OPTS=$DB_JAVA_OPTS start_database

# store MODE: one store in a fresh process, pinned and in its own session.
# Prints the program's JSON line with the database's CPU seconds added.
store() {
  local mode=$1 db0 db1 pid
  db0=$(cpu_seconds "$DB_PID")
  # TMPDIR: the program's small warm-up file goes to the work folder too.
  TMPDIR=$WORK setsid taskset -c "$BENCH_CPUS" "$BIN" --uri "$MONGO_URI" --file "$UPLOAD" --mode "$mode" \
    >"$WORK/store.out" 2>"$WORK/store.err" &
  pid=$!
  own_priority "$pid" "$(readlink -f "$BIN")"
  wait "$pid" || { echo "store ($mode) failed:" >&2; cat "$WORK/store.err" >&2; exit 1; }
  db1=$(cpu_seconds "$DB_PID")
  sed "s/}\$/, \"database_cpu_seconds\": $(awk -v a="$db0" -v b="$db1" 'BEGIN { printf "%.2f", b - a }')}/" \
    "$WORK/store.out"
}

LOADAVG=$(load_average)
echo "== $WARMUP_ROUNDS warm-up + $ROUNDS measured rounds of ours and plain; store on CPU $BENCH_CPUS," \
  "nice $NICE, load average before: $LOADAVG"
for _ in $(seq "$WARMUP_ROUNDS"); do
  store ours >/dev/null
  store plain >/dev/null
done
# The order alternates between rounds, so a database still warming up
# favours neither mode.
: >"$WORK/rounds.jsonl"
for round in $(seq "$ROUNDS"); do
  if [ $((round % 2)) = 1 ]; then order="ours plain"; else order="plain ours"; fi
  for mode in $order; do
    line=$(store "$mode")
    echo "$line" >>"$WORK/rounds.jsonl"
    echo "   round $round $line"
  done
done
LOADAVG_AFTER=$(load_average)

mkdir -p "$(dirname "$RESULTS")"
python3 - "$WORK/rounds.jsonl" "$RESULTS" <<EOF
import json, sys
rounds = [json.loads(line) for line in open(sys.argv[1])]
def median(mode):
    runs = sorted((r for r in rounds if r["mode"] == mode), key=lambda r: r["mib_per_s"])
    return runs[(len(runs) - 1) // 2], runs
ours, ours_runs = median("ours")
plain, plain_runs = median("plain")
ratio = round(ours["mib_per_s"] / plain["mib_per_s"], 3)
# Client CPU per store varies less with other load than throughput does; its
# median is taken on its own, not from the median-throughput round.
def median_cpu(runs):
    return sorted(r["cpu_seconds"] for r in runs)[(len(runs) - 1) // 2]
cpu_ratio = round(median_cpu(plain_runs) / median_cpu(ours_runs), 3)
worst_growth = max(r["rss_growth_kib"] for r in ours_runs)
def summary(median_run, runs):
    return dict(median_run, rounds_mib_per_s=[r["mib_per_s"] for r in runs],
                rounds_cpu_seconds=[r["cpu_seconds"] for r in runs], median_cpu_seconds=median_cpu(runs),
                rounds_rss_growth_kib=[r["rss_growth_kib"] for r in runs],
                max_rss_growth_kib=max(r["rss_growth_kib"] for r in runs))
result = {
    "date": "$(utc_now)",
    "nproc": $(nproc),
    "load_average_before": $LOADAVG,
    "load_average_after": $LOADAVG_AFTER,
    "setup": {
        "file_mib": $FILE_MIB,
        "chunk_kib": 255,
        "rounds": $ROUNDS,
        "warmup_rounds": $WARMUP_ROUNDS,
        "reported_round": "median by throughput, per mode",
        "database": "embedded, in memory",
        "database_java_options": "$DB_JAVA_OPTS",
        "store_cpus": "$BENCH_CPUS",
        "database_cpus": "$DB_CPUS",
        "nice": $NICE,
    },
    "ours": summary(ours, ours_runs),
    "plain": summary(plain, plain_runs),
    "ratio_ours_to_plain": ratio,
    "cpu_ratio_plain_to_ours": cpu_ratio,
    "target_ratio": $TARGET_RATIO,
    "meets_target_ratio": ratio >= $TARGET_RATIO,
    "target_rss_growth_mib": $TARGET_GROWTH_MIB,
    "ours_max_rss_growth_mib": round(worst_growth / 1024, 2),
    "meets_target_rss_growth": worst_growth < $TARGET_GROWTH_MIB * 1024,
}
json.dump(result, open(sys.argv[2], "w"), indent=2)
open(sys.argv[2], "a").write("\n")
print()
print(f"{'mode':<6} {'MiB/s':>8} {'seconds':>8} {'med_cpu_s':>9} {'db_cpu_s':>8} {'rss_growth_KiB':>14} {'max_growth_KiB':>14}")
for name, run, runs in (("ours", ours, ours_runs), ("plain", plain, plain_runs)):
    print(f"{name:<6} {run['mib_per_s']:>8} {run['seconds']:>8} {median_cpu(runs):>9} "
          f"{run['database_cpu_seconds']:>8} {run['rss_growth_kib']:>14} {max(r['rss_growth_kib'] for r in runs):>14}")
print(f"ours/plain throughput: {ratio} (target {$TARGET_RATIO}: {'met' if result['meets_target_ratio'] else 'NOT met'});"
      f" plain/ours client CPU (medians): {cpu_ratio}")
print(f"ours resident growth, worst round: {result['ours_max_rss_growth_mib']} MiB"
      f" (target < $TARGET_GROWTH_MIB MiB: {'met' if result['meets_target_rss_growth'] else 'NOT met'})")
EOF
echo "written: ${RESULTS#"$ROOT"/}"
