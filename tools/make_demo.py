#!/usr/bin/env python3
"""Writes demo/demo.mod: a short original 4-channel tune for ORLO.

Everything is made here: the instruments are synthesised (8-bit signed),
the tune is composed below, and the file is written in the 31-sample
"M.K." layout. Standard library only; the output is the same on every run.

    python3 tools/make_demo.py [OUTPUT]
"""

import math
import os
import struct
import sys

ROWS = 64
CHANNELS = 4

# Amiga periods of notes 12 (C-1) to 95 (B-7).
PERIODS = [
    3424, 3232, 3050, 2880, 2714, 2562, 2418, 2282, 2154, 2034, 1922, 1814,
    1712, 1616, 1525, 1440, 1357, 1281, 1209, 1141, 1077, 1017, 961, 907,
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
    107, 101, 95, 90, 85, 80, 76, 71, 67, 64, 60, 57,
    54, 51, 48, 45, 43, 40, 38, 36, 34, 32, 30, 29,
]

SEMITONES = {"C": 0, "C#": 1, "D": 2, "D#": 3, "E": 4, "F": 5, "F#": 6,
             "G": 7, "G#": 8, "A": 9, "A#": 10, "B": 11}

# Rate at which a sample plays at note 48 (period 428), in frames a second.
C_RATE = 3546895 / 428


def note(name):
    """'A4' -> 57: 12 x octave + semitone, C of octave 4 being note 48."""
    return 12 * int(name[-1]) + SEMITONES[name[:-1]]


# ------------------------------------------------------------ instruments

class Noise:
    """A small linear congruential generator: the same noise on every run."""

    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return (self.state >> 8) / float(1 << 22) - 1.0


def clip(values):
    return [max(-128, min(127, int(round(v)))) for v in values]


def pulse_lead():
    # One cycle of 32 frames, a quarter of it high: a nasal square lead.
    return clip([90 if i < 8 else -90 for i in range(32)]) * 2


def triangle_bass():
    cycle = []
    for i in range(32):
        phase = i / 32
        cycle.append(110 * (4 * phase - 1 if phase < 0.5 else 3 - 4 * phase))
    return clip(cycle)


def saw_pad():
    # A saw softened by averaging it with a copy half a cycle on.
    saw = [2 * (i / 32) - 1 for i in range(32)]
    return clip([60 * (saw[i] + 0.5 * saw[(i + 16) % 32]) for i in range(32)])


def kick():
    out, phase = [], 0.0
    length = int(C_RATE * 0.28)
    for i in range(length):
        t = i / C_RATE
        freq = 45 + 110 * math.exp(-t * 28)
        phase += 2 * math.pi * freq / C_RATE
        out.append(127 * math.sin(phase) * math.exp(-t * 11))
    return clip(out)


def snare():
    noise = Noise(1993)
    out = []
    length = int(C_RATE * 0.22)
    for i in range(length):
        t = i / C_RATE
        tone = math.sin(2 * math.pi * 185 * t) * math.exp(-t * 40)
        out.append(100 * (0.75 * noise.next() * math.exp(-t * 16) + 0.5 * tone))
    return clip(out)


def hat():
    noise = Noise(4711)
    out, previous = [], 0.0
    length = int(C_RATE * 0.07)
    for i in range(length):
        t = i / C_RATE
        value = noise.next()
        # The difference of successive noise values keeps the highs only.
        out.append(90 * (value - previous) * math.exp(-t * 60))
        previous = value
    return clip(out)


LEAD, BASS, KICK, SNARE, HAT, PAD = 1, 2, 3, 4, 5, 6

# (name, data, volume, looped)
INSTRUMENTS = {
    LEAD: ("pulse lead", pulse_lead(), 40, True),
    BASS: ("triangle bass", triangle_bass(), 58, True),
    KICK: ("kick", kick(), 64, False),
    SNARE: ("snare", snare(), 48, False),
    HAT: ("hat", hat(), 30, False),
    PAD: ("saw pad", saw_pad(), 26, True),
}

# ------------------------------------------------------------ the tune

ARPEGGIO, PORTAMENTO, VIBRATO, VOLUME_SLIDE = 0x0, 0x3, 0x4, 0xA
PATTERN_BREAK, SET_VOLUME, SET_SPEED = 0xD, 0xC, 0xF

