#!/usr/bin/env bash
# Builds in release mode and runs the benchmarks under bench/. Arguments go
# to the Google Benchmark programs (for example --benchmark_filter=Ingest).
# The ten-minute soak run has its own script, bench/soak.sh.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
scripts/deps.sh bench
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
for bench in poll redraw startup query exporter history exporterhistory scale; do
  echo "== ${bench}_bench"
  "build-bench/bench/${bench}_bench" "$@"
done
# Programs of their own rather than Google Benchmark's, which take no
# arguments.
for bench in flood idle; do
  echo "== ${bench}_bench"
  "build-bench/bench/${bench}_bench"
done
