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
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== package"
scripts/package.sh build

echo "== build and test with sanitizers"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DDRELMAR_SANITIZE=ON \
  -DDRELMAR_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"
