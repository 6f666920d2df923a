#!/usr/bin/env bash
# Configures and builds build/ (the shell, the simulator, the test variants and the content).
# Extra arguments go to the CMake configure step, e.g. -DCORVANE_DISPATCH_TRUSTED_CERT=...
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build -j"$(nproc)"
