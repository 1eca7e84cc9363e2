#!/bin/sh
# Fetches real modules from Debian game-data packages into a cache outside
# the repository (they are never committed) and prints the cache directory.
# Tests that need them skip when the cache cannot be filled.
#
#   tools/fetch-modules.sh            the test corpus (MOD and XM)
#   tools/fetch-modules.sh --bench    the render benchmark's further modules
#                                     (up to 22 channels, and a generated busy
#                                     32-channel XM), in a cache of their own
#   tools/fetch-modules.sh --formats  modules of the other formats (S3M and IT)
#                                     for the comparison benches, in a cache of
#                                     their own; the tests do not read it
#
#   ORLO_MODULE_CACHE  where to keep the corpus (default ~/.cache/orlo-modules)
#   ORLO_BENCH_CACHE   where to keep the benchmark's (default ~/.cache/orlo-bench-modules)
#   ORLO_FORMAT_CACHE  where to keep the other formats' (default ~/.cache/orlo-format-modules)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
base="${XDG_CACHE_HOME:-$HOME/.cache}"

# The corpus and the benchmark's cache keep what they always kept, MOD and
# XM files alone, so that what enumerates them sees the same files.
kinds="mod xm"
case "${1:-}" in
    --bench)
        cache="${ORLO_BENCH_CACHE:-$base/orlo-bench-modules}"
        packages="fb-music-high gambas3-examples ceferino-data clanlib-doc" ;;
    --formats)
        cache="${ORLO_FORMAT_CACHE:-$base/orlo-format-modules}"
        packages="pachi-data bb pingus-data"
        kinds="mod xm s3m it" ;;
    "")
        cache="${ORLO_MODULE_CACHE:-$base/orlo-modules}"
        packages="ironseed-data tecnoballz-data heroes-sound-tracks bomberclone-data freedroid-data" ;;
    *)
        echo "fetch-modules: $1: unknown option (--bench or --formats, or none)" >&2
        exit 2 ;;
esac

# The cache folder a file of the unpacked packages belongs in, or nothing.
folder() {
    case "$1" in
        */ironseed/*) echo ironseed-data ;;
        */tecnoballz/*) echo tecnoballz-data ;;
        */heroes/*) echo heroes-sound-tracks ;;
        */bomberclone/*) echo bomberclone-data ;;
        */freedroid/*) echo freedroid-data ;;
        */frozen-bubble/*) echo fb-music-high ;;
        */gambas3-examples/*) echo gambas3-examples ;;
        */ceferino/*) echo ceferino-data ;;
        */clanlib-doc/*) echo clanlib-doc ;;
        */pachi/*) echo pachi-data ;;
        */bb/*) echo bb ;;
        */pingus/*) echo pingus-data ;;
    esac
}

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
    pattern=
    for kind in $kinds; do pattern="$pattern${pattern:+ -o} -iname *.$kind"; done
    set -f
    find "$work/tree" -type f \( $pattern \) | while read -r f; do
        dest=$(folder "$f")
        [ -n "$dest" ] || continue
        cp "$f" "$cache/$dest/"
    done
    set +f
    if [ "${1:-}" = --bench ]; then
        mkdir -p "$cache/generated"
        python3 "$root/tools/make_busy_xm.py" "$cache/generated/busy32.xm" 32 >/dev/null
    fi
    touch "$cache/.complete"
fi
echo "$cache"
