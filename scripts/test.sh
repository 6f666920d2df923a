#!/usr/bin/env bash
# The README's test command: installs what is missing, builds (the Windows program too, for
# the tests under Wine), runs every test.
#
# Every step has a deadline, so that a hang fails the run within minutes instead of holding it
# until CI gives up. Node's runner (20) applies --test-timeout to each test file as a whole: it
# ends a file that runs longer; the deadline reporter then names the tests that file was still
# running, and the harness waits inside name the state they waited for. --test-force-exit ends a
# file whose tests are done even if something it opened is still open. The bounds leave room for
# a busy 2-core machine: with both cores kept busy by two other processes the slowest ordinary
# file took about a minute at most (all of them together 8 minutes) and the package file 4 minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
bash scripts/lint.sh
# The Windows programs are signed with a throwaway test identity (tests/wine/signing.test.js
# checks them against its authority, left in build-win/signing/test-ca.pem).
eval "$(bash scripts/windows/make-test-signing.sh "${CORVANE_WINDOWS_BUILD_DIR:-build-win}/signing")"
CORVANE_SIGN_PKCS12="$CORVANE_SIGN_PKCS12" CORVANE_SIGN_PASSWORD="$CORVANE_SIGN_PASSWORD" \
  bash scripts/build-windows.sh
# The unit tests take seconds each; a sanitizer run on a busy machine takes a few times more.
ctest --test-dir build --output-on-failure -j2 --timeout 300

export CORVANE_BUILD_DIR="$PWD/build"
run_node_tests() {
  local timeout_ms=$1
  shift
  node --test --test-concurrency=1 --test-force-exit --test-timeout="$timeout_ms" \
    --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=./tests/lib/deadline-reporter.js --test-reporter-destination=stderr "$@"
}
# Most files; the package build and Wine get bounds of their own. All three run even if one
# fails, so that one run shows every failure.
status=0
mapfile -t files < <(find tests -name '*.test.js' -not -path 'tests/package/*' -not -path 'tests/wine/*' | sort)
run_node_tests 300000 "${files[@]}" || status=1
# Builds the release configuration and the Debian package before it checks them.
run_node_tests 2400000 tests/package/ || status=1
# A fresh Wine prefix alone takes a few minutes on a busy machine.
run_node_tests 1200000 tests/wine/ || status=1
exit $status
