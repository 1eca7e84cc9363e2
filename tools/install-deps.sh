#!/bin/sh
# Installs the Debian packages that building and playing ORLO need, only
# those that are missing; with --tests also what the test suite needs (the
# test libraries, tmux for the live tests, groff and man for the manual page
# checks, clang and its sanitizer runtime for the fuzz target).
#
#   tools/install-deps.sh [--tests]
#
# Run as root, or as a user who may use sudo.
set -eu

packages="build-essential cmake pkg-config libncurses-dev libsdl2-dev libsndfile1-dev libarchive-dev libcli11-dev nlohmann-json3-dev"
case "${1:-}" in
    "") ;;
    --tests) packages="$packages libgtest-dev libgmock-dev tmux groff-base man-db clang libclang-rt-14-dev" ;;
    *) echo "usage: tools/install-deps.sh [--tests]" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    echo "install-deps: these packages are missing:$missing" >&2
    echo "install-deps: installing them needs root; as root, run:" >&2
    echo "    apt-get install$missing" >&2
    exit 1
fi
echo "Installing:$missing"
$as_root apt-get update -qq
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq $missing
