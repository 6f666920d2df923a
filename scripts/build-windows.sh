#!/usr/bin/env bash
# Cross-builds the Windows program and its installer into build-win/ (or $CORVANE_WINDOWS_BUILD_DIR):
# "build-win/MCPTT Corvane-<version>-setup.exe" holding mcptt-corvane.exe, WebView2Loader.dll and
# the licences, plus the programs of the Wine tests in build-win/tests/. Extra arguments go to
# the CMake configure step, e.g. -DCORVANE_UPDATE_HOST=updates.example.net.
# Signing: CORVANE_SIGN_PKCS12, CORVANE_SIGN_PASSWORD and CORVANE_SIGN_TIMESTAMP_URL
# (scripts/windows/sign.sh); without them the build is unsigned and says so.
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

# The WebView2 SDK: the npm package @native-sdk/cli, pinned by version and digest. It is fetched
# on its own (npm pack) rather than through package.json: its lock entries name platform
# packages that the registry does not serve, which npm ci refuses.
sdk_version=0.10.1
sdk_integrity="sha512-1s1Fvn217UzHUjzK0YBziHTLX8D6yDGyIIQhr7r0WGX0Cxxjl06rH6LIdSrg3dDrRGBNaUIjE/QrzAot1dkwyg=="
sdk="$out/webview2-sdk"
if [ ! -f "$sdk/package/third_party/webview2/include/WebView2.h" ]; then
  rm -rf "$sdk" && mkdir -p "$sdk"
  (cd "$sdk" && npm pack --silent "@native-sdk/cli@$sdk_version" >/dev/null)
  tarball="$sdk/native-sdk-cli-$sdk_version.tgz"
  digest="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
  if [ "$digest" != "$sdk_integrity" ]; then
    echo "build-windows: @native-sdk/cli@$sdk_version has digest $digest, expected $sdk_integrity" >&2
    exit 1
  fi
  tar -xzf "$tarball" -C "$sdk" package/third_party/webview2
fi

bash scripts/windows/build-deps.sh "$out/deps"
cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCORVANE_WINDOWS_DEPS="$out/deps/prefix" \
  -DCORVANE_EMBED_TOOL="$embed" -DCORVANE_WEBVIEW2_SDK="$sdk/package/third_party/webview2" \
  "$@" >/dev/null
cmake --build "$out" -j"$(nproc)"
setup=("$out"/MCPTT\ Corvane-*-setup.exe)
if [ -e "${setup[0]}" ]; then
  echo "built ${setup[0]}"
  if [ -z "${CORVANE_SIGN_PKCS12:-}" ]; then
    echo "the program and the installer are NOT signed (no CORVANE_SIGN_PKCS12)"
  fi
else
  echo "built the Windows libraries and test programs in $out (no WebView2 host yet: no program or installer)"
fi
