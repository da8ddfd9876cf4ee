#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the monitor need,
# touching apt only when something is missing. Run as root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev clang-format
  libgnutls28-dev libcrypt-dev libyaml-cpp-dev
  clang
  qt6-base-dev libgl-dev nlohmann-json3-dev libmicrohttpd-dev
  openssl curl procps systemd chromium jq
  prometheus
  fonts-dejavu-core fonts-dejavu-extra
  xvfb xauth
  dbus-daemon dbus-bin dunst
  desktop-file-utils appstream lintian
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [[ $(id -u) -ne 0 ]]; then
    echo "These packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The fuzzers' runtime comes with the clang that is installed, whatever its
# version.
clang_major="$(clang -dumpversion | cut -d. -f1)"
runtime="libclang-rt-${clang_major}-dev"
if ! dpkg-query -W -f='${Status}' "$runtime" 2>/dev/null | grep -q "install ok installed"; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "Note: $runtime is missing; fuzzing needs it, and installing it needs root." >&2
  else
    echo "Installing: $runtime"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$runtime"
  fi
fi
