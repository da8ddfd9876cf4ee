#!/usr/bin/env bash
# Starts stand-in game servers on 127.0.0.1 (three of their own, one that
# never answers, and 25 more than the list shows at once) and the monitor in
# a demo folder whose "gl.dat" lists them. Closing the monitor stops the
# servers. DEMO_LAN=0 leaves the 25 out, so the silent one's grey line shows
# without scrolling.
# Run scripts/run.sh once first, or set BUILD to a build folder.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD:-$repo/build}"
server="$build/tools/drelmar-testserver"
monitor="$build/src/drelmar-monitor"
demo="${DEMO_DIR:-$(mktemp -d -t drelmar-demo.XXXXXX)}"

if [[ ! -x "$server" || ! -x "$monitor" ]]; then
  (cd "$repo" && cmake --preset dev >/dev/null &&
    cmake --build --preset dev --target drelmar-testserver drelmar-monitor -j"$(nproc)")
fi

pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
# Each stand-in adds itself to the demo's list file (127.0.0.1 and its ports).
list="$demo/gl.dat"
rm -f "$list"
start() {
  "$server" --add-to-list "$list" "$@" >"$demo/server-${#pids[@]}.log" &
  pids+=($!)
  # Listed once it says it is ready; the next one adds to the same file.
  for _ in $(seq 100); do
    grep -q '^ready' "$demo/server-$((${#pids[@]} - 1)).log" && return
    sleep 0.05
  done
}
start --port 27001 --name '^rRed ^wDragon ^clan DR^^yArena' --world '^ydesert' \
  --cnum 7 --cmax 16 --ver '^g1.0.4' --players '^ralpha\n^gbeta\ngamma\n'
start --port 27002 --name '^cCyan ^900Fortress' --world 'castle' --cnum 12 \
  --cmax 32 --ver '1.0.3' --players 'one\ntwo\n' --delay 40
start --port 27003 --name 'Plain server \xCC\xEE\xF1\xEA\xE2\xE0' --world '^mneon' \
  --cnum 0 --cmax 8 --ver '^r0.9' --delay 80
# Listed, but down: asked three times, a second apart, then shown in grey.
start --port 27004 --silent
if [[ ${DEMO_LAN:-1} != 0 ]]; then
  # A LAN party's worth more, in one process: more rows than the list shows.
  start --ports 27010-27034 --name '^wLAN game ^y%p' --world '^cbase' --cnum 3 \
    --cmax 12 --ver '1.0.4' --players 'host\n'
fi

echo "Demo folder: $demo"
cd "$demo"
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display: starting the monitor under xvfb-run (it runs, but nothing is shown)." >&2
  xvfb-run -a "$monitor"
else
  "$monitor"
fi
