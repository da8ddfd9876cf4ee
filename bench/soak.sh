#!/usr/bin/env bash
# Ten minutes (or SECONDS given as the argument) of the monitor's windows
# under a mixed flood with a refresh and a click every second; fails when
# memory grew by more than 10% after the first minute or the list stopped
# answering clicks.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
scripts/deps.sh bench
cmake --preset bench >/dev/null
cmake --build --preset bench --target soak_bench -j"$(nproc)"
QT_QPA_PLATFORM=offscreen build-bench/bench/soak_bench "${1:-600}"
