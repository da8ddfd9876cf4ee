#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: each fuzz
# target for FUZZ_SECONDS (default 30), then the tests in a normal build, the
# checks of the Debian package made from it, the tests once more under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows build's
# tests under Wine.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
# Every test runs here: a test that would skip (no root, a program or port
# 3122 missing) fails instead.
export DRELMAR_TESTS_MUST_RUN=1

scripts/deps.sh test package windows
jobs="$(nproc)"

echo "== format"
# The tracked sources in a git checkout; in an unpacked source tarball,
# without .git, the folders that hold C++ (never the build folders).
if [[ -e .git ]] && git rev-parse --git-dir >/dev/null 2>&1; then
  git ls-files -z '*.cpp' '*.h'
else
  find src tools tests bench fuzz -type f \( -name '*.cpp' -o -name '*.h' \) -print0
fi | xargs -0 -r clang-format --dry-run -Werror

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

echo "== Windows build and test under Wine"
scripts/windows-test.sh
