#!/bin/sh
# Whole-song WAV renders: orlo-render against xmp and openmpt123 on the same
# real modules. Every player renders each song once, from its start to its
# end without looping, to a 44,100 Hz 16-bit stereo WAV file, with linear
# interpolation where the player offers a choice. Each run is one whole
# process measured by /usr/bin/time (wall time, user + system time, peak
# resident memory); the players take turns within each round so that a
# drift of the machine hits all three alike. Within a round the players run
# back to back on one CPU, which moves on from module to module and round to
# round (a virtual machine's CPUs can differ in speed by half and more, and
# change), and their order turns round every other round; PIN=0 leaves the
# placement to the kernel. The first round only checks the outputs (format
# and length) and is not counted; then RUNS rounds are timed, and the
# medians, the ratios other / orlo for each module and their geometric means
# are printed, for CPU time, wall time and peak memory, and the medians of
# the CPU time ratios of runs on one CPU in one round.
#
#   bench/render_bench.sh [RUNS] [MODULE...]
#
# RUNS: timed rounds (default 5). MODULE: a path, or a path relative to one
# of the module caches of tools/fetch-modules.sh (default: bench/modules.txt).
# BUILD names a build directory holding apps/orlo-render. Without it, build/
# is used when it holds a Release build of orlo-render; otherwise build-bench/
# is configured as Release and orlo-render is built there.
# BEFORE names a second build directory (an older state of orlo-render): it
# runs as a fourth player, and a table compares the two states.
# All outputs go to a temporary directory (in /dev/shm unless TMPDIR is set)
# that is removed at the end.
set -eu
# The players run with their defaults: no configuration file of the user's.
export XDG_CONFIG_HOME=/nonexistent
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/modules.sh"

runs=5
if [ $# -gt 0 ]; then
    runs=$1
    shift
fi
case "$runs" in
    '' | *[!0-9]* | 0) echo "render_bench: RUNS must be a whole number above 0, not '$runs'" >&2; exit 2 ;;
esac

missing=""
for tool in xmp openmpt123 od awk sort python3; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if ! /usr/bin/time -f %M /bin/sh -c : >/dev/null 2>&1; then
    missing="$missing /usr/bin/time(GNU)"
fi
if [ -n "$missing" ]; then
    echo "render_bench: missing:$missing" >&2
    echo "render_bench: install them with: apt-get install xmp openmpt123 time python3" >&2
    exit 1
fi

build_type() {
    sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$1/CMakeCache.txt" 2>/dev/null
}

if [ -n "${BUILD:-}" ]; then
    build=$BUILD
    [ -x "$build/apps/orlo-render" ] || { echo "render_bench: $build/apps/orlo-render not built" >&2; exit 1; }
elif [ -x "$root/build/apps/orlo-render" ] && [ "$(build_type "$root/build")" = Release ]; then
    build=$root/build
else
    build=$root/build-bench
    echo "render_bench: building orlo-render (Release) in $build" >&2
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j"$(nproc)" --target orlo-render >/dev/null
fi
orlo=$build/apps/orlo-render
btype=$(build_type "$build")
before=""
if [ -n "${BEFORE:-}" ]; then
    before=$BEFORE/apps/orlo-render
    [ -x "$before" ] || { echo "render_bench: $before not built" >&2; exit 1; }
fi
[ "$btype" = Release ] || echo "render_bench: note: $build is a '${btype:-unknown}' build, not Release" >&2

