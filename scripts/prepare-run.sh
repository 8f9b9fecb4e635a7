#!/usr/bin/env bash
# Prepares a working directory for the server, keeping whatever is there.
# Usage: scripts/prepare-run.sh DIR
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$here/run}"
mkdir -p "$dir/cert" "$dir/statik" "$dir/sistem/kok" "$dir/ffmpeg/files" "$dir/temp" "$dir/data"

if [[ ! -f "$dir/zorvan.env.json" ]]; then
  # A fresh key per installation; the operator may replace it.
  key="$(openssl rand -hex 32)"
  sed "s/\"sifreleme_kiliti\": \"\"/\"sifreleme_kiliti\": \"$key\"/" \
    "$here/config/zorvan.env.example.json" > "$dir/zorvan.env.json"
  chmod 600 "$dir/zorvan.env.json"
fi

if [[ ! -f "$dir/cert/server.crt" && ! -f "$dir/cert/server.key" ]]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 825 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$dir/cert/server.key" -out "$dir/cert/server.crt" 2>/dev/null
  chmod 600 "$dir/cert/server.key"
fi

[[ -f "$dir/statik/users.png" ]] || cp "$here/config/statik/users.png" "$dir/statik/users.png"
[[ -f "$dir/sistem/kok/flutter_guncelleme.json" ]] ||
  cp "$here/config/sistem/kok/flutter_guncelleme.json" "$dir/sistem/kok/flutter_guncelleme.json"
