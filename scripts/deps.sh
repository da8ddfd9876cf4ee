#!/usr/bin/env bash
# Installs the Debian packages a purpose needs, touching apt only when
# something is missing. Run as root.
#
#   scripts/deps.sh PURPOSE...
#
#   run      build the monitor and drelmar-query and start the monitor
#   test     the tests, the fuzzers, the format check and the sanitizer build
#   package  build the Debian package and check it (scripts/package.sh)
#   bench    the benchmarks (scripts/bench.sh)
#   windows  the Windows build and its tests under Wine (scripts/windows-test.sh),
#            with SQLite's source made ready in a cache (scripts/sqlite-amalgamation.sh)
#   screenshot
#            the monitor's pictures in docs/ (scripts/screenshot.sh,
#            scripts/history-screenshot.sh)
#
# Each of test, package, bench and screenshot includes run. Without a
# purpose: all six.
set -euo pipefail

# Building and starting the monitor: the compiler and build tools, Qt, the
# libraries the programs link, SimpleIni's header that reads the settings
# file, the fonts the lists are drawn in, and Xvfb
# for scripts/run.sh on a machine without a display.
run=(
  build-essential cmake pkg-config
  qt6-base-dev libgl-dev
  libgnutls28-dev libcrypt-dev libyaml-cpp-dev nlohmann-json3-dev libmicrohttpd-dev
  libsqlite3-dev libsimpleini-dev
  fonts-dejavu-core fonts-dejavu-extra
  xvfb xauth
)

# The tests and what they start: GoogleTest and Google Benchmark (built with
# the tests), clang-format, clang for the fuzzers (its runtime is added
# below), openssl and curl for the TLS cases, Prometheus and promtool,
# Chromium for the status page, ip for the broadcast tests' private network,
# Xvfb, a session bus, dbus-monitor and dunst for the notifications, and the
# sqlite3 program that holds the history file locked from outside, and
# libxml2 that reads the exporter's pictures as XML.
# jq and procps are for the documented examples and the screenshot scripts.
test=(
  libgtest-dev libgmock-dev libbenchmark-dev clang-format
  clang
  openssl curl prometheus chromium iproute2
  xvfb xauth dbus-daemon dbus-bin dunst
  sqlite3 libxml2-dev
  jq procps
)

# The package's build and checks: cpack's file, desktop-file-validate,
# appstreamcli, lintian, systemd-analyze, and python3 and curl to start the
# packaged exporter on a free port and ask it.
package=(
  file desktop-file-utils appstream lintian systemd python3 curl
)

bench=(
  libbenchmark-dev
)

# The monitor's pictures: its window found with xwininfo on Xvfb (in run),
# clicked and typed into with xdotool, and taken with ImageMagick's import.
screenshot=(
  x11-utils xdotool imagemagick
)

# The Windows build: the mingw-w64 cross compiler (its -posix form, which
# has std::thread), NSIS for the installer, GoogleTest's source to build it
# with, and the header-only libraries it reaches in a folder of its own;
# tclsh and dpkg-source to make SQLite's one-file form; Wine (64-bit) and its
# fonts to run the tests, ip for their private network, and Xvfb, xauth and
# xdotool for windows shown under Wine.
windows=(
  build-essential cmake dpkg-dev
  g++-mingw-w64-x86-64-posix nsis googletest nlohmann-json3-dev libsimpleini-dev
  tcl
  wine wine64 fonts-wine iproute2
  xvfb xauth xdotool
)

usage() {
  echo "usage: $0 [run|test|package|bench|windows|screenshot]..." >&2
  exit 2
}

(($#)) || set -- run test package bench windows screenshot
packages=()
fuzz_runtime=0
sqlite_source=0
for purpose in "$@"; do
  case "$purpose" in
    run) packages+=("${run[@]}") ;;
    test)
      packages+=("${run[@]}" "${test[@]}")
      fuzz_runtime=1
      ;;
    package) packages+=("${run[@]}" "${package[@]}") ;;
    bench) packages+=("${run[@]}" "${bench[@]}") ;;
    screenshot) packages+=("${run[@]}" "${screenshot[@]}") ;;
    windows)
      packages+=("${windows[@]}")
      sqlite_source=1
      ;;
    *) usage ;;
  esac
done

# Installs those of the given packages that are not installed yet.
install_missing() {
  local -A seen=()
  local missing=() p
  for p in "$@"; do
    [[ -n "${seen[$p]:-}" ]] && continue
    seen[$p]=1
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  ((${#missing[@]})) || return 0
  echo "Installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "These packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

install_missing "${packages[@]}"

# The fuzzers' runtime comes with the clang that is installed, whatever its
# version.
if ((fuzz_runtime)); then
  install_missing "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
fi

# Debian has no mingw build of SQLite: the Windows build compiles it from
# the source package, made ready once in a cache outside the checkout.
if ((sqlite_source)); then
  "$(dirname "${BASH_SOURCE[0]}")/sqlite-amalgamation.sh" >/dev/null
fi