if [ $# -gt 0 ]; then
    modules="$*"
else
    modules=$(bench_modules)
fi
caches=""
for m in $modules; do
    case "$m" in
        /*) ;;
        *) if [ ! -f "$m" ] && [ -z "$caches" ]; then
               caches="$("$root/tools/fetch-modules.sh") $("$root/tools/fetch-modules.sh" --bench)" ||
                   { echo "render_bench: no module cache" >&2; exit 1; }
           fi ;;
    esac
done

# A RAM file system keeps the disk's write-back out of the times; TMPDIR
# chooses another place.
if [ -n "${TMPDIR:-}" ]; then
    scratch=$TMPDIR
elif [ -d /dev/shm ] && [ -w /dev/shm ]; then
    scratch=/dev/shm
else
    scratch=/tmp
fi
tmp=$(mktemp -d "$scratch/orlo-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' HUP INT TERM PIPE
samples=$tmp/samples   # module player wall user+sys rss round
: >"$samples"
mkdir "$tmp/mods"
list=""
for m in $modules; do
    src=$(module_path "$m" "$caches")
    [ -n "$src" ] || { echo "render_bench: no module $m (looked in ${caches:-.})" >&2; exit 1; }
    name=$(basename "$src")
    [ ! -e "$tmp/mods/$name" ] || { echo "render_bench: two modules named $name" >&2; exit 1; }
    # openmpt123 --render writes next to its input, so every player reads a
    # copy in the temporary directory.
    cp "$src" "$tmp/mods/$name"
    list="$list $name"
done

# The WAV file's rate, channels, bits and duration in seconds, or nothing.
wav_info() {
    size=$(wc -c <"$1")
    od -An -v -tu1 -N 4096 "$1" | awk -v size="$size" '
        { for (i = 1; i <= NF; i++) b[n++] = $i + 0 }
        function le32(p) { return b[p] + 256 * b[p + 1] + 65536 * b[p + 2] + 16777216 * b[p + 3] }
        function le16(p) { return b[p] + 256 * b[p + 1] }
        function is(p, s) { return sprintf("%c%c%c%c", b[p], b[p + 1], b[p + 2], b[p + 3]) == s }
        END {
            if (n < 12 || !is(0, "RIFF") || !is(8, "WAVE")) exit
            p = 12
            while (p + 8 <= n) {
                len = le32(p + 4)
                if (is(p, "fmt ")) { ch = le16(p + 10); rate = le32(p + 12); bits = le16(p + 22) }
                if (is(p, "data")) {
                    data = size - (p + 8)
                    if (len < data) data = len
                    if (rate > 0 && ch > 0 && bits > 0)
                        printf "%d %d %d %.2f\n", rate, ch, bits, data / (rate * ch * bits / 8)
                    exit
                }
                p += 8 + len + len % 2
            }
        }'
}

# run PLAYER MODULE ROUND CPU: one whole-process run; a timed round adds a
# line to the samples.
run() {
    player=$1 name=$2 round=$3 cpu=$4
    mod=$tmp/mods/$name
    case "$player" in
        orlo) out=$tmp/orlo.wav
              set -- "$orlo" --wav "$out" "$mod" ;;
        before) out=$tmp/before.wav
              set -- "$before" --wav "$out" "$mod" ;;
        xmp) out=$tmp/xmp.wav
             set -- xmp --norc --nocmd -q -d wav -f 44100 -b 16 -i linear -o "$out" "$mod" ;;
        openmpt123) out=$mod.wav
             set -- openmpt123 -q --render --force --output-type wav --samplerate 44100 \
                 --channels 2 --no-float --dither 0 --filter 2 --repeat 0 "$mod" ;;
    esac
    rm -f "$out"
    pin=""
    [ "${PIN:-1}" = 0 ] || pin="--cpu $cpu"
    # shellcheck disable=SC2086 # pin is empty or two words
    if ! python3 "$root/bench/measure.py" $pin "$tmp/time" "$@" >"$tmp/stdout" 2>"$tmp/stderr"; then
        echo "render_bench: $player failed on $name:" >&2
        tail -n 5 "$tmp/stderr" >&2
        exit 1
    fi
    if [ "$round" -eq 0 ]; then
        info=$(wav_info "$out")
        # shellcheck disable=SC2086 # split into rate, channels, bits, seconds
        set -- $info
        if [ $# -ne 4 ] || [ "$1" -ne 44100 ] || [ "$2" -ne 2 ] || [ "$3" -ne 16 ]; then
            echo "render_bench: $player wrote no 44,100 Hz 16-bit stereo WAV for $name (${info:-unreadable})" >&2
            exit 1
        fi
        if awk -v d="$4" 'BEGIN { exit !(d < 1 || d > 1800) }'; then
            echo "render_bench: $player rendered an implausible $4 s of $name" >&2
            exit 1
        fi
        echo "$name $player $4" >>"$tmp/durations"
    else
        awk -v n="$name" -v p="$player" -v r="$round" 'NR == 1 { printf "%s %s %s %s %s %s\n", n, p, $1, $2, $3, r }' \
            "$tmp/time" >>"$samples"
    fi
    rm -f "$out"
}

load=$(cut -d' ' -f1-3 /proc/loadavg)
players="orlo xmp openmpt123${before:+ before}"
reversed=$(echo $players | awk '{ for (i = NF; i > 0; i--) printf "%s%s", $i, (i > 1 ? " " : "") }')
: >"$tmp/durations"
round=0
slot=0
while [ "$round" -le "$runs" ]; do
    if [ "$round" -eq 0 ]; then echo "render_bench: checking outputs" >&2
    else echo "render_bench: round $round of $runs" >&2; fi
    order=$players
    [ $((round % 2)) -eq 0 ] || order=$reversed
    for name in $list; do
        for player in $order; do run "$player" "$name" "$round" "$slot"; done
        slot=$((slot + 1))
    done
    round=$((round + 1))
done

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "orlo-render: $orlo ($btype build)${before:+; before: $before}"
echo "xmp: $(xmp --version 2>/dev/null | head -n 1); openmpt123: $(openmpt123 --short-version 2>/dev/null | awk 'NR == 1 { print $1 }')"
echo "machine: $(nproc) CPUs, ${cpu:-unknown CPU}, $(uname -sr); load average before: $load"
echo "outputs in $scratch ($(df -PT "$scratch" | awk 'NR == 2 { print $2 }')); $runs timed runs per player and module, medians (and the fastest run)"
if [ "${PIN:-1}" = 0 ]; then echo "placement: the kernel's"
else echo "placement: in each round and module, every player on one CPU, back to back; $(python3 -c 'import os; print(len(os.sched_getaffinity(0)))') CPUs in turn"; fi
echo "options: orlo-render --wav; xmp -f 44100 -b 16 -i linear; openmpt123 --render --samplerate 44100 --no-float --filter 2 --dither 0"
echo

# What each module is: its size and its format as the file says.
: >"$tmp/files"
for name in $list; do
    f=$tmp/mods/$name
    if [ "$(head -c 17 "$f")" = "Extended Module: " ]; then
        channels=$(od -An -v -tu1 -j 68 -N 2 "$f" | awk '{ print $1 + 256 * $2 }')
        format="XM, $channels channels"
    else
        format="MOD $(od -An -c -j 1080 -N 4 "$f" | tr -d ' ')"
    fi
    echo "$name $(wc -c <"$f") $format" >>"$tmp/files"
done

awk -v durfile="$tmp/durations" -v filesfile="$tmp/files" -v before="$before" '
    function median(key, col,   m, i, j, t, v) {
        m = cnt[key]
        for (i = 1; i <= m; i++) v[i] = val[key, col, i]
        for (i = 2; i <= m; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
        return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
    }
    function fastest(key, col,   m, i, low) {
        m = cnt[key]; low = val[key, col, 1]
        for (i = 2; i <= m; i++) if (val[key, col, i] < low) low = val[key, col, i]
        return low
    }
    function medianOf(v, m,   i, j, t) {
        for (i = 2; i <= m; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
        return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
    }
    # The median over the rounds of the CPU time of player p over that of orlo in the same round.
    function pairedRatio(nm, p,   r, m, v) {
        m = 0
        for (r = 1; r <= rounds; r++)
            if ((nm, p, r) in cpuAt && (nm, "orlo", r) in cpuAt && cpuAt[nm, "orlo", r] > 0) v[++m] = cpuAt[nm, p, r] / cpuAt[nm, "orlo", r]
        return m ? medianOf(v, m) : 0
    }
    { key = $1 SUBSEP $2; c = ++cnt[key]; val[key, 1, c] = $3; val[key, 2, c] = $4; val[key, 3, c] = $5
      cpuAt[$1, $2, $6] = $4; if ($6 > rounds) rounds = $6 }
    END {
        while ((getline line < durfile) > 0) { split(line, f, " "); dur[f[1], f[2]] = f[3] }
        n = 0; w = 6
        while ((getline line < filesfile) > 0) {
            split(line, f, " "); nm = f[1]; names[++n] = nm; bytes[nm] = f[2]
            sub(/^[^ ]+ [^ ]+ /, "", line); format[nm] = line
            if (length(nm) > w) w = length(nm)
        }
        big_mod = ""; big_xm = ""
        for (i = 1; i <= n; i++) {
            nm = names[i]
            if (format[nm] ~ /^MOD/ && (big_mod == "" || bytes[nm] > bytes[big_mod])) big_mod = nm
            if (format[nm] ~ /^XM/ && (big_xm == "" || bytes[nm] > bytes[big_xm])) big_xm = nm
        }
        for (i = 1; i <= n; i++) {
            nm = names[i]
            note[nm] = nm == big_mod ? "  largest MOD" : nm == big_xm ? "  largest XM" : ""
        }

        printf "%-*s %8s  %s\n", w, "module", "bytes", "format"
        for (i = 1; i <= n; i++) printf "%-*s %8d  %s%s\n", w, names[i], bytes[names[i]], format[names[i]], note[names[i]]

        printf "\nLength of the rendered audio, seconds\n"
        printf "%-*s %8s %8s %8s\n", w, "module", "orlo", "xmp", "openmpt"
        for (i = 1; i <= n; i++) {
            nm = names[i]
            printf "%-*s %8.1f %8.1f %8.1f\n", w, nm, dur[nm, "orlo"], dur[nm, "xmp"], dur[nm, "openmpt123"]
        }

        # t[i, player, column]: the medians; column 1 wall, 2 CPU, 3 memory.
        for (i = 1; i <= n; i++)
            for (c = 1; c <= 3; c++) {
                t[i, "o", c] = median(names[i] SUBSEP "orlo", c)
                t[i, "x", c] = median(names[i] SUBSEP "xmp", c)
                t[i, "m", c] = median(names[i] SUBSEP "openmpt123", c)
                if (before != "") t[i, "b", c] = median(names[i] SUBSEP "before", c)
            }
        # Column 4: the CPU time of the fastest run. Other jobs on the machine
        # only ever add to the time of a run, so the fastest is the one they
        # hit least.
        for (i = 1; i <= n; i++) {
            t[i, "o", 4] = fastest(names[i] SUBSEP "orlo", 2)
            t[i, "x", 4] = fastest(names[i] SUBSEP "xmp", 2)
            t[i, "m", 4] = fastest(names[i] SUBSEP "openmpt123", 2)
        }

        if (before != "") {
            printf "\norlo-render before and now (medians): CPU time, seconds, and peak resident memory, KiB; ratio before / now\n"
            printf "%-*s %8s %8s %8s %8s %8s %8s\n", w, "module", "cpu bef", "cpu now", "ratio", "mem bef", "mem now", "ratio"
            lc = 0; lm = 0
            for (i = 1; i <= n; i++) {
                printf "%-*s %8.3f %8.3f %8.2f %8d %8d %8.2f\n", w, names[i], t[i, "b", 2], t[i, "o", 2], t[i, "b", 2] / t[i, "o", 2],
                    t[i, "b", 3], t[i, "o", 3], t[i, "b", 3] / t[i, "o", 3]
                lc += log(t[i, "b", 2] / t[i, "o", 2]); lm += log(t[i, "b", 3] / t[i, "o", 3])
            }
            printf "%-*s %8s %8s %8.2f %8s %8s %8.2f\n", w, "geometric mean", "", "", exp(lc / n), "", "", exp(lm / n)
        }

        printf "\nCPU time (user + system), seconds (median); ratio other / orlo (above 1: orlo is faster); seconds of audio per CPU second\n"
        printf "%-*s %8s %8s %8s %8s %8s %8s %8s %8s\n", w, "module", "orlo", "xmp", "openmpt", "xmp/o", "mpt/o", "orlo", "xmp", "openmpt"
        for (i = 1; i <= n; i++) {
            nm = names[i]; o = t[i, "o", 2]; x = t[i, "x", 2]; m = t[i, "m", 2]
            printf "%-*s %8.3f %8.3f %8.3f %8.2f %8.2f %8.0f %8.0f %8.0f\n", w, nm, o, x, m, x / o, m / o,
                (o > 0 ? dur[nm, "orlo"] / o : 0), (x > 0 ? dur[nm, "xmp"] / x : 0), (m > 0 ? dur[nm, "openmpt123"] / m : 0)
        }

        printf "\nCPU time (user + system), seconds, the fastest of the runs; ratio other / orlo\n"
        printf "%-*s %8s %8s %8s %8s %8s\n", w, "module", "orlo", "xmp", "openmpt", "xmp/o", "mpt/o"
        for (i = 1; i <= n; i++) {
            o = t[i, "o", 4]; x = t[i, "x", 4]; m = t[i, "m", 4]
            printf "%-*s %8.3f %8.3f %8.3f %8.2f %8.2f\n", w, names[i], o, x, m, x / o, m / o
        }

        # Column 5: the paired ratios, kept as ratios (t[i, "o", 5] is 1).
        for (i = 1; i <= n; i++) {
            t[i, "o", 5] = 1
            t[i, "x", 5] = pairedRatio(names[i], "xmp")
            t[i, "m", 5] = pairedRatio(names[i], "openmpt123")
        }
        printf "\nCPU time, paired: the median over the rounds of other / orlo, the two run back to back on one CPU\n"
        printf "%-*s %8s %8s\n", w, "module", "xmp/o", "mpt/o"
        for (i = 1; i <= n; i++) printf "%-*s %8.2f %8.2f\n", w, names[i], t[i, "x", 5], t[i, "m", 5]

        printf "\nWall time of the whole process, seconds (median); ratio other / orlo\n"
        printf "%-*s %8s %8s %8s %8s %8s\n", w, "module", "orlo", "xmp", "openmpt", "xmp/o", "mpt/o"
        for (i = 1; i <= n; i++) {
            o = t[i, "o", 1]; x = t[i, "x", 1]; m = t[i, "m", 1]
            printf "%-*s %8.3f %8.3f %8.3f %8.2f %8.2f\n", w, names[i], o, x, m, x / o, m / o
        }

        printf "\nPeak resident memory, KiB (median); ratio other / orlo (above 1: orlo needs less)\n"
        printf "%-*s %8s %8s %8s %8s %8s\n", w, "module", "orlo", "xmp", "openmpt", "xmp/o", "mpt/o"
        for (i = 1; i <= n; i++) {
            nm = names[i]; o = t[i, "o", 3]; x = t[i, "x", 3]; m = t[i, "m", 3]
            printf "%-*s %8d %8d %8d %8.2f %8.2f%s\n", w, nm, o, x, m, x / o, m / o, note[nm]
        }

        printf "\nRatios other / orlo over the %d modules: geometric mean, lowest (module), modules above 1\n", n
        label[1] = "CPU time"; column[1] = 2
        label[2] = "CPU fastest"; column[2] = 4
        label[3] = "wall time"; column[3] = 1
        label[4] = "peak memory"; column[4] = 3
        label[5] = "CPU paired"; column[5] = 5
        for (q = 1; q <= 5; q++) {
            c = column[q]
            for (pi = 1; pi <= 2; pi++) {
                p = pi == 1 ? "x" : "m"; pname = pi == 1 ? "xmp" : "openmpt123"
                sum = 0; low = 0; lowName = ""; above = 0
                for (i = 1; i <= n; i++) {
                    r = t[i, p, c] / t[i, "o", c]
                    sum += log(r)
                    if (lowName == "" || r < low) { low = r; lowName = names[i] }
                    if (r > 1) above++
                }
                printf "  %-11s %-10s %6.2f   lowest %5.2f (%s)   above 1 on %d of %d\n", label[q], pname, exp(sum / n), low, lowName, above, n
            }
        }
    }' "$samples"
