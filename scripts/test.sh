#!/usr/bin/env bash
# Runs every test: installs what is missing, configures, builds and runs CTest.
# BUILD_DIR and CMAKE_ARGS may be set to use another build (e.g. sanitizers);
# a build folder keeps the generator it was made with. JOBS limits parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/bootstrap.sh
build_dir=${BUILD_DIR:-build}
# shellcheck disable=SC2086
./scripts/configure.sh "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${CMAKE_ARGS:-}
jobs=${JOBS:-$(nproc)}
cmake --build "$build_dir" --parallel "$jobs"
# shellcheck disable=SC2086
ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" ${CTEST_ARGS:-}
