#!/usr/bin/env bash
# Makes docs/screenshot.png, docs/screenshot-silent.png and
# docs/screenshot-view-menu.png: the demo's monitor on a virtual X display,
# with its coloured rows from stand-in servers, and its Вид menu open.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$repo/scripts/deps.sh" screenshot
cd "$repo"
cmake --preset dev >/dev/null
cmake --build --preset dev --target drelmar-testserver drelmar-monitor -j"$(nproc)"

# The window opens at 192,114; with no window manager it has no frame. The
# monitor's settings are the demo's own, never the user's.
# Three pictures: the whole demo, more servers than the list shows; the demo
# without its LAN party, once the server that never answers has had its
# three seconds and shows its grey line; and the same with the Вид menu open
# on its sort orders.
settings="$(mktemp -d -t drelmar-screenshot.XXXXXX)"
trap 'rm -rf "$settings"' EXIT
shoot() {  # picture, seconds to wait, what to do then (xdotool), demo's environment...
  local picture="$1" wait="$2" actions="$3"
  shift 3
  xvfb-run -a -s "-screen 0 1024x768x24" env XDG_CONFIG_HOME="$settings" "$@" bash -c '
    set -euo pipefail
    "$1/scripts/demo.sh" >/dev/null &
    demo=$!
    for _ in $(seq 100); do
      xwininfo -root -tree | grep -q "Drelmar Сервера" && break
      sleep 0.1
    done
    sleep "$3"
    eval "$4"
    import -window root -crop 601x320+192+114 +repage "$1/docs/$2"
    # Only the monitor this demo started, never another one found by name.
    pkill -TERM -P "$demo" -x drelmar-monitor
    wait "$demo" || true
  ' screenshot "$repo" "$picture" "$wait" "$actions"
  echo "Wrote docs/$picture"
}
shoot screenshot.png 0.5 ""  # the slowest stand-in answers after 80 ms
shoot screenshot-silent.png 3.5 "" DEMO_LAN=0
# Вид stands right of Выход in the menu bar; Сортировка is its second entry.
shoot screenshot-view-menu.png 3.5 \
  "xdotool mousemove 260 122 click 1; sleep 0.5; xdotool mousemove 310 164; sleep 0.8" DEMO_LAN=0
