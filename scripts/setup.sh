#!/usr/bin/env bash
# Installs the Debian packages Tarnwick needs to build, run and test.
# Installs only what is missing; safe to run again.
set -euo pipefail

PACKAGES=(
    build-essential cmake pkg-config
    qtbase5-dev qtbase5-dev-tools libqt5svg5-dev
    xvfb xauth xdotool imagemagick libx11-dev libxcb1-dev
    g++-mingw-w64-x86-64 wine64 wine
    curl wget python3 golang-go bind9-dnsutils
    dbus-daemon iproute2
    zlib1g-dev trayer openbox
    microsocks dante-server tinyproxy
    libssl-dev
    clang libclang-rt-14-dev clang-format
)
# Extra packages a caller asks for (for example the test script).
PACKAGES+=("$@")

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
