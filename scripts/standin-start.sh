# Sourced by the scripts that run the service stand-in.
#
#   start_standin STANDIN WORK [ARGS...]
#
# Starts the stand-in executable STANDIN with ARGS in the background, its
# output in WORK/standin.out and .err, and waits until it has printed where it
# listens. Sets standin_pid, url and ca_file, and exports SSL_CERT_FILE so the
# plug-in trusts its throw-away CA. Exits with the stand-in's errors when it
# ends before that. The caller stops it with stop_standin.
#
#   stop_standin
#
# Stops the stand-in start_standin started and waits for it; nothing when
# none was started.
standin_pid=""

start_standin() {
  local standin=$1 work=$2
  shift 2
  "$standin" "$@" >"$work/standin.out" 2>"$work/standin.err" &
  standin_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/standin.out" ] && break
    kill -0 "$standin_pid" 2>/dev/null || { cat "$work/standin.err" >&2; exit 1; }
    sleep 0.1
  done
  read -r url ca_file <"$work/standin.out"
  export SSL_CERT_FILE=$ca_file
}

stop_standin() {
  if [ -n "$standin_pid" ]; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
  fi
}
