#!/bin/sh
# Prints one line per module: the SHA-256 of its port trace and of its WAV
# render, then its path. Run it before and after a change and diff the two
# outputs: a change that must not alter what the card hears shows no lines.
#
#   tools/render-digests.sh [ORLO_RENDER] [MODULE_DIR...] > digests.txt
#
# ORLO_RENDER defaults to build/apps/orlo-render; the modules default to the
# cache of tools/fetch-modules.sh and the demo. Extra orlo-render options
# (for example --card-memory) may be given in ORLO_DIGEST_OPTIONS.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
render="${1:-$root/build/apps/orlo-render}"
[ $# -gt 0 ] && shift
render="$(cd "$(dirname "$render")" && pwd)/$(basename "$render")"
[ -x "$render" ] || { echo "render-digests: $render: not an executable" >&2; exit 2; }
if [ $# -eq 0 ]; then
    set -- "$("$root/tools/fetch-modules.sh")" "$root/demo"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
find "$@" -type f \( -iname '*.mod' -o -iname '*.xm' \) | sort >"$work/list"
# Also one wildcard run over each folder, plain and with keys (pan mode, mute,
# order position, next file), for the program's file loop and key handling.
find "$@" -type f \( -iname '*.mod' -o -iname '*.xm' \) -exec dirname {} \; | sort -u |
    while read -r d; do
        printf 'wild:%s/*\n' "$d"
        printf 'keys:%s/*\n' "$d"
    done >>"$work/list"

# One run per line in its own scratch folder, with a fixed limit so that a
# run ends the same way whatever the defaults of the command are.
export render work root ORLO_DIGEST_OPTIONS
# No configuration file of the user's takes part: the folder does not exist.
export XDG_CONFIG_HOME="$work/no-config"

jobs=$(nproc 2>/dev/null || echo 2)
tr '\n' '\0' <"$work/list" | xargs -0 -n1 -P"$jobs" sh -c '
    dir=$(mktemp -d "$work/run.XXXXXX")
    case "$1" in
        wild:*) set -- "$1" "${1#wild:}" ;;
        keys:*) set -- "$1" --keys "3:p,4:f1,5:right,6:f1,7:shift-f2,9:n,14:left,20:n" "${1#keys:}" ;;
        *) set -- "$1" "$1" ;;
    esac
    label=$1
    shift
    "$render" --seconds 1200 ${ORLO_DIGEST_OPTIONS:-} --trace "$dir/t" --wav "$dir/w.wav" "$@" \
        >"$dir/out" 2>"$dir/err"
    code=$?
    t=$(sha256sum <"$dir/t" 2>/dev/null | cut -c1-16)
    w=$(sha256sum <"$dir/w.wav" 2>/dev/null | cut -c1-16)
    printf "%s %s exit=%s %s\n" "${t:-none}" "${w:-none}" "$code" "$label"
    rm -rf "$dir"
' sh | sed "s|$root/||" | sort -k4
