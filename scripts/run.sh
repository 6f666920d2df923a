#!/usr/bin/env bash
# The README's run command: installs what is missing, builds, and starts the console.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
if [ -z "${DISPLAY:-}" ]; then
  echo "run: no display found; starting a virtual one (Xvfb :90) — screenshots with: import -display :90 -window root shot.png"
  Xvfb :90 -screen 0 1280x1024x24 >/dev/null 2>&1 &
  export DISPLAY=:90
  sleep 1
fi
exec ./build/mcptt-corvane
