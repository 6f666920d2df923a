#!/usr/bin/env bash
# The code checks run by the test command: C++ formatting (.clang-format, check only) and
# ESLint (eslint.config.js) over the page scripts, the codec script, tests and benchmarks.
# Fix formatting with: git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
echo "lint: clang-format"
git ls-files -z '*.cpp' '*.h' '*.hpp' '*.cc' | xargs -0 -r clang-format --dry-run -Werror
echo "lint: eslint"
npx --no-install eslint --max-warnings 0 .
