#!/usr/bin/env bash
# Makes docs/monitoring-status.png: the exporter's status page in headless
# Chromium, for three stand-in servers with coloured names and a silent one;
# then docs/monitoring-history.png and docs/monitoring-server.png, the page
# and a server's page with a day of history, from the test that draws them.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$repo/scripts/deps.sh" test
cd "$repo"
cmake --preset dev >/dev/null
cmake --build --preset dev --target drelmar-testserver drelmar-query statuspage_test -j"$(nproc)"

work="$(mktemp -d /tmp/drelmar-status.XXXXXX)"
pids=()
cleanup() {
  kill "${pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Started here, not in a subshell, so the clean-up knows them all.
stand_in() {  # name, options...
  local log="$work/$1.log"
  shift
  build/tools/drelmar-testserver --port 0 "$@" >"$log" &
  pids+=($!)
}
port_of() {  # name
  for _ in $(seq 50); do grep -q '^ready' "$work/$1.log" && break; sleep 0.1; done
  awk '/^ready/ { print $3 }' "$work/$1.log"
}
stand_in a --name '^rRed ^wDragon' --world '^gdm^w1' --ver '^c1.4' --cnum 12 --cmax 16 \
  --players '^rAlice\nBob\n^yCarol\n'
stand_in b --name '^cCyan ^wFortress' --world '^ydesert' --ver '^c1.4' --cnum 5 --cmax 24
stand_in c --name '^900Moscow ^999#2' --world '^m^clan 7^arena' --ver '^c1.3' --cnum 0 --cmax 8
stand_in d --silent
servers=()
for name in a b c d; do servers+=("127.0.0.1:$(port_of "$name")"); done

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
build/tools/drelmar-query --serve "127.0.0.1:$port" --status-every 5 --timeout 300 \
  "${servers[@]}" >/dev/null &
pids+=($!)
for _ in $(seq 100); do
  [[ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/servers.json")" == 200 ]] && break
  sleep 0.1
done
chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars --window-size=820,380 \
  --virtual-time-budget=5000 --user-data-dir="$work/chromium" \
  --screenshot="$repo/docs/monitoring-status.png" "http://127.0.0.1:$port/" 2>/dev/null
echo "Wrote docs/monitoring-status.png"
DRELMAR_DOCS_SHOTS="$repo/docs" ctest --preset dev -R StatusPageHistoryTest >/dev/null
echo "Wrote docs/monitoring-history.png and docs/monitoring-server.png"
