#!/usr/bin/env bash
# Installs what building, running and testing need, skipping what is there.
# Usage: scripts/install-deps.sh [--test]
set -euo pipefail

want_test=0
[[ "${1:-}" == "--test" ]] && want_test=1

packages=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-all-dev libboost-json1.81-dev libboost-url1.81-dev
  libssl-dev openssl libmongoc-dev libbson-dev libvips-dev libcurl4-openssl-dev
  libgtest-dev ffmpeg
  openjdk-17-jdk-headless maven
)
test_packages=(clang libclang-rt-14-dev)

missing=()
check() {
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
}
check "${packages[@]}"
(( want_test )) && check "${test_packages[@]}"

if (( ${#missing[@]} )); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null
  apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
fi

if (( want_test )); then
  python3 -c 'import pytest, requests, pymongo' 2>/dev/null ||
    python3 -m pip install -q --disable-pip-version-check -r tests/blackbox/requirements.txt
fi
