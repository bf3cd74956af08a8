#!/usr/bin/env bash
# The plug-in doing its whole job, in one command: installs what is missing,
# builds, starts the local stand-in of the cloud service and runs the host
# driver through the life of two instances (validate, plan, apply with the
# wait for an address, plan again, an in-place update, refresh, destroy).
# Everything it starts is stopped again on exit. BUILD_DIR picks the build
# folder (any generator; a new one is made with Ninja when installed).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/standin-start.sh
. scripts/standin-start.sh

heading() { printf '\n\033[1m==> %s\033[0m\n\n' "$*"; }

heading "Bootstrap and build"
./scripts/bootstrap.sh
build_dir=${BUILD_DIR:-build}
./scripts/configure.sh "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" --parallel "${JOBS:-$(nproc)}" \
  --target terraform-provider-mireval mireval-host service-standin

work=$(mktemp -d "${TMPDIR:-/tmp}/mireval-demo.XXXXXX")
cleanup() {
  stop_standin
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

heading "Start the service stand-in"
password=demo-secret
start_standin "$build_dir/tools/service_standin/service-standin" "$work" \
  --username demo --password "$password" --reads-before-address 2
echo "service at $url, trusting its throw-away CA $ca_file"

host() {
  echo "\$ mireval-host $*"
  # The provider block has no password: the plug-in asks for it, and the
  # answer is typed in through standard input.
  "$build_dir/tools/driver/mireval-host" -config examples/demo/main.tf.json \
    -state "$work/terraform.tfstate.json" -plugin "$build_dir/terraform-provider-mireval" \
    -plugin-log "$work/plugin.log" -var "endpoint=$url" "$@" <<<"$password"
}

heading "1. validate"
host validate

heading "2. plan: two instances to create"
host plan

heading "3. apply: create both at once and wait for their addresses"
host apply
echo
echo "plug-in log of the wait:"
grep -E "Waiting to get external ip|Ip Address" "$work/plugin.log" | sed 's/^/  /' || true

heading "4. plan again: nothing to do"
host plan

heading "5. change web's opened_port: an update in place (nothing is sent to the service)"
host -var web_port=9090 apply

heading "6. refresh: read both instances from the service"
host -var web_port=9090 refresh

heading "7. destroy: stop both instances"
host -var web_port=9090 destroy

heading "State file at the end"
cat "$work/terraform.tfstate.json"
