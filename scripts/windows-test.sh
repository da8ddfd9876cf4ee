#!/usr/bin/env bash
# Builds the Windows preset (mingw-w64, static programs) and runs its tests
# under Wine, in the build's own Wine prefix, made on the first run
# (tests/wine/session.sh). Run scripts/deps.sh windows first, as root.
#
#   scripts/windows-test.sh [ctest arguments...]
#
# As root the tests, the Wine session's wineserver and its programs run in
# a private network namespace, so the fixed ports they bind are theirs
# alone; otherwise on this machine's network, where a test that needs a
# port another program holds skips and says why.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
jobs="$(nproc)"

step() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "-- $name: $((SECONDS - start)) s"
}

configure() { cmake --preset windows >/dev/null; }
step configure configure
step build cmake --build --preset windows -j"$jobs"
step "Wine prefix" cmake --build --preset windows --target wine-prefix

test_command=(ctest --preset windows -j"$jobs" "$@")
if [[ $(id -u) -eq 0 ]]; then
  step test unshare --net sh -c 'ip link set lo up && exec "$@"' sh "${test_command[@]}"
else
  echo "Not root: the tests run without a private network namespace"
  step test "${test_command[@]}"
fi
