#!/bin/sh
# Compares ORLO's renders, in the default and in the enhanced mode, and
# xmp's with openmpt123's, by the correlation of their loudness envelopes
# (RMS level in dB of 50 ms frames). Not a test: it prints a table.
#
#   bench/enhanced_compare.sh [MODULE...]            the fetched XM files and
#                                                    the ironseed MODs
#   bench/enhanced_compare.sh --formats [MODULE...]  the modules of
#                                   tools/fetch-modules.sh --formats (S3M, IT)
#
# bench/format_compare.sh is the second form. Named MODULEs replace the
# fetched ones; any format openmpt123 reads will do.
#
# Needs openmpt123 (apt-get install -y openmpt123) and python3; xmp, when
# installed, makes a third column (XMP=0 leaves it out). Uses
# build/apps/orlo-render (BUILD=DIR picks another build folder). JOBS
# (default 4) modules render at a time, in a temporary folder (TMPDIR) that
# holds a module's WAV files only until its envelopes are taken.
set -eu
# The players run with their defaults: no configuration file of the user's.
export XDG_CONFIG_HOME=/nonexistent
root="$(cd "$(dirname "$0")/.." && pwd)"
me=$(basename "$0" .sh)
render="${BUILD:-$root/build}/apps/orlo-render"

formats=
case "${1:-}" in
    --formats) formats=1; shift ;;
    -h|--help) sed -n '2,18s/^# \{0,1\}//p' "$0"; exit 0 ;;
    --) shift ;;
    -*) echo "$me: $1: unknown option (--formats, or none)" >&2; exit 2 ;;
esac

