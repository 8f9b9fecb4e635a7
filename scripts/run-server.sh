#!/usr/bin/env bash
# Runs the server in the foreground in ./run, with the embedded database
# unless the configuration points mongo_uri somewhere else.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
run="$here/run"
"$here/scripts/prepare-run.sh" "$run"

embedded_uri="mongodb://127.0.0.1:27217"
uri="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get("mongo_uri", ""))' "$run/zorvan.env.json")"

if [[ "$uri" == "$embedded_uri" ]]; then
  pid_file="$run/data/embedded-mongo.pid"
  if [[ -f "$pid_file" ]] && kill -0 "$(cat "$pid_file")" 2>/dev/null; then
    echo "embedded database already running (pid $(cat "$pid_file"))"
  else
    "$here/tools/embedded-mongo.sh" build
    "$here/tools/embedded-mongo.sh" start --h2 "$run/data/zorvan.mv.db" --port 27217 \
      --pid-file "$pid_file" --port-file "$run/data/embedded-mongo.port" --log "$run/data/embedded-mongo.log"
    stop_db() { "$here/tools/embedded-mongo.sh" stop --pid-file "$pid_file"; }
    trap stop_db EXIT
  fi
fi

cd "$run"
# In the background, so a stop signal to this script reaches the server too.
"$here/build/zorvan" &
server=$!
trap 'kill -TERM "$server" 2>/dev/null' INT TERM
wait "$server"
status=$?
# A stop signal interrupts the first wait; wait again for the server's end.
kill -0 "$server" 2>/dev/null && wait "$server"
exit $status
