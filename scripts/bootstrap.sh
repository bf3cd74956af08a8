#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when any
# is missing. As root it installs them; otherwise it prints the command to run.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libcurl4-openssl-dev libexpat1-dev libgtest-dev
          libgmock-dev libbenchmark-dev libcpp-httplib-dev libssl-dev openssl clang-14
          libclang-rt-14-dev clang-format-14 nlohmann-json3-dev)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y "${missing[@]}"
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
