#!/bin/sh
# The Wine session of a test run in the Windows build (CMakeLists.txt beside
# this file), with WINEPREFIX, WINEDEBUG and WINEDLLOVERRIDES set and WINE
# naming the wine program:
#
#   session.sh start <keepalive.exe> <ready-file>
#       makes the prefix if it is missing, ends a session left from before,
#       starts keepalive.exe detached and returns once it runs
#   session.sh stop <ready-file>
#       ends every program of the prefix and its wineserver
#   session.sh prefix
#       makes the prefix if it is missing
set -eu

# A prefix is whole once this file is in it; one without it was cut short
# and is made again.
made=$WINEPREFIX/.drelmar-made

make_prefix() {
  [ -f "$made" ] && return 0
  rm -rf "$WINEPREFIX"
  log=$WINEPREFIX.log
  echo "Making the Wine prefix $WINEPREFIX (log: $log)"
  if ! { "$WINE" wineboot --init &&
    # Wine reports Windows 7 unless told otherwise.
    "$WINE" winecfg /v win10 &&
    wineserver -w; } >"$log" 2>&1; then
    cat "$log"
    exit 1
  fi
  # Debian's Wine does not find the faces of fonts-wine by itself.
  fonts=$WINEPREFIX/drive_c/windows/Fonts
  mkdir -p "$fonts"
  for face in /usr/share/wine/fonts/*; do
    ln -sf "$face" "$fonts/"
  done
  touch "$made"
}

# Ends the prefix's programs and its wineserver, which writes the registry
# out as it ends; nothing to do when none runs.
end_session() {
  wineserver -k 2>/dev/null || true
  wineserver -w
}

case "${1:-}" in
  prefix)
    make_prefix
    ;;
  start)
    keepalive=$2
    ready=$3
    make_prefix
    # A wineserver left from an earlier run could be in another network
    # namespace, and the sockets of this run's programs would be there.
    end_session
    rm -f "$ready"
    # Wine's Z: drive is the root of the file system.
    windows_ready=Z:$(printf '%s' "$ready" | tr / '\\')
    setsid "$WINE" "$keepalive" "$windows_ready" </dev/null >/dev/null 2>&1 &
    pid=$!
    while [ ! -f "$ready" ]; do
      if ! kill -0 "$pid" 2>/dev/null; then
        echo "keepalive.exe ended before it was running" >&2
        exit 1
      fi
      sleep 0.1
    done
    echo "Wine session started (wineserver and keepalive.exe, pid $pid)"
    ;;
  stop)
    rm -f "$2"
    end_session
    echo "Wine session ended"
    ;;
  *)
    echo "usage: $0 start <keepalive.exe> <ready-file> | stop <ready-file> | prefix" >&2
    exit 2
    ;;
esac
