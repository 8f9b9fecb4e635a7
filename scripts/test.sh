#!/usr/bin/env bash
# Builds everything and runs every suite: unit tests, fuzz targets for a
# short bounded time, and the black-box tests against the running server.
# Ends with one line "N passed, N failed".
set -uo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
results="$here/build/test-results"
rm -rf "$results"; mkdir -p "$results"
status=0
FUZZ_SECONDS="${FUZZ_SECONDS:-20}"

step() { echo; echo "== $*"; }

step "build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
ninja -C build -j 2 zorvan zorvan_unit_tests || exit 1

step "unit tests"
# One embedded database for the whole unit run; tests that need it read
# ZORVAN_TEST_MONGO_URI instead of starting a server each.
db="$results/unit-db"; mkdir -p "$db"
if tools/embedded-mongo.sh start --memory --port 0 --pid-file "$db/pid" --port-file "$db/port" --log "$db/log"; then
  export ZORVAN_TEST_MONGO_URI="mongodb://127.0.0.1:$(cat "$db/port")"
  trap 'tools/embedded-mongo.sh stop --pid-file "$db/pid" >/dev/null 2>&1 || true' EXIT
fi
ctest --test-dir build -j 2 --output-on-failure --output-junit "$results/unit.xml" || status=1

step "fuzz targets (${FUZZ_SECONDS}s each)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVAN_FUZZ=ON -DZORVAN_TESTS=OFF >/dev/null || exit 1
fuzz_targets=$(cd fuzz && ls *_fuzz.cpp | sed 's/\.cpp$//')
ninja -C build-fuzz -j 2 $fuzz_targets || exit 1
: > "$results/fuzz.txt"
for t in $fuzz_targets; do
  work="build-fuzz/corpus/$t"; mkdir -p "$work"
  seeds="fuzz/corpus/${t%_fuzz}"
  [[ -d "$seeds" ]] || seeds=""
  if build-fuzz/$t -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -print_final_stats=0 \
       "$work" $seeds >"$results/$t.log" 2>&1; then
    echo "passed $t" | tee -a "$results/fuzz.txt"
  else
    echo "failed $t (see $results/$t.log)" | tee -a "$results/fuzz.txt"
    tail -30 "$results/$t.log"
    status=1
  fi
done

step "black-box tests"
[[ -x scripts/install-browser-test-deps.sh ]] && scripts/install-browser-test-deps.sh
python3 -m pytest -q tests/blackbox --junitxml="$results/blackbox.xml"
rc=$?
# 5: no tests collected, which is no failure of the server.
[[ $rc -ne 0 && $rc -ne 5 ]] && status=1

step "summary"
python3 scripts/summarize-results.py "$results" || status=1
exit $status
