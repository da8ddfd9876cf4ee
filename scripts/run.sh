#!/usr/bin/env bash
# Installs what is missing, builds the monitor and starts it in the current
# folder, where it keeps its server list "gl.dat".
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$repo/scripts/deps.sh"
cmake -S "$repo" -B "$repo/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$repo/build" --target drelmar-monitor -j"$(nproc)"

monitor="$repo/build/src/ui/drelmar-monitor"
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display: starting the monitor under xvfb-run (it runs, but nothing is shown)." >&2
  exec xvfb-run -a "$monitor"
fi
exec "$monitor"