[ -x "$render" ] || { echo "$me: $render: not built" >&2; exit 2; }
command -v openmpt123 >/dev/null || { echo "$me: openmpt123 is missing (apt-get install -y openmpt123)" >&2; exit 2; }
xmp=
if [ "${XMP:-1}" != 0 ] && command -v xmp >/dev/null; then xmp=xmp; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/$me.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# One folder per module, numbered in the table's order, naming its source.
if [ $# -gt 0 ]; then
    for module in "$@"; do printf '%s\n' "$module"; done
elif [ -n "$formats" ]; then
    cache="$("$root/tools/fetch-modules.sh" --formats)"
    find "$cache" -type f \( -iname '*.mod' -o -iname '*.xm' -o -iname '*.s3m' -o -iname '*.it' \) | sort
else
    cache="$("$root/tools/fetch-modules.sh")"
    { find "$cache" -type f -iname '*.xm'; find "$cache/ironseed-data" -type f -iname '*.mod'; } | sort
fi >"$work/modules"
n=0
while IFS= read -r module; do
    n=$((n + 1))
    mkdir "$work/$n"
    printf '%s\n' "$module" >"$work/$n/source"
done <"$work/modules"
[ "$n" -gt 0 ] || { echo "$me: no modules to compare" >&2; exit 1; }

# The loudness envelopes and their comparison; the jobs and the table share it.
cat >"$work/envelope.py" <<'PY'
import audioop, json, math, os, statistics, sys, wave

FINE_MS = 1        # alignment resolution
COARSE = 5         # the alignment's first pass: every 5th offset and level
FRAME_MS = 50      # loudness frames
PER_FRAME = FRAME_MS // FINE_MS
FLOOR_DB = -60.0
# Every render starts where the song does (ORLO's with --trim-start); the
# search only covers the players' own lead-in. A wide search is fooled by
# songs whose loudness repeats every few bars or beats.
MAX_LEAD = 50 // FINE_MS
ALIGN_FRAMES = 30000 // FINE_MS
RENDERS = ("default", "enhanced", "xmp")

def powers(path):
    """Mean square of each 1 ms piece, over both channels, full scale 1. Not
    of the mono mix: songs that play a voice in opposite phase on the two
    sides (surround) cancel out in it. A piece holds 44 or 45 frames at
    44,100 Hz, so that the pieces keep time with the song."""
    try:
        w = wave.open(path, "rb")
    except (OSError, EOFError, wave.Error):
        return None
    with w:
        width, channels, rate = w.getsampwidth(), w.getnchannels(), w.getframerate()
        # A block of 100 ms is a whole number of frames at any common rate.
        block, pieces = rate // 10, 100 // FINE_MS
        bounds = [round(i * block / pieces) * width for i in range(pieces + 1)]
        scale = float(1 << (8 * width - 1))
        out = []
        while True:
            data = w.readframes(block)
            if len(data) < block * width * channels:
                break
            sides = [audioop.tomono(data, width, 1, 0), audioop.tomono(data, width, 0, 1)] if channels == 2 else [data]
            for begin, end in zip(bounds, bounds[1:]):
                out.append(sum(audioop.rms(side[begin:end], width) ** 2 for side in sides) / len(sides) / (scale * scale))
        return out

def decibels(p):
    return max(FLOOR_DB, 10 * math.log10(p)) if p > 0 else FLOOR_DB

def correlation(a, b):
    n = min(len(a), len(b))
    if n < 20:
        return float("nan")
    a, b = a[:n], b[:n]
    ma, mb = sum(a) / n, sum(b) / n
    sab = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    saa = sum((x - ma) ** 2 for x in a)
    sbb = sum((y - mb) ** 2 for y in b)
    return sab / math.sqrt(saa * sbb) if saa > 0 and sbb > 0 else float("nan")

def sliding(p):
    """The loudness of the 50 ms from each 1 ms piece on, for the alignment.
    The level of one short piece swings with the phase of the bass within
    it: correlated piece by piece, the best offset is noise."""
    total = [0.0]
    for v in p:
        total.append(total[-1] + v)
    return [decibels((total[i + PER_FRAME] - total[i]) / PER_FRAME) for i in range(len(p) - PER_FRAME + 1)]

def loudness(p, start):
    return [decibels(sum(p[i:i + PER_FRAME]) / PER_FRAME) for i in range(start, len(p) - PER_FRAME + 1, PER_FRAME)]

def shifted(a, b, k):
    """The parts of a and b that line up when a[i + k] goes with b[i]."""
    return (a[k:k + len(b)], b) if k >= 0 else (a[:len(b) + k], b[-k:])

def best_lag(a, b, low, high):
    """The offset k in low..high that best lines a[i + k] up with b[i]: on
    every 5th level, first every 5th offset, then those around the best."""
    def score(k):
        x, y = shifted(a, b, k)
        c = correlation(x[::COARSE], y[::COARSE])
        return c if c == c else -2.0
    lag = max(range(low, high + 1, COARSE), key=score)
    return max(range(max(low, lag - COARSE + 1), min(high, lag + COARSE - 1) + 1), key=score)

def compare(ours, theirs):
    """Our render's offset, within the lead-in, found to 1 ms on the first
    30 s of sliding levels, then followed window by window (10 s each,
    within 0.25 s of the last), since ORLO's tick is a whole number of timer
    interrupts and its tempo runs a little fast. Returns the correlation of
    the aligned 50 ms loudness envelopes over the length both have, and the
    mean level difference (dB, ours minus theirs) where both sound."""
    if not ours or not theirs:
        return float("nan"), float("nan")
    a = sliding(ours)
    b = sliding(theirs)
    lag = best_lag(a, b[:ALIGN_FRAMES], -MAX_LEAD, MAX_LEAD)
    window = 10000 // FINE_MS
    slack = 250 // FINE_MS
    x, y = [], []
    for start in range(0, len(b) - window // 2, window):
        piece = b[start:start + window]
        if start:
            lag = best_lag(a, piece, start + lag - slack, start + lag + slack) - start
        # Where ours starts late, their first pieces have no partner; a
        # render that ends first is compared over the length it has.
        skip = max(0, -(start + lag))
        frames = (min(len(piece), len(ours) - start - lag) - skip) // PER_FRAME
        if frames <= 0:
            break
        begin = start + skip
        x += loudness(ours[begin + lag:begin + lag + frames * PER_FRAME], 0)
        y += loudness(theirs[begin:begin + frames * PER_FRAME], 0)
    pairs = [(u, v) for u, v in zip(x, y) if u > FLOOR_DB + 20 and v > FLOOR_DB + 20]
    diff = sum(u - v for u, v in pairs) / len(pairs) if pairs else float("nan")
    return correlation(x, y), diff

def text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""

def failure(d, label, wav, folder, name, fallback=""):
    """Why a player gave no audio to compare, or None: its last message (or
    the fallback), without the command's and the module's names that lead
    it."""
    status = text(os.path.join(d, label + ".rc")).strip()
    if not status:
        return None if label != "openmpt123" else "not run"
    lines = [l.strip() for l in text(os.path.join(d, label + ".err")).replace(folder + "/", "").splitlines() if l.strip()]
    # orlo-render says so when the --seconds bound ends a run; that is not a fault.
    lines = [l for l in lines if "--seconds limit" not in l]
    reason = lines[-1] if lines else fallback
    for lead in ("orlo-render: ", "openmpt123: ", "xmp: ", name + ": "):
        if reason.startswith(lead):
            reason = reason[len(lead):]
    if status == "124":
        return "no end within the time bound"
    if status in ("153", "25"):
        return "output over the size bound"
    if status != "0":
        return "%s (exit %s)" % (reason or "failed", status)
    # xmp and openmpt123 end with status 0 and an empty WAV file on a file
    # they cannot read.
    if not powers(wav):
        return (reason or "no audio") + " (no audio)"
    return None

def row(d):
    folder = os.path.join(d, "in")
    source = text(os.path.join(d, "source")).rstrip("\n")
    name = os.path.basename(source.rstrip("/"))
    info = {}
    errors = []
    for line in text(os.path.join(d, "info")).splitlines():
        key, _, value = line.partition(":")
        info[key.rstrip(". ")] = value.strip()
        if line.startswith("error"):
            errors.append(line.replace("'%s'" % os.path.join(folder, name), name))
    kind = info.get("Type", "").split(" ")[0].upper() or os.path.splitext(name)[1][1:].upper()
    notes = []
    if not os.path.isfile(os.path.join(folder, name)):
        notes.append("cannot be read: " + (text(os.path.join(d, "copy.err")).strip() or "no such file"))
    reference = os.path.join(folder, name + ".wav")
    why = failure(d, "openmpt123", reference, folder, name, errors[-1] if errors else "")
    theirs = None if why else powers(reference)
    if why and not notes:
        notes.append("openmpt123: " + why)
    result = {"name": name, "format": kind, "channels": info.get("Channels", ""),
              "seconds": len(theirs) * FINE_MS / 1000 if theirs else None}
    failed = {}
    for label in RENDERS:
        wav = os.path.join(d, label + ".wav")
        why = failure(d, label, wav, folder, name)
        if why:
            failed.setdefault(why, []).append(label)
        result[label] = compare(powers(wav), theirs) if theirs and not why else (float("nan"), float("nan"))
    for why, labels in failed.items():
        ours = [l for l in labels if l != "xmp"]
        if ours:
            notes.append("orlo-render%s: %s" % ("" if len(ours) == 2 else " " + ours[0], why))
        if "xmp" in labels:
            notes.append("xmp: " + why)
    result["notes"] = notes
    with open(os.path.join(d, "row.json"), "w") as f:
        json.dump(result, f)

def table(work, count, header):
    rows = []
    for number in range(1, count + 1):
        try:
            with open(os.path.join(work, str(number), "row.json")) as f:
                rows.append(json.load(f))
        except (OSError, ValueError):
            source = text(os.path.join(work, str(number), "source")).rstrip("\n")
            rows.append({"name": os.path.basename(source.rstrip("/")), "format": "", "channels": "", "seconds": None,
                         "default": [math.nan] * 2, "enhanced": [math.nan] * 2, "xmp": [math.nan] * 2,
                         "notes": ["the comparison itself failed"]})
    print(header)
    print()
    print("Loudness-envelope correlation with openmpt123 (50 ms RMS in dB), and the")
    print("mean level difference in dB (the player minus openmpt123):")
    print()
    print("| module | format | ch. | length s | default corr | default dB | enhanced corr | enhanced dB | xmp corr | xmp dB | note |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    fmt = lambda v, f: "-" if v is None or v != v else f % v
    for r in rows:
        cells = [r["name"].replace("|", "\\|"), r["format"], r["channels"], fmt(r["seconds"], "%.0f")]
        for label in RENDERS:
            cells += [fmt(r[label][0], "%.3f"), fmt(r[label][1], "%+.1f")]
        cells.append("; ".join(r["notes"]).replace("|", "\\|"))
        print("| " + " | ".join(cells) + " |")
    def column(label, i):
        return [r[label][i] for r in rows if r[label][i] == r[label][i]]
    for title, pick in (("median", statistics.median), ("mean", statistics.fmean)):
        cells = [title, "", "", ""]
        for label in RENDERS:
            for i, f in ((0, "%.3f"), (1, "%+.1f")):
                values = column(label, i)
                cells.append(fmt(pick(values), f) if values else "-")
        print("| " + " | ".join(cells) + " | |")
    print()
    print("Compared (of %d): %s." % (len(rows), ", ".join(
        "%s %d" % (label, len(column(label, 0))) for label in RENDERS)))
    print("At 0.9 or above: %s." % ", ".join(
        "%s %d" % (label, sum(1 for v in column(label, 0) if v >= 0.9)) for label in RENDERS))

if sys.argv[1] == "row":
    row(sys.argv[2])
else:
    table(sys.argv[2], int(sys.argv[3]), sys.argv[4])
PY

# One module per job: openmpt123 first, whose length bounds the others'
# renders, then ORLO in both modes and xmp, the envelopes, and the WAV
# files go. openmpt123 writes FILE.wav next to its input, so every player
# reads a copy, under the module's own name so that messages name it.
export render work xmp
seq 1 "$n" | xargs -P"${JOBS:-4}" -n1 sh -c '
    d="$work/$1"
    in="$d/in"
    mkdir "$in"
    src=$(cat "$d/source")
    name=$(basename "$src")
    module="$in/$name"
    # Each player: its exit status and messages kept, its WAV file at most
    # the bound in length (ulimit -f counts 512-byte blocks in sh), its time
    # at most 10 minutes.
    run() {
        label=$1; shift
        ( ulimit -f "$blocks"; exec timeout 600 "$@" ) >/dev/null 2>"$d/$label.err" </dev/null
        echo $? >"$d/$label.rc"
    }
    if [ ! -e "$src" ]; then
        echo "no such file" >"$d/copy.err"
    elif [ ! -f "$src" ]; then
        echo "not a file" >"$d/copy.err"
    elif cp -- "$src" "$module" 2>"$d/copy.err"; then
        openmpt123 --info "$module" >"$d/info" 2>&1 || true
        # The length of the song as openmpt123 finds it, and 16 s for the load.
        seconds=$(sed -n "s/^Duration\.*: *//p" "$d/info" |
            awk -F: "{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + \$i; print int(s) + 16 }")
        [ -n "$seconds" ] && [ "$seconds" -le 900 ] || seconds=900
        blocks=$(( (seconds + 30) * 345 ))
        run openmpt123 openmpt123 -q --render --force --output-type wav --samplerate 44100 --channels 2 \
            --no-float --dither 0 --filter 2 --repeat 0 "$module"
        run default "$render" --trim-start --seconds "$seconds" --wav "$d/default.wav" "$module"
        run enhanced "$render" --enhanced --trim-start --seconds "$seconds" --wav "$d/enhanced.wav" "$module"
        if [ -n "$xmp" ]; then
            run xmp xmp --norc --nocmd -q -d wav -f 44100 -b 16 -i linear -o "$d/xmp.wav" "$module"
        fi
    fi
    python3 -W ignore::DeprecationWarning "$work/envelope.py" row "$d" 2>"$d/python.err" ||
        echo "$0: $name: the comparison failed: $(tail -n1 "$d/python.err")" >&2
    rm -f "$d"/*.wav "$in"/*.wav
' "$me"

header="$(date -u '+%F %H:%M UTC'); orlo-render: $render ($(git -C "$root" describe --always --dirty 2>/dev/null || echo "no git"))
$(openmpt123 --version 2>/dev/null | head -n1 | sed "s/ (.*//")${xmp:+; $(xmp --version 2>/dev/null | head -n1)}
$n modules; renders 44,100 Hz 16-bit stereo, linear interpolation; openmpt123 --repeat 0 --filter 2${xmp:+; xmp -i linear}
orlo-render --trim-start; its --seconds (from power on): openmpt123's length + 16 s (at most 900)"
python3 -W ignore::DeprecationWarning "$work/envelope.py" table "$work" "$n" "$header"
