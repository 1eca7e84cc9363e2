#!/bin/sh
# Fetches real MOD and XM files from Debian game-data packages into a cache
# outside the repository (they are never committed) and prints the cache
# directory. Tests that need them skip when the cache cannot be filled.
#
#   ORLO_MODULE_CACHE  where to keep them (default ~/.cache/orlo-modules)
set -eu

cache="${ORLO_MODULE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orlo-modules}"
packages="ironseed-data tecnoballz-data heroes-sound-tracks bomberclone-data freedroid-data"

mkdir -p "$cache"
if [ ! -f "$cache/.complete" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    download() { (cd "$work" && apt-get download $packages >/dev/null 2>&1); }
    if ! download; then
        # A fresh machine may have no package lists yet.
        if [ "$(id -u)" -eq 0 ]; then apt-get update -qq >/dev/null 2>&1 || true
        elif command -v sudo >/dev/null; then sudo -n apt-get update -qq >/dev/null 2>&1 || true; fi
    fi
    download || {
        echo "fetch-modules: apt-get download failed (no package lists or network?)" >&2
        exit 1
    }
    for deb in "$work"/*.deb; do
        dpkg-deb -x "$deb" "$work/tree"
    done
    for pkg in $packages; do mkdir -p "$cache/$pkg"; done
    find "$work/tree" -type f \( -iname '*.mod' -o -iname '*.xm' \) | while read -r f; do
        case "$f" in
            */ironseed/*) dest=ironseed-data ;;
            */tecnoballz/*) dest=tecnoballz-data ;;
            */heroes/*) dest=heroes-sound-tracks ;;
            */bomberclone/*) dest=bomberclone-data ;;
            */freedroid/*) dest=freedroid-data ;;
            *) continue ;;
        esac
        cp "$f" "$cache/$dest/"
    done
    touch "$cache/.complete"
fi
echo "$cache"
