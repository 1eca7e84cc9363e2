#!/bin/sh
# Instructions executed by whole-song WAV renders, as valgrind's callgrind
# counts them (total Ir): orlo-render against xmp on the benchmark's modules.
# The counts do not depend on the machine's load, which blurs CPU times.
#
#   bench/instruction_counts.sh [MODULE...]
#
# MODULE: a path, or a path relative to one of the module caches of
# tools/fetch-modules.sh (default: the modules of bench/modules.txt).
# BUILD names a build directory holding apps/orlo-render (default build-bench/,
# configured as Release and built when it holds no orlo-render). BEFORE names
# a second build directory (an older state), counted too and compared. JOBS
# (default: the number of CPUs) counts that many renders at a time.
# callgrind counts each byte that a "rep stos" or "rep movs" string
# instruction stores as one instruction (glibc's memset and memcpy use them
# for blocks of a few KiB and more), which no processor spends on them.
set -eu
# The players run with their defaults: no configuration file of the user's.
export XDG_CONFIG_HOME=/nonexistent
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/modules.sh"

# count PLAYER MODULE N: prints "name player instructions".
count() {
    player=$1 mod=$2 out=$ORLO_COUNT_TMP/$3-$1.wav
    case "$player" in
        orlo) set -- "$ORLO_COUNT_BUILD/apps/orlo-render" -q --wav "$out" "$mod" ;;
        before) set -- "$ORLO_COUNT_BEFORE" -q --wav "$out" "$mod" ;;
        xmp) set -- xmp --norc --nocmd -q -d wav -f 44100 -b 16 -i linear -o "$out" "$mod" ;;
    esac
    ir=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        awk '/Collected :/ { print $NF }')
    rm -f "$out"
    [ -n "$ir" ] || { echo "instruction_counts: $player failed on $mod" >&2; return 1; }
    echo "$(basename "$mod") $player $ir"
}
# The script runs itself for each render (see xargs below).
if [ "${1:-}" = --count ]; then
    shift
    count "$@"
    exit
fi

missing=""
for tool in valgrind xmp awk; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ]; then
    echo "instruction_counts: missing:$missing" >&2
    echo "instruction_counts: install them with: apt-get install valgrind xmp" >&2
    exit 1
fi

build=${BUILD:-$root/build-bench}
if [ ! -x "$build/apps/orlo-render" ]; then
    [ -z "${BUILD:-}" ] || { echo "instruction_counts: $build/apps/orlo-render not built" >&2; exit 1; }
    echo "instruction_counts: building orlo-render (Release) in $build" >&2
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j"$(nproc)" --target orlo-render >/dev/null
fi
before=""
if [ -n "${BEFORE:-}" ]; then
    before=$BEFORE/apps/orlo-render
    [ -x "$before" ] || { echo "instruction_counts: $before not built" >&2; exit 1; }
fi
jobs=${JOBS:-$(nproc)}
case "$jobs" in
    '' | *[!0-9]* | 0) echo "instruction_counts: JOBS must be a whole number above 0, not '$jobs'" >&2; exit 2 ;;
esac

if [ $# -gt 0 ]; then
    modules="$*"
else
    modules=$(bench_modules)
fi
caches="$("$root/tools/fetch-modules.sh") $("$root/tools/fetch-modules.sh" --bench)" ||
    { echo "instruction_counts: no module cache" >&2; exit 1; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/orlo-count.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' HUP INT TERM PIPE

# One line per render to count: player, module path, output name.
: >"$tmp/jobs"
n=0
for m in $modules; do
    src=$(module_path "$m" "$caches")
    [ -n "$src" ] || { echo "instruction_counts: no module $m (looked in $caches)" >&2; exit 1; }
    n=$((n + 1))
    for player in orlo xmp ${before:+before}; do echo "$player $src $n" >>"$tmp/jobs"; done
done

export ORLO_COUNT_BUILD="$build" ORLO_COUNT_BEFORE="$before" ORLO_COUNT_TMP="$tmp"

echo "instruction_counts: $(wc -l <"$tmp/jobs") renders under callgrind, $jobs at a time" >&2
xargs -P "$jobs" -L 1 sh "$0" --count <"$tmp/jobs" >"$tmp/counts" 2>"$tmp/errors" || {
    cat "$tmp/errors" >&2
    exit 1
}

echo "orlo-render: $build/apps/orlo-render${before:+; before: $before}"
echo "xmp: $(xmp --version 2>/dev/null | head -n 1); $(valgrind --version)"
echo "options: orlo-render -q --wav; xmp --norc --nocmd -q -d wav -f 44100 -b 16 -i linear"
echo
sort "$tmp/counts" | awk -v before="$before" '
    { ir[$1, $2] = $3; if (!($1 in seen)) { seen[$1] = 1; names[++n] = $1 } }
    END {
        w = 6
        for (i = 1; i <= n; i++) if (length(names[i]) > w) w = length(names[i])
        if (before != "") printf "%-*s %14s %14s %14s %8s %8s\n", w, "module", "xmp", "orlo", "before", "xmp/o", "now/bef"
        else printf "%-*s %14s %14s %8s\n", w, "module", "xmp", "orlo", "xmp/o"
        low = 0
        for (i = 1; i <= n; i++) {
            nm = names[i]; r = ir[nm, "xmp"] / ir[nm, "orlo"]; lr += log(r)
            if (low == 0 || r < low) { low = r; lowName = nm }
            if (before != "") {
                b = ir[nm, "orlo"] / ir[nm, "before"]; lb += log(b)
                printf "%-*s %14.0f %14.0f %14.0f %8.2f %8.3f\n", w, nm, ir[nm, "xmp"], ir[nm, "orlo"], ir[nm, "before"], r, b
            } else {
                printf "%-*s %14.0f %14.0f %8.2f\n", w, nm, ir[nm, "xmp"], ir[nm, "orlo"], r
            }
        }
        printf "\ngeometric mean of xmp / orlo over the %d modules: %.2f; lowest %.2f (%s)\n", n, exp(lr / n), low, lowName
        if (before != "") printf "geometric mean of now / before: %.3f\n", exp(lb / n)
    }'
