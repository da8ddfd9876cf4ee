#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: each fuzz
# target for FUZZ_SECONDS (default 30), then the tests in a normal build, the
# checks of the Debian package made from it, and the tests once more under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"

scripts/deps.sh
jobs="$(nproc)"

echo "== format"
git ls-files -z '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run -Werror

echo "== fuzz"
scripts/fuzz.sh

echo "== build and test"
cmake --preset dev >/dev/null
cmake --build --preset dev -j"$jobs"
ctest --preset dev -j"$jobs"

echo "== package"
scripts/package.sh build

echo "== build and test with sanitizers"
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs"
