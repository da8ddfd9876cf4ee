#!/usr/bin/env bash
# Builds in release mode and runs every benchmark under bench/.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
scripts/deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-release -j"$(nproc)"
for bench in build-release/bench/*_bench; do
  echo "== $bench"
  QT_QPA_PLATFORM=offscreen "$bench" "$@"
done
