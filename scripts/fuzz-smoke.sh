#!/usr/bin/env bash
# Runs every fuzz target of a libFuzzer build for a short while over its seed
# corpus fuzz/corpus/<name>/ (the repo's seeds are only read; new inputs go
# to a scratch folder). Fails on the first target that finds a fault; the
# input is kept under BUILD_DIR/fuzz-artifacts/.
#   scripts/fuzz-smoke.sh [BUILD_DIR [SECONDS]]    (defaults: build-fuzz, 25)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-fuzz}
seconds=${2:-25}
artifacts="$build_dir/fuzz-artifacts"
mkdir -p "$artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for source in fuzz/*_fuzz.cpp; do
  target=$(basename "$source" .cpp)
  name=${target%_fuzz}
  seeds="fuzz/corpus/$name"
  if [ ! -d "$seeds" ] || [ -z "$(ls -A "$seeds")" ]; then
    echo "fuzz-smoke: no seeds in $seeds for $target" >&2
    exit 1
  fi
  case "$name" in
    mux) options=(-timeout=10) ;;
    xml) options=(-max_len=4096) ;;
    *) options=() ;;
  esac
  mkdir -p "$scratch/$name"
  echo "fuzz-smoke: $target for ${seconds}s over $seeds"
  "$build_dir/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts/$name-" "${options[@]}" "$scratch/$name" "$seeds"
done
