#!/usr/bin/env bash
# Cross-builds the Windows program and its installer into build-win/ (or $CORVANE_WINDOWS_BUILD_DIR):
# "build-win/MCPTT Corvane-<version>-setup.exe" holding mcptt-corvane.exe, WebView2Loader.dll and
# the licences, plus the programs of the Wine tests in build-win/tests/. Extra arguments go to
# the CMake configure step, e.g. -DCORVANE_UPDATE_HOST=updates.example.net.
# The third-party libraries are built once per build tree (scripts/windows/build-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${CORVANE_WINDOWS_BUILD_DIR:-build-win}")"
bash scripts/deps.sh

# The content packer runs on this machine: it comes from the native build tree.
embed="$PWD/build/src/content/corvane-embed"
if [ ! -x "$embed" ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j"$(nproc)" --target corvane-embed
fi

bash scripts/windows/build-deps.sh "$out/deps"
cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCORVANE_WINDOWS_DEPS="$out/deps/prefix" \
  -DCORVANE_EMBED_TOOL="$embed" "$@" >/dev/null
cmake --build "$out" -j"$(nproc)"
setup=("$out"/MCPTT\ Corvane-*-setup.exe)
if [ -e "${setup[0]}" ]; then
  echo "built ${setup[0]}"
else
  echo "built the Windows libraries and test programs in $out (no WebView2 host yet: no program or installer)"
fi
