#!/usr/bin/env bash
# The driver's own load against the service stand-in: an apply of N instances
# (default 200), then a destroy of them, through the built plug-in and
# mireval-host. Prints for each command its wall time, its exit status, the
# number of transport errors in its output and the longest time in which no
# operation finished (a stall shows there). Exits non-zero when either command
# failed or reported a transport error.
#
#   BUILD_DIR=build scripts/standin-load.sh [N]
#
# The provider block's `timeout` and `max_retries` come from TIMEOUT and
# RETRIES (default 0 and 0: the plug-in's own connection limits, and no
# second attempt that could hide a refused or stalled connection). KEEP=1
# keeps the working folder with each command's output, stamped per line.
# The stand-in and everything the script made are removed on exit.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/standin-start.sh
. scripts/standin-start.sh

count=${1:-200}
build_dir=${BUILD_DIR:-build}
standin=$build_dir/tools/service_standin/service-standin
driver=$build_dir/tools/driver/mireval-host
plugin=$build_dir/terraform-provider-mireval
for binary in "$standin" "$driver" "$plugin"; do
  [ -x "$binary" ] || { echo "missing $binary (build first)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/mireval-load.XXXXXX")
cleanup() {
  stop_standin
  if [ -n "${KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_standin "$standin" "$work" --username load --password load-secret

{
  printf '{"provider":{"mireval":{"username":"load","password":"load-secret",'
  printf '"endpoint":"%s","timeout":%d,"max_retries":%d}},\n' "$url" "${TIMEOUT:-0}" "${RETRIES:-0}"
  printf '"resource":{"mireval_instance":{\n'
  for i in $(seq "$count"); do
    [ "$i" -gt 1 ] && printf ',\n'
    printf '"n%d":{"software_id":"sw","resource_id":"r","region_id":"eu",' "$i"
    printf '"instance_type_id":"small","isolated":false,"key_pair_id":"kp",'
    printf '"disable_autostop":true,"opened_port":"80","name":"load-%d"}' "$i"
  done
  printf '}}}\n'
} >"$work/main.tf.json"

# Runs one command with progress lines stamped by the time they came.
failed=0
run() {
  local command=$1 start end status
  start=$(date +%s.%N)
  set +e
  "$driver" -config "$work/main.tf.json" -state "$work/state.json" -plugin "$plugin" \
    -input=false "$command" 2>&1 |
    perl -MTime::HiRes=time -ne '$| = 1; printf "%.3f %s", time, $_' >"$work/$command.out"
  status=${PIPESTATUS[0]}
  set -e
  end=$(date +%s.%N)
  local errors gap
  errors=$(grep -ciE 'timeout|transport|connection|SSL|Post |Get |Put ' "$work/$command.out" || true)
  # From the first operation's start to the last one's end, the longest time
  # in which no operation finished.
  gap=$(awk '/(Creating|Destroying)\.\.\./ && !started { started = 1; last = $1 }
    /complete after/ { d = $1 - last; if (d > max) max = d; last = $1 }
    END { printf "%.1f", max }' "$work/$command.out")
  printf '%-8s %4d instances  %6.1f s  exit %d  transport errors %d  longest gap %s s\n' \
    "$command" "$count" "$(echo "$end - $start" | bc)" "$status" "$errors" "$gap"
  if [ "$status" -ne 0 ] || [ "$errors" -ne 0 ]; then
    failed=1
    grep -iE 'error|timeout' "$work/$command.out" | head -5 | cut -d' ' -f2- >&2 || true
  fi
}

run apply
run destroy
exit "$failed"
