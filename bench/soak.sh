#!/usr/bin/env bash
# Ten minutes (or SECONDS given as the argument) of the monitor's windows
# under a mixed flood with a refresh and a click every second; fails when
# memory grew by more than 10% after the first minute or the list stopped
# answering clicks.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
scripts/deps.sh bench
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-release --target soak_bench -j"$(nproc)"
QT_QPA_PLATFORM=offscreen build-release/bench/soak_bench "${1:-600}"
