#!/usr/bin/env bash
# Installs what the browser tests need: Debian's chromium (playwright's own
# browser downloads are not used) and the pinned node packages.
# Quiet when nothing fails; a failing step's output is shown.
# Usage: scripts/install-browser-test-deps.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

quietly() {
  local out
  if ! out="$("$@" 2>&1)"; then
    printf '%s\n' "$out" >&2
    echo "failed: $*" >&2
    return 1
  fi
}

if ! dpkg-query -W -f='${Status}' chromium 2>/dev/null | grep -q "install ok installed"; then
  export DEBIAN_FRONTEND=noninteractive
  quietly apt-get update -q
  quietly apt-get install -y -q --no-install-recommends chromium
fi

if [[ ! -d "$root/tests/browser/node_modules" ]]; then
  (cd "$root/tests/browser" && quietly npm ci --no-audit --no-fund)
fi
