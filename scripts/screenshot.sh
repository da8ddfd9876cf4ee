#!/usr/bin/env bash
# Makes docs/screenshot.png and docs/screenshot-silent.png: the demo's
# monitor on a virtual X display, with its coloured rows from stand-in
# servers.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$repo/scripts/deps.sh"
for tool in import:imagemagick xwininfo:x11-utils; do
  command -v "${tool%%:*}" >/dev/null ||
    apt-get install -y -qq --no-install-recommends "${tool##*:}"
done
cd "$repo"
cmake --preset dev >/dev/null
cmake --build --preset dev --target drelmar-testserver drelmar-monitor -j"$(nproc)"

# The window opens at 192,114; with no window manager it has no frame.
# Two pictures: the whole demo, more servers than the list shows, and the
# demo without its LAN party, once the server that never answers has had its
# three seconds and shows its grey line.
shoot() {  # picture, seconds to wait, demo's environment...
  local picture="$1" wait="$2"
  shift 2
  xvfb-run -a -s "-screen 0 1024x768x24" env "$@" bash -c '
    set -euo pipefail
    "$1/scripts/demo.sh" >/dev/null &
    demo=$!
    for _ in $(seq 100); do
      xwininfo -root -tree | grep -q "Drelmar Сервера" && break
      sleep 0.1
    done
    sleep "$3"
    import -window root -crop 601x320+192+114 +repage "$1/docs/$2"
    # Only the monitor this demo started, never another one found by name.
    pkill -TERM -P "$demo" -x drelmar-monitor
    wait "$demo" || true
  ' screenshot "$repo" "$picture" "$wait"
  echo "Wrote docs/$picture"
}
shoot screenshot.png 0.5  # the slowest stand-in answers after 80 ms
shoot screenshot-silent.png 3.5 DEMO_LAN=0
