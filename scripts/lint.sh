#!/usr/bin/env bash
# The code checks run by the test command: C++ formatting (.clang-format, check only),
# clang-tidy (.clang-tidy) over src/ and sim/ as the native build compiles them, and ESLint
# (eslint.config.js) over the page scripts, the codec script, tests and benchmarks.
# Fix formatting with: git ls-files '*.cpp' '*.h' | xargs clang-format -i
# clang-tidy needs build/compile_commands.json: run scripts/build.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "lint: clang-format"
git ls-files -z '*.cpp' '*.h' '*.hpp' '*.cc' | xargs -0 -r clang-format --dry-run -Werror
echo "lint: clang-tidy"
# Each source once, however many targets compile it (the test variants share the shell's).
node -e '
  const files = new Set(require("./build/compile_commands.json").map((entry) => entry.file));
  const ours = new RegExp("^" + process.cwd() + "/(src|sim)/");
  for (const file of [...files].filter((f) => ours.test(f)).sort()) console.log(file);
' | xargs -r -P"$(nproc)" -n4 clang-tidy -p build --quiet 2> >(grep -v "warnings\? generated\.$" >&2)
echo "lint: eslint"
npx --no-install eslint --max-warnings 0 .
