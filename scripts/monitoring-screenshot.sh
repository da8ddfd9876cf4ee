#!/usr/bin/env bash
# Makes docs/monitoring-graph.png: Prometheus' own graph of drelmar_players,
# scraped from drelmar-query --serve while three stand-in servers fill and
# empty, photographed with headless Chromium.
#
#   scripts/monitoring-screenshot.sh [MINUTES]   (default 10)
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
minutes="${1:-10}"
"$repo/scripts/deps.sh" test
cd "$repo"
cmake --preset dev >/dev/null
cmake --build --preset dev --target drelmar-testserver drelmar-query -j"$(nproc)"

work="$(mktemp -d /tmp/drelmar-monitoring.XXXXXX)"
pids=()
declare -A stand_in
cleanup() {
  kill "${pids[@]}" "${stand_in[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Three servers whose player counts follow their own curves, one step every
# 20 seconds: a stand-in is started again with its new count on its port.
names=("^rRed ^wDragon" "^cCyan ^wFortress" "^yDesert ^wOutpost")
ports=(27101 27102 27103)
start_stand_in() {  # index, players
  [[ -n "${stand_in[$1]:-}" ]] && kill "${stand_in[$1]}" 2>/dev/null && wait "${stand_in[$1]}" 2>/dev/null || true
  build/tools/drelmar-testserver --port "${ports[$1]}" --name "${names[$1]}" --cnum "$2" \
    --cmax 32 >/dev/null &
  stand_in[$1]=$!
}
players() {  # index, step
  python3 -c "import math, sys; i, t = int(sys.argv[1]), int(sys.argv[2]); \
print(max(0, round([14, 8, 4][i] + [10, 6, 4][i] * math.sin(t / [7, 5, 3][i] + i))))" "$1" "$2"
}
for i in 0 1 2; do start_stand_in "$i" "$(players "$i" 0)"; done

exporter_port="$(free_port)"
build/tools/drelmar-query --serve "127.0.0.1:$exporter_port" \
  "127.0.0.1:${ports[0]}" "127.0.0.1:${ports[1]}" "127.0.0.1:${ports[2]}" >/dev/null &
pids+=($!)

prometheus_port="$(free_port)"
cat >"$work/prometheus.yml" <<EOF
global:
  scrape_interval: 5s
scrape_configs:
  - job_name: drelmar
    static_configs:
      - targets: ['127.0.0.1:$exporter_port']
EOF
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
  --web.listen-address="127.0.0.1:$prometheus_port" --log.level=error &
pids+=($!)

steps=$((minutes * 3))
echo "Scraping for $minutes minutes..."
for step in $(seq 1 "$steps"); do
  sleep 20
  for i in 0 1 2; do start_stand_in "$i" "$(players "$i" "$step")"; done
done

url="http://127.0.0.1:$prometheus_port/graph?g0.expr=drelmar_players&g0.tab=0"
url+="&g0.range_input=${minutes}m&g0.stacked=0&g0.show_exemplars=0"
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=1200,960 \
  --virtual-time-budget=20000 --user-data-dir="$work/chromium" \
  --screenshot="$repo/docs/monitoring-graph.png" "$url" 2>/dev/null
echo "Wrote docs/monitoring-graph.png"
