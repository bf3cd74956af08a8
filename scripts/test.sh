#!/usr/bin/env bash
# Runs every test: installs what is missing, configures, builds and runs CTest.
# BUILD_DIR and CMAKE_ARGS may be set to use another build (e.g. sanitizers).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/bootstrap.sh
build_dir=${BUILD_DIR:-build}
# shellcheck disable=SC2086
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-}
cmake --build "$build_dir" --parallel
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" ${CTEST_ARGS:-}
