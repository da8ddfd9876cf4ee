#!/usr/bin/env bash
# Makes docs/screenshot.png: the demo's monitor on a virtual X display, with
# its coloured rows from stand-in servers, more than the list shows at once.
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
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  "$1/scripts/demo.sh" >/dev/null &
  demo=$!
  for _ in $(seq 100); do
    xwininfo -root -tree | grep -q "Drelmar Сервера" && break
    sleep 0.1
  done
  sleep 0.5  # the slowest stand-in answers after 80 ms
  import -window root -crop 601x320+192+114 +repage "$1/docs/screenshot.png"
  # Only the monitor this demo started, never another one found by name.
  pkill -TERM -P "$demo" -x drelmar-monitor
  wait "$demo" || true
' screenshot "$repo"
echo "Wrote docs/screenshot.png"
