#!/usr/bin/env bash
# The README's run command: installs what is missing, builds the console for a dispatch server
# on this machine (host localhost, trusting the simulator's own certificate), starts the
# dispatch server simulator on 127.0.0.1:20014 and then the console. Closing the console stops
# the simulator. Sign in as "dispatcher" with the password "corvane".
# Extra simulator options (build/corvane-sim --help), for a demonstration: in CORVANE_SIM_OPTIONS
# (split at spaces) or after "--", e.g. bash scripts/run.sh -- --voice-jitter-ms 40 --voice-loss 2
set -euo pipefail
cd "$(dirname "$0")/.."
sim_options=()
read -r -a sim_options <<<"${CORVANE_SIM_OPTIONS:-}"
if [ $# -gt 0 ]; then
  if [ "$1" != "--" ]; then
    echo "usage: bash scripts/run.sh [-- SIMULATOR OPTIONS...]" >&2
    exit 2
  fi
  shift
  sim_options+=("$@")
fi
bash scripts/deps.sh

# The console compiles in the certificate it trusts, so it must exist before the build. The
# simulator keeps the same pair in its state directory and uses it from then on.
state_dir="${XDG_STATE_HOME:-$HOME/.local/state}/corvane-sim"
cert="$state_dir/localhost-cert.pem"
key="$state_dir/localhost-key.pem"
if [ ! -s "$cert" ] || [ ! -s "$key" ]; then
  echo "run: creating the simulator's self-signed certificate for localhost in $state_dir"
  mkdir -p "$state_dir"
  chmod 700 "$state_dir"
  (umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
    -keyout "$key.tmp" -out "$cert.tmp" -subj "/CN=localhost/O=corvane-sim" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" 2>/dev/null)
  chmod 644 "$cert.tmp"
  mv "$key.tmp" "$key"
  mv "$cert.tmp" "$cert"
fi
bash scripts/build.sh -DCORVANE_DISPATCH_HOST=localhost -DCORVANE_DISPATCH_TRUSTED_CERT="$cert"

sim_pid=""
xvfb_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill -TERM "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Port 20014 is shared with the end-to-end tests on developer machines: wait for it.
exec 9>/tmp/corvane-20014.lock
if ! flock -n 9; then
  echo "run: port 20014 is in use by a test run; waiting for it"
  flock 9
fi

sim_log="build/corvane-sim.log"
./build/corvane-sim --state-dir "$state_dir" "${sim_options[@]}" >"$sim_log" 2>&1 &
sim_pid=$!
for _ in $(seq 1 100); do
  grep -q "listening on" "$sim_log" 2>/dev/null && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "run: the simulator did not start:" >&2
    cat "$sim_log" >&2
    sim_pid=""
    exit 1
  fi
  sleep 0.1
done
echo "run: dispatch server simulator on wss://localhost:20014 (log: $sim_log)"
if [ ${#sim_options[@]} -gt 0 ]; then echo "run: simulator options: ${sim_options[*]}"; fi
grep "voice impairment:" "$sim_log" | sed 's/^corvane-sim: /run: /' || true
echo "run: sign in with user name \"dispatcher\" and password \"corvane\""

if [ -n "${WAYLAND_DISPLAY:-}" ]; then
  # The console decides for itself: a native Wayland window with F3 through the desktop's global
  # shortcuts where the desktop has them, otherwise its window under Xwayland (README).
  echo "run: Wayland session ($WAYLAND_DISPLAY)"
elif [ -z "${DISPLAY:-}" ]; then
  display=90
  while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  echo "run: no display found; starting a virtual one (Xvfb :$display) — screenshots with: import -display :$display -window root shot.png"
  Xvfb ":$display" -screen 0 1280x1024x24 >/dev/null 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display"
  sleep 1
fi
./build/mcptt-corvane
