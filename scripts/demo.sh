#!/usr/bin/env bash
# Starts stand-in game servers on 127.0.0.1 (three of their own, and 25 more
# than the list shows at once) and the monitor in a demo folder whose
# "gl.dat" lists them. Closing the monitor stops the servers.
# Run scripts/run.sh once first, or set BUILD to a build folder.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD:-$repo/build}"
server="$build/tools/drelmar-testserver"
monitor="$build/src/drelmar-monitor"
demo="${DEMO_DIR:-$(mktemp -d -t drelmar-demo.XXXXXX)}"
ports=(27001 27002 27003)

if [[ ! -x "$server" || ! -x "$monitor" ]]; then
  cmake --preset dev -S "$repo" >/dev/null
  cmake --build --preset dev --target drelmar-testserver drelmar-monitor -j"$(nproc)"
fi

pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
"$server" --port "${ports[0]}" --name '^rRed ^wDragon ^clan DR^^yArena' --world '^ydesert' \
  --cnum 7 --cmax 16 --ver '^g1.0.4' --players '^ralpha\n^gbeta\ngamma\n' >/dev/null &
pids+=($!)
"$server" --port "${ports[1]}" --name '^cCyan ^900Fortress' --world 'castle' --cnum 12 \
  --cmax 32 --ver '1.0.3' --players 'one\ntwo\n' --delay 40 >/dev/null &
pids+=($!)
"$server" --port "${ports[2]}" --name 'Plain server \xCC\xEE\xF1\xEA\xE2\xE0' --world '^mneon' \
  --cnum 0 --cmax 8 --ver '^r0.9' --delay 80 >/dev/null &
pids+=($!)
# A LAN party's worth more, in one process: more rows than the list shows.
lan=(27010 27034)
"$server" --ports "${lan[0]}-${lan[1]}" --name '^wLAN game ^y%p' --world '^cbase' --cnum 3 \
  --cmax 12 --ver '1.0.4' --players 'host\n' >/dev/null &
pids+=($!)

# "GLIST", then 127.0.0.1 and each port (little-endian), then the end record.
{
  printf 'GLIST'
  for port in "${ports[@]}" $(seq "${lan[0]}" "${lan[1]}"); do
    printf '\x7f\x00\x00\x01'
    printf "\\x$(printf %02x $((port & 255)))\\x$(printf %02x $((port >> 8)))"
  done
  printf '\x00\x00\x00\x00\x00\x00'
} >"$demo/gl.dat"

echo "Demo folder: $demo"
cd "$demo"
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display: starting the monitor under xvfb-run (it runs, but nothing is shown)." >&2
  xvfb-run -a "$monitor"
else
  "$monitor"
fi
