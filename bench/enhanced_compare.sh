#!/bin/sh
# Compares ORLO's renders of the fetched Extended Modules, in the default
# and in the enhanced mode, with openmpt123's, by the correlation of their
# loudness envelopes (RMS level in dB of 50 ms frames). Not a test: it
# prints a table.
#
#   bench/enhanced_compare.sh [MODULE.xm...]
#
# Needs openmpt123 (apt-get install -y openmpt123), python3 and the modules
# of tools/fetch-modules.sh. Uses build/apps/orlo-render (BUILD=DIR picks
# another build folder). Renders go to a temporary folder, removed at the end.
set -eu
# The players run with their defaults: no configuration file of the user's.
export XDG_CONFIG_HOME=/nonexistent
root="$(cd "$(dirname "$0")/.." && pwd)"
render="${BUILD:-$root/build}/apps/orlo-render"
[ -x "$render" ] || { echo "enhanced_compare: $render: not built" >&2; exit 2; }
command -v openmpt123 >/dev/null || { echo "enhanced_compare: openmpt123 is missing" >&2; exit 2; }
if [ $# -eq 0 ]; then
    cache="$("$root/tools/fetch-modules.sh")"
    set -- $(find "$cache" -type f -iname '*.xm' | sort)
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/enhanced-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

jobs=${JOBS:-4}
n=0
for module in "$@"; do
    n=$((n + 1))
    echo "$n $module"
done >"$work/list"

# One module per line: the three renders, side by side in its own folder.
# openmpt123 writes FILE.wav next to its input, so it reads a copy.
export render work
xargs -P"$jobs" -L1 sh -c '
    d="$work/$0"
    mkdir -p "$d"
    cp "$1" "$d/m.xm"
    "$render" --wav "$d/default.wav" "$d/m.xm" >/dev/null 2>&1 || true
    "$render" --enhanced --wav "$d/enhanced.wav" "$d/m.xm" >/dev/null 2>&1 || true
    openmpt123 -q --render --force --output-type wav --samplerate 44100 --channels 2 \
        --no-float --dither 0 --filter 2 --repeat 0 "$d/m.xm" >/dev/null 2>&1 || true
' <"$work/list"

echo "orlo-render: $render; $(openmpt123 --version 2>/dev/null | head -n1)"
echo "$(wc -l <"$work/list") modules; renders 44,100 Hz 16-bit stereo; openmpt123 --repeat 0 --filter 2"
echo
python3 -W ignore::DeprecationWarning - "$work" <<'PY'
import audioop, math, os, sys, wave

work = sys.argv[1]
FINE_MS = 5        # alignment resolution
FRAME_MS = 50      # loudness frames
PER_FRAME = FRAME_MS // FINE_MS
FLOOR_DB = -60.0
MAX_LAG = 3000 // FINE_MS   # ORLO's render starts after the samples are uploaded
ALIGN_FRAMES = 30000 // FINE_MS

def powers(path):
    """Mean square of each 5 ms piece, mono, full scale 1."""
    try:
        w = wave.open(path, "rb")
    except (OSError, EOFError, wave.Error):
        return None
    with w:
        width, channels, rate = w.getsampwidth(), w.getnchannels(), w.getframerate()
        step = rate * FINE_MS // 1000
        scale = float(1 << (8 * width - 1))
        out = []
        while True:
            data = w.readframes(step)
            if len(data) < step * width * channels:
                break
            if channels == 2:
                data = audioop.tomono(data, width, 0.5, 0.5)
            out.append((audioop.rms(data, width) / scale) ** 2)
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

def loudness(p, start):
    return [decibels(sum(p[i:i + PER_FRAME]) / PER_FRAME) for i in range(start, len(p) - PER_FRAME + 1, PER_FRAME)]

def best_lag(a, b, low, high):
    best, lag = -2.0, low
    for k in range(max(0, low), high + 1):
        c = correlation(a[k:k + len(b)], b)
        if c == c and c > best:
            best, lag = c, k
    return lag

def compare(ours, theirs):
    """Our render's start found to 5 ms on the first 30 s of levels, then
    followed window by window (10 s each, within 0.25 s of the last), since
    ORLO's tick is a whole number of timer interrupts and its tempo runs a
    little fast. Returns the correlation of the aligned 50 ms loudness
    envelopes over the length both have, and the mean level difference (dB,
    ours minus theirs) where both sound."""
    if not ours or not theirs:
        return float("nan"), float("nan")
    a = [decibels(p) for p in ours]
    b = [decibels(p) for p in theirs]
    lag = best_lag(a, b[:ALIGN_FRAMES], 0, MAX_LAG)
    window = 10000 // FINE_MS
    slack = 250 // FINE_MS
    x, y = [], []
    for start in range(0, len(b) - window // 2, window):
        piece = b[start:start + window]
        lag = best_lag(a, piece, start + lag - slack if start else lag, start + lag + slack if start else lag) - start
        frames = len(piece) // PER_FRAME
        if start + lag + frames * PER_FRAME > len(ours):
            break
        x += loudness(ours[start + lag:start + lag + frames * PER_FRAME], 0)
        y += loudness(theirs[start:start + frames * PER_FRAME], 0)
    pairs = [(u, v) for u, v in zip(x, y) if u > FLOOR_DB + 20 and v > FLOOR_DB + 20]
    diff = sum(u - v for u, v in pairs) / len(pairs) if pairs else float("nan")
    return correlation(x, y), diff

rows = []
with open(os.path.join(work, "list")) as listing:
    for line in listing:
        number, module = line.split(" ", 1)
        d = os.path.join(work, number)
        ref = powers(os.path.join(d, "m.xm.wav"))
        before = compare(powers(os.path.join(d, "default.wav")), ref)
        after = compare(powers(os.path.join(d, "enhanced.wav")), ref)
        seconds = len(ref) * FINE_MS / 1000 if ref else 0
        rows.append((os.path.basename(module.strip()), seconds, before, after))

print("Loudness-envelope correlation with openmpt123 (50 ms RMS in dB), and the")
print("mean level difference in dB (ORLO minus openmpt123):")
print()
print("| module | length s | default corr | default dB | enhanced corr | enhanced dB |")
print("|---|---:|---:|---:|---:|---:|")
fmt = lambda v, f: "-" if v != v else f % v
for name, seconds, b, a in rows:
    print("| %s | %.0f | %s | %s | %s | %s |" % (name, seconds, fmt(b[0], "%.3f"), fmt(b[1], "%+.1f"),
                                              fmt(a[0], "%.3f"), fmt(a[1], "%+.1f")))
def mean(values):
    values = [v for v in values if v == v]
    return sum(values) / len(values) if values else float("nan")
print("| mean | | %.3f | | %.3f | |" % (mean(r[2][0] for r in rows), mean(r[3][0] for r in rows)))
print()
print("At 0.9 or above: default %d of %d, enhanced %d of %d." % (
    sum(1 for r in rows if r[2][0] >= 0.9), len(rows), sum(1 for r in rows if r[3][0] >= 0.9), len(rows)))
PY
