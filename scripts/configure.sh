#!/usr/bin/env bash
# Configures the build folder given as $1 (further arguments go to cmake). A
# folder that is already configured keeps its generator, whichever it is; a
# new one gets Ninja when it is installed, else CMake's default generator.
set -euo pipefail
build_dir=$1
shift
generator=()
if [ ! -f "$build_dir/CMakeCache.txt" ] && command -v ninja >/dev/null; then
  generator=(-G Ninja)
fi
cmake -S . -B "$build_dir" "${generator[@]}" "$@"
