#!/bin/sh
# Installs the Debian packages that building, playing and testing ORLO need,
# only those that are missing. Run as root or with sudo available.
set -eu

packages="build-essential cmake pkg-config libgtest-dev libgmock-dev
libncurses-dev libsdl2-dev libsndfile1-dev libcli11-dev tmux groff-base man-db python3 clang libclang-rt-14-dev"

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then as_root=""; else as_root="sudo"; fi
echo "Installing:$missing"
$as_root apt-get update -qq
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq $missing
