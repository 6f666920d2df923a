#!/usr/bin/env bash
# The README's test command: installs what is missing, builds (the Windows program too, for
# the tests under Wine), runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
bash scripts/lint.sh
bash scripts/build-windows.sh
ctest --test-dir build --output-on-failure -j2
CORVANE_BUILD_DIR="$PWD/build" node --test --test-concurrency=1 tests/
