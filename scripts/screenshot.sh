#!/usr/bin/env bash
# Makes docs/screenshot.png: the demo's monitor on a virtual X display, with
# a few coloured rows from stand-in servers.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$repo/scripts/deps.sh"
if ! command -v import >/dev/null; then
  apt-get install -y -qq --no-install-recommends imagemagick
fi
cmake -S "$repo" -B "$repo/build" >/dev/null
cmake --build "$repo/build" --target drelmar-testserver drelmar-monitor -j"$(nproc)"

# The window opens at 192,114; with no window manager it has no frame.
xvfb-run -a -s "-screen 0 1024x768x24" bash -c "
  DISPLAY=\$DISPLAY '$repo/scripts/demo.sh' >/dev/null &
  sleep 3
  import -window root -crop 601x320+192+114 +repage '$repo/docs/screenshot.png'
  pkill -TERM -x drelmar-monitor || true
  wait
"
echo "Wrote docs/screenshot.png"