MINOR, MAJOR = 0x37, 0x47


class Pattern:
    def __init__(self):
        # (note or None, instrument, effect, parameter) per row and channel
        self.cells = [[(None, 0, 0, 0) for _ in range(CHANNELS)] for _ in range(ROWS)]

    def put(self, row, channel, name=None, instrument=0, effect=0, parameter=0):
        self.cells[row][channel] = (note(name) if name else None, instrument, effect, parameter)

    def effect(self, row, channel, effect, parameter):
        n, i, _, _ = self.cells[row][channel]
        self.cells[row][channel] = (n, i, effect, parameter)


def chords(p, channel, progression, first_row=0, fade=True):
    """Arpeggiated pad chords, 16 rows each, thinned out at the end."""
    for k, (root, kind) in enumerate(progression):
        start = first_row + 16 * k
        p.put(start, channel, root, PAD, ARPEGGIO, kind)
        for row in range(start + 1, start + 12):
            p.effect(row, channel, ARPEGGIO, kind)
        if fade:
            for row in range(start + 12, start + 16):
                p.effect(row, channel, VOLUME_SLIDE, 0x02)


def bass(p, channel, roots, step=2, first_row=0):
    """Eighth-note bass: root, root, octave, root, fifth, root, octave, fifth."""
    figure = [0, 0, 12, 0, 7, 0, 12, 7]
    for k, root in enumerate(roots):
        base = note(root)
        for j in range(16 // step):
            row = first_row + 16 * k + j * step
            p.cells[row][channel] = (base + figure[j % len(figure)], BASS, 0, 0)


def drums(p, channel, half_time=False, first_row=0, last_row=ROWS):
    for row in range(first_row, last_row):
        beat = row % 16
        if beat == 0 or (not half_time and beat in (8, 10)):
            p.put(row, channel, "C4", KICK)
        elif beat == 8 and half_time:
            p.put(row, channel, "C4", SNARE)
        elif not half_time and beat in (4, 12):
            p.put(row, channel, "C4", SNARE)


def hats(p, channel, first_row=0, last_row=ROWS, every=2):
    for row in range(first_row, last_row, every):
        loud = row % 4 == 0
        p.put(row, channel, "C5", HAT, SET_VOLUME, 0x22 if loud else 0x12)


def melody(p, channel, notes):
    """notes: (row, name, effect, parameter) with effect rows following."""
    for entry in notes:
        row, name = entry[0], entry[1]
        if name:
            p.put(row, channel, name, LEAD)
        if len(entry) > 2:
            p.effect(row, channel, entry[2], entry[3])


def sustain(p, channel, first_row, last_row, effect, parameter):
    for row in range(first_row, last_row):
        p.effect(row, channel, effect, parameter)


A_MINOR = [("A3", MINOR), ("F3", MAJOR), ("C4", MAJOR), ("G3", MAJOR)]
BASS_A = ["A2", "F2", "C2", "G2"]


def intro():
    p = Pattern()
    p.put(0, 0, None, 0, SET_SPEED, 6)
    chords(p, 3, A_MINOR)
    hats(p, 2, 0, 32, every=4)
    drums(p, 2, first_row=32)
    bass(p, 1, BASS_A[2:], first_row=32)
    melody(p, 0, [(56, "E4"), (60, "G4")])
    sustain(p, 0, 61, 64, VOLUME_SLIDE, 0x01)
    return p


def verse():
    p = Pattern()
    chords(p, 3, A_MINOR)
    bass(p, 1, BASS_A)
    drums(p, 2)
    melody(p, 0, [(0, "A4"), (4, "C5"), (8, "E5"), (12, "D5"), (14, "C5"),
                  (16, "A4"), (20, "F4"), (24, "A4"), (28, "C5"),
                  (32, "G4"), (36, "E4"), (40, "G4"), (44, "C5"), (46, "D5"),
                  (48, "B4"), (56, "D5"), (60, "G4")])
    sustain(p, 0, 50, 56, VIBRATO, 0x46)
    sustain(p, 0, 62, 64, VOLUME_SLIDE, 0x04)
    return p


def chorus():
    p = Pattern()
    bass(p, 1, BASS_A)
    drums(p, 2)
    hats(p, 3)
    melody(p, 0, [(0, "E5"), (8, "A5"), (12, "G5"),
                  (16, "F5"), (20, "E5"), (24, "C5"), (28, "A4"),
                  (32, "E5"), (40, "G5"), (44, "E5"),
                  (48, "D5"), (52, "B4"), (56, "D5"), (60, "G5")])
    sustain(p, 0, 2, 8, VIBRATO, 0x34)
    sustain(p, 0, 34, 40, VIBRATO, 0x35)
    # A glide from B4 up to D5 instead of a fresh strike.
    p.put(56, 0, "D5", 0, PORTAMENTO, 0x08)
    sustain(p, 0, 57, 58, PORTAMENTO, 0x00)
    sustain(p, 0, 61, 64, VOLUME_SLIDE, 0x03)
    return p


def bridge():
    p = Pattern()
    chords(p, 3, [("D4", MINOR), ("A3", MINOR), ("F3", MAJOR), ("E3", MAJOR)], fade=False)
    bass(p, 1, ["D2", "A2", "F2", "E2"], step=4)
    drums(p, 2, half_time=True)
    melody(p, 0, [(0, "D5"), (16, "C5"), (24, "E5"), (32, "A4"), (48, "G#4")])
    sustain(p, 0, 8, 16, VOLUME_SLIDE, 0x02)
    sustain(p, 0, 28, 32, VOLUME_SLIDE, 0x03)
    sustain(p, 0, 34, 44, VIBRATO, 0x44)
    sustain(p, 0, 44, 48, VOLUME_SLIDE, 0x02)
    sustain(p, 0, 50, 60, VIBRATO, 0x56)
    sustain(p, 0, 60, 64, VOLUME_SLIDE, 0x01)
    return p


def ending():
    p = Pattern()
    p.put(0, 0, "A4", LEAD, VIBRATO, 0x34)
    p.put(0, 1, "A2", BASS)
    p.put(0, 2, "C4", KICK)
    p.put(0, 3, "A3", PAD, ARPEGGIO, MINOR)
    sustain(p, 3, 1, 8, ARPEGGIO, MINOR)
    sustain(p, 0, 1, 8, VIBRATO, 0x00)
    for channel in (0, 1, 3):
        sustain(p, channel, 8, 32, VOLUME_SLIDE, 0x02)
    p.put(16, 2, "C4", HAT, SET_VOLUME, 0x10)
    p.effect(31, 2, PATTERN_BREAK, 0x00)
    return p


PATTERNS = [intro(), verse(), chorus(), bridge(), ending()]
ORDERS = [0, 1, 2, 1, 3, 2, 4]

# ------------------------------------------------------------ file

def cell_bytes(cell):
    name, instrument, effect, parameter = cell
    period = 0 if name is None else PERIODS[name - 12]
    return bytes([
        (instrument & 0xF0) | (period >> 8),
        period & 0xFF,
        ((instrument & 0x0F) << 4) | effect,
        parameter,
    ])


def module_bytes():
    out = bytearray(b"orlo demo".ljust(20, b"\0"))
    for number in range(1, 32):
        if number not in INSTRUMENTS:
            out += bytes(30)
            continue
        name, data, volume, looped = INSTRUMENTS[number]
        words = len(data) // 2
        loop_start, loop_words = (0, words) if looped else (0, 1)
        out += name.encode("ascii").ljust(22, b"\0")
        out += struct.pack(">HBBHH", words, 0, volume, loop_start, loop_words)
    out += bytes([len(ORDERS), 127])
    out += bytes(ORDERS).ljust(128, b"\0")
    out += b"M.K."
    for pattern in PATTERNS:
        for row in pattern.cells:
            for cell in row:
                out += cell_bytes(cell)
    for number in range(1, 32):
        if number in INSTRUMENTS:
            data = INSTRUMENTS[number][1]
            out += bytes(v & 0xFF for v in data[: len(data) // 2 * 2])
    return bytes(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "demo", "demo.mod")
    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
    data = module_bytes()
    with open(target, "wb") as f:
        f.write(data)
    seconds = sum(32 if o == 4 else ROWS for o in ORDERS) * 6 * 2.5 / 125
    print(f"wrote {os.path.normpath(target)}: {len(data)} bytes, about {seconds:.0f} seconds")


if __name__ == "__main__":
    main()
