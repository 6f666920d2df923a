#!/usr/bin/env bash
# Cross-builds the Windows pieces of the updater (the installer launcher behind the platform
# seam, with the portable argument and platform code) into a test program, and runs it under
# Wine when Wine is installed and CORVANE_RUN_WINE is not 0.
# Usage: scripts/cross-win32-update.sh [output dir]   (default: build/win32-update)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/win32-update}"
mkdir -p "$out"
# The posix thread model: the default win32 one has no <thread>. Static, so Wine needs no DLLs.
cxx=(x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -Werror -static -Isrc)
"${cxx[@]}" -o "$out/recording_installer.exe" tests/update/win32/recording_installer.cpp
"${cxx[@]}" -DCORVANE_INSTALLER_KIND='"nsis"' -o "$out/handover_probe.exe" \
  tests/update/win32/handover_probe.cpp src/platform/win32/installer_launcher_win32.cpp \
  src/update/installer_arguments.cpp src/update/platform_facts.cpp -lshell32
echo "built $out/handover_probe.exe"
if [ "${CORVANE_RUN_WINE:-1}" = 1 ] && command -v wine >/dev/null; then
  WINEDEBUG=-all wine "$out/handover_probe.exe" "$out/recording_installer.exe"
fi
