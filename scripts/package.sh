#!/usr/bin/env bash
# Builds the Debian package and checks it: the desktop entry, the AppStream
# metadata, lintian (no errors), and the programs started from the unpacked
# package, where it puts them. Prints the package's path last.
#
#   scripts/package.sh [BUILD_FOLDER]
#
# Without a folder it builds in build-package/, through the package preset;
# given one that a preset has configured (the test command gives its dev
# build, build/), it packages what that folder builds.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$repo/scripts/deps.sh" package
if (($#)); then
  # Configuring it here would leave another preset's folder with this one's
  # options, which the other's next configure keeps.
  if [[ ! -f "$1/CMakeCache.txt" ]]; then
    echo "$1 is not a configured build folder: configure it with its preset first" >&2
    exit 2
  fi
  build="$(cd "$1" && pwd)"
else
  (cd "$repo" && cmake --preset package >/dev/null)
  build="$repo/build-package"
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
trap 'kill "${exporter:-}" 2>/dev/null || true; rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
"$root/usr/bin/drelmar-query" --help >/dev/null

# The exporter's unit, as systemd reads it, with the program where the
# package was unpacked; not enabled by any maintainer script; and its
# conffile of arguments, as shipped, starting an exporter that answers.
unit="$root/usr/lib/systemd/system/drelmar-exporter.service"
sed "s|/usr/bin/drelmar-query|$root/usr/bin/drelmar-query|" "$unit" >"$root/drelmar-exporter.service"
systemd-analyze verify --man=no "$root/drelmar-exporter.service"
echo "systemd-analyze security: $(systemd-analyze security --offline=yes "$root/drelmar-exporter.service" 2>&1 | tail -1)"
dpkg-deb -e "$deb" "$root/DEBIAN"
if [[ "$(cat "$root/DEBIAN/conffiles")" != /etc/default/drelmar-exporter ]] ||
  ls "$root/DEBIAN" | grep -q -E '^(pre|post)(inst|rm)$'; then
  echo "the package must mark /etc/default/drelmar-exporter as its conffile and enable nothing" >&2
  exit 1
fi
state="$root/var/lib/drelmar-exporter"
mkdir -p "$state"
args="$(. "$root/etc/default/drelmar-exporter" && echo "$DRELMAR_EXPORTER_ARGS")"
# Its own port, as no other test may hold 10122.
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
args="${args//\/var\/lib\/drelmar-exporter/$state}"
args="${args//10122/$port}"
(cd "$state" && exec "$root/usr/bin/drelmar-query" $args) >"$root/exporter.log" 2>&1 &
exporter=$!
for _ in $(seq 100); do
  curl -fsS "http://127.0.0.1:$port/-/healthy" >/dev/null 2>&1 && break
  sleep 0.1
done
if ! curl -fsS "http://127.0.0.1:$port/metrics" | grep -q '^drelmar_list_servers 0$'; then
  echo "the exporter did not start with the packaged arguments" >&2
  cat "$root/exporter.log" >&2
  exit 1
fi
kill "$exporter"
wait "$exporter" || true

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
