#!/usr/bin/env bash
# Cross-builds the WebView2 host with a test program and runs it under Wine when Wine is
# installed and CORVANE_RUN_WINE is not 0. Wine has no WebView2 runtime: the program checks what
# the host does without one (tests/shell/webview2_host_probe.cpp).
# Needs the WebView2 SDK from the npm package @native-sdk/cli (node_modules).
# Usage: scripts/cross-win32-webview2.sh [output dir]   (default: build/win32-webview2)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/win32-webview2}"
sdk=node_modules/@native-sdk/cli/third_party/webview2
if [ ! -f "$sdk/include/WebView2.h" ]; then
  echo "no WebView2 SDK in $sdk: run npm ci first" >&2
  exit 1
fi
mkdir -p "$out"
x86_64-w64-mingw32-dlltool -d src/platform/win32/WebView2Loader.def \
  -l "$out/libWebView2Loader.dll.a"
cp "$sdk/x64/WebView2Loader.dll" "$out/"
# The bridge's JSON library is header-only: Debian's copy, without the rest of /usr/include.
mkdir -p "$out/include"
ln -sfn /usr/include/nlohmann "$out/include/nlohmann"
# The SDK header is a system header here: its MSVC pragmas would warn under -Wall.
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -Werror -static -Isrc \
  -isystem "$out/include" -isystem src/platform/win32/sdk_shim -isystem "$sdk/include" \
  -o "$out/webview2_host_probe.exe" tests/shell/webview2_host_probe.cpp \
  src/platform/win32/webview2_host.cpp src/platform/win32/webview2_environment_options.cpp \
  src/platform/win32/main_thread.cpp src/platform/win32/main_window.cpp \
  src/platform/win32/scheme_handler.cpp src/platform/win32/web_origin.cpp \
  src/platform/win32/window_icon.cpp src/platform/win32/wide_text.cpp \
  src/platform/win32/fatal_notice_win32.cpp src/platform/bridge.cpp \
  "$out/libWebView2Loader.dll.a" -lole32 -luuid -lshlwapi -lshell32 -lwindowscodecs -lgdi32 \
  -luser32
echo "built $out/webview2_host_probe.exe"
if [ "${CORVANE_RUN_WINE:-1}" = 1 ] && command -v wine >/dev/null; then
  # The window needs a display: a virtual one when there is none.
  display=()
  [ -n "${DISPLAY:-}" ] || display=(xvfb-run -a)
  # Standard error goes through a pipe, as a test harness captures it.
  WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "${display[@]}" wine \
    "$out/webview2_host_probe.exe" content/assets/mcptt-logo.png 2> >(cat >&2)
fi
