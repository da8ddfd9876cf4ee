#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS
# (default 30; 0 skips fuzzing), starting from the seed corpus; fails on the
# first finding, showing its trace and the input that caused it. Each
# target's whole output is kept in build-fuzz/fuzz_<target>.log.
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
# The targets as fuzz/CMakeLists.txt names them.
mapfile -t targets <build-fuzz/fuzz/targets.txt
if ((${#targets[@]} == 0)); then
  echo "build-fuzz/fuzz/targets.txt lists no fuzz target" >&2
  exit 1
fi
for target in "${targets[@]}"; do
  corpus="build-fuzz/corpus/$target"
  mkdir -p "$corpus"
  max_len=4096
  [[ $target == reply ]] && max_len=2048
  log="build-fuzz/fuzz_$target.log"
  echo "== fuzz_$target for ${seconds}s (log: $log)"
  status=0
  "build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$max_len" \
    -print_final_stats=1 -artifact_prefix="build-fuzz/fuzz_$target-" \
    "$corpus" "$seeds/$target" >"$log" 2>&1 || status=$?
  if ((status == 0)); then
    grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|new_units_added|peak_rss_mb):' "$log" || true
    continue
  fi

  # A finding: the trace from the first report on (the whole log if there
  # is none), then the input that caused it.
  {
    echo "fuzz_$target failed (exit status $status); its output from the first report on:"
    first="$(grep -n -m1 -E 'ERROR|runtime error|deadly signal' "$log" | cut -d: -f1 || true)"
    tail -n +"${first:-1}" "$log"
    unit="$(sed -n 's/.*Test unit written to //p' "$log" | tail -1)"
    if [[ -n $unit ]]; then
      echo "fuzz_$target: the crashing input is $unit"
      echo "fuzz_$target: reproduce with build-fuzz/fuzz/fuzz_$target $unit"
    else
      echo "fuzz_$target: no input was written; the whole output is in $log"
    fi
  } >&2
  exit 1
done
