#!/usr/bin/env bash
# Makes docs/history-window.png: the history window as a new user first
# sees it, on a virtual X display, with folders of its own (nothing of the
# user's is read or written). Three stand-in servers whose players come and
# go are asked every 5 seconds; the first by name goes silent for a while
# and comes back. After about a minute and a half its row is selected and
# Вид → История сервера… (Ctrl+H) opened, with the pointer over the plot.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$repo/scripts/deps.sh" screenshot
cd "$repo"
cmake --preset dev >/dev/null
cmake --build --preset dev --target drelmar-testserver drelmar-monitor -j"$(nproc)"

user="$(mktemp -d -t drelmar-history.XXXXXX)"
trap 'rm -rf "$user"' EXIT
mkdir -p "$user/config/drelmar-monitor" "$user/data" "$user/demo"
# A 5 s beat, and the rows by name, so the server to open is the first row.
printf '[view]\nrefresh=5\nsort=name\n' >"$user/config/drelmar-monitor/drelmar-monitor.conf"

xvfb-run -a -s "-screen 0 1024x768x24" \
  env HOME="$user" XDG_CONFIG_HOME="$user/config" XDG_DATA_HOME="$user/data" \
  bash -c '
  set -euo pipefail
  repo="$1" user="$2"
  server="$repo/build/tools/drelmar-testserver"
  list="$user/demo/gl.dat"
  pids=()
  trap "kill \"\${pids[@]}\" 2>/dev/null || true" EXIT
  start() {  # log name, options...
    local log="$user/demo/$1.log"
    shift
    "$server" "$@" >"$log" &
    pids+=($!)
    for _ in $(seq 100); do
      grep -q "^ready" "$log" && return
      sleep 0.05
    done
  }
  arena=(--port 27101 --name "^rArena" --world "^ydm1" --cmax 16 --ver 1.0.4
         --cnum-cycle 3,5,8,11,14,12,9,6,4)
  start arena --add-to-list "$list" "${arena[@]}"
  arena_pid=${pids[-1]}
  start castle --add-to-list "$list" --port 27102 --name "^cCastle" --world castle --cmax 12 \
    --cnum-cycle 2,3,3,4,5,4
  start neon --add-to-list "$list" --port 27103 --name "Neon" --world "^mneon" --cmax 8 \
    --cnum-cycle 1,2,1,0

  cd "$user/demo"
  "$repo/build/src/drelmar-monitor" &
  monitor=$!
  for _ in $(seq 100); do
    xwininfo -root -tree | grep -q "Drelmar Сервера" && break
    sleep 0.1
  done
  # Arena answers for half a minute, is silent for twenty-five seconds,
  # then answers again.
  sleep 30
  kill "$arena_pid"
  sleep 25
  start arena-again "${arena[@]}"
  sleep 35
  # The window stands at 192,114 without a frame: its first row under the
  # menu bar, then Ctrl+H.
  xdotool mousemove 300 152 click 1
  sleep 0.3
  xdotool key ctrl+h
  for _ in $(seq 50); do
    xwininfo -root -tree | grep -q "История сервера" && break
    sleep 0.1
  done
  sleep 1
  geometry=$(xwininfo -name "История сервера — Arena" | awk "
    /Absolute upper-left X/ {x=\$NF} /Absolute upper-left Y/ {y=\$NF}
    /Width/ {w=\$NF} /Height/ {h=\$NF} END {print w \"x\" h \"+\" x \"+\" y}")
  IFS="x+" read -r w h x y <<<"$geometry"
  # The pointer over the plot, a third of the way from its right end.
  xdotool mousemove $((x + w * 2 / 3)) $((y + h / 3))
  sleep 0.8
  import -window root -crop "$geometry" +repage "$repo/docs/history-window.png"
  kill -TERM "$monitor"
  wait "$monitor" || true
' history-screenshot "$repo" "$user"
echo "Wrote docs/history-window.png"
