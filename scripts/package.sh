#!/usr/bin/env bash
# Builds the Debian package from a build folder (default: build) and checks
# it: the desktop entry, the AppStream metadata, lintian (no errors), and the
# programs started from the unpacked package, where it puts them. Prints the
# package's path last.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mkdir -p "${1:-$repo/build}"
build="$(cd "${1:-$repo/build}" && pwd)"

"$repo/scripts/deps.sh"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRELMAR_WERROR=ON >/dev/null
fi
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/drelmar-monitor_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls "$build"/drelmar-monitor_*.deb)"

echo "== package checks: $(basename "$deb")"
desktop-file-validate "$build/packaging/drelmar-monitor.desktop"
appstreamcli validate --no-net "$build/packaging/org.drelmar.Monitor.metainfo.xml"
report="$(lintian --fail-on error "$deb" 2>&1)" || {
  echo "$report" >&2
  echo "lintian found errors in $deb" >&2
  exit 1
}
# What lintian still says, warnings and notes: shown, not fatal.
grep -v '^running with root privileges' <<<"$report" || true
if dpkg-deb -c "$deb" | grep -q drelmar-testserver; then
  echo "the stand-in server must not be packaged" >&2
  exit 1
fi

root="$(mktemp -d -t drelmar-deb.XXXXXX)"
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
"$root/usr/bin/drelmar-query" --help >/dev/null

# The menu's way in: the launcher from the desktop entry, with the unpacked
# tree standing in for /usr. It makes the data folder and runs the monitor
# there; a quit signal then saves the list into it.
exec_line="$(sed -n 's/^Exec=//p' "$root/usr/share/applications/drelmar-monitor.desktop")"
launcher="$root$exec_line"
data="$root/home/.local/share"
HOME="$root/home" QT_QPA_PLATFORM=offscreen "$launcher" 2>"$root/monitor.log" &
monitor=$!
# Its endpoint on UDP port 3122 (0C32) shows it is up with its signals hooked.
for _ in $(seq 100); do
  grep -q ':0C32 ' /proc/net/udp && break
  sleep 0.1
done
kill -TERM "$monitor"
status=0
wait "$monitor" || status=$?
if [[ $status -ne 0 || ! -s "$data/drelmar-monitor/gl.dat" ]]; then
  echo "the packaged monitor did not start and save its list in $data/drelmar-monitor" >&2
  cat "$root/monitor.log" >&2
  exit 1
fi
echo "package checks passed"
echo "$deb"
