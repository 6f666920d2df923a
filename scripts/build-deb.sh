#!/usr/bin/env bash
# Builds the Debian package of the console from the release configuration, with Debian's
# standard hardening flags, into build/deb/mcptt-corvane_<version>_<arch>.deb. The packaged
# program has no self-update loop: the package manager updates it.
# Extra arguments go to the CMake configure step, e.g. -DCORVANE_DISPATCH_HOST=dispatch.example.org
# Usage: scripts/build-deb.sh [cmake options]   (build directory: $CORVANE_DEB_BUILD_DIR or build/deb)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${CORVANE_DEB_BUILD_DIR:-build/deb}"

# Debian's compiler and linker flags: optimisation -O2 (the release type adds only -DNDEBUG),
# stack protector, fortified functions (CMake reads no CPPFLAGS, so they join the compile
# flags), full RELRO and immediate binding.
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="$(flags CPPFLAGS) $(flags CFLAGS)" -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG -DCORVANE_BUILD_TESTS=OFF \
  -DCORVANE_BUILD_SIMULATOR=OFF -DCORVANE_SELF_UPDATE=OFF -DCORVANE_DEBIAN_PACKAGE=ON "$@" >/dev/null
cmake --build "$out" -j"$(nproc)"
rm -f "$out"/*.deb
(cd "$out" && cpack -G DEB >/dev/null)
deb=$(ls "$out"/*.deb)
echo "built $deb"
