#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS
# (default 30; 0 skips fuzzing), starting from the seed corpus; fails on the
# first finding.
# Corpora grow in build-fuzz/corpus/<target> between runs.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
seconds="${FUZZ_SECONDS:-30}"
if [[ $seconds == 0 ]]; then
  echo "FUZZ_SECONDS=0: no fuzzing"
  exit 0
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"

seeds=build-fuzz/seeds
rm -rf "$seeds"
build-fuzz/fuzz/seed_corpus "$seeds"
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in reply listfile address colourtext; do
  corpus="build-fuzz/corpus/$target"
  mkdir -p "$corpus"
  max_len=4096
  [[ $target == reply ]] && max_len=2048
  echo "== fuzz_$target for ${seconds}s"
  build-fuzz/fuzz/fuzz_$target -max_total_time="$seconds" -max_len="$max_len" \
    -print_final_stats=1 -artifact_prefix="build-fuzz/fuzz_$target-" \
    "$corpus" "$seeds/$target" 2>&1 | grep -E "^#[0-9]+ *DONE|stat::number_of_executed_units|cov:|ERROR|SUMMARY|Test unit written" | tail -4
  test "${PIPESTATUS[0]}" -eq 0
done
