#!/usr/bin/env bash
# Cross-builds the Windows pieces of the platform seam that can be built here (the hotkey
# facility) into a small test program, and runs it under Wine when Wine is installed.
# Usage: scripts/cross-win32.sh [output dir]   (default: build/win32)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/win32}"
mkdir -p "$out"
# The posix thread model: the default win32 one has no <thread>.
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -Werror -static \
  -Isrc -o "$out/win32_hotkey_probe.exe" \
  tests/shell/win32_hotkey_probe.cpp src/platform/desk_mic.cpp src/platform/win32/win32_hotkey.cpp \
  -luser32
echo "built $out/win32_hotkey_probe.exe"
if [ "${CORVANE_RUN_WINE:-1}" = 1 ] && command -v wine >/dev/null; then
  WINEDEBUG=-all wine "$out/win32_hotkey_probe.exe"
fi
