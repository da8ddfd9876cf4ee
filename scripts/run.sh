#!/usr/bin/env bash
# Installs what is missing, builds the monitor and starts it in the current
# folder, where it keeps its server list "gl.dat".
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$repo/scripts/deps.sh" run
cd "$repo"
cmake --preset dev >/dev/null
cmake --build --preset dev --target drelmar-monitor -j"$(nproc)"
cd - >/dev/null

monitor="$repo/build/src/drelmar-monitor"
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display: starting the monitor under xvfb-run (it runs, but nothing is shown)." >&2
  exec xvfb-run -a "$monitor"
fi
exec "$monitor"
