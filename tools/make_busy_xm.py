#!/usr/bin/env python3
"""Writes a busy 32-channel XM for the render benchmark: every channel plays,
most rows strike notes, and the instruments are long 16-bit samples (about
3 MB of sample data), so the card's voices and its sample memory both carry
a load that the real modules of the cache do not reach.

Everything is made here, with the standard library only; the output is the
same on every run.

    python3 tools/make_busy_xm.py OUTPUT [CHANNELS]
"""

import math
import os
import struct
import sys

sys.dont_write_bytecode = True  # no cache folder next to the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_demo import Noise  # noqa: E402  the demo's noise: the same on every run

ROWS = 64
SPEED = 4
BPM = 140
PATTERNS = 8
ORDERS = [0, 1, 2, 3, 1, 4, 5, 6, 2, 7, 3, 5, 0, 6, 4, 7] * 2
RATE = 8363 * 2  # frames per second of a sample at its base note


def clip16(values):
    return [max(-32768, min(32767, int(round(v)))) for v in values]


def tone(seconds, partials, decay, seed):
    """A decaying sum of partials with a little noise at the attack."""
    noise = Noise(seed)
    out = []
    count = int(RATE * seconds)
    for i in range(count):
        t = i / RATE
        v = sum(a * math.sin(2 * math.pi * 262 * k * t) for k, a in partials)
        v += 0.2 * noise.next() * math.exp(-t * 30)
        out.append(20000 * v * math.exp(-t * decay))
    return clip16(out)


def pad(seconds, seed):
    """A slowly beating pair of saws, for a long loop."""
    out = []
    count = int(RATE * seconds)
    for i in range(count):
        t = i / RATE
        a = (262 * t) % 1.0
        b = (263.5 * t) % 1.0
        out.append(9000 * (2 * a - 1 + 2 * b - 1))
    return clip16(out)


# (name, frames, loop kind (0 none, 1 forward, 2 ping-pong), volume)
def instruments():
    made = []
    for n in range(16):
        seconds = 1.5 + 0.45 * n
        if n % 4 == 3:
            data = pad(seconds, n)
            loop = 1 + (n // 4) % 2
        else:
            partials = [(1 + k * (1 + n % 3), 0.6 / (k + 1)) for k in range(3)]
            data = tone(seconds, partials, 1.5 + n % 5, 100 + n)
            loop = 0
        made.append((f"busy {n + 1}", data, loop, 48 + n))
    return made


def xm_header(channels, instrument_count):
    out = bytearray(b"Extended Module: ")
    out += b"orlo busy".ljust(20, b"\0")
    out += b"\x1a"
    out += b"make_busy_xm".ljust(20, b"\0")
    out += struct.pack("<H", 0x0104)
    out += struct.pack("<IHHHHHHHH", 276, len(ORDERS), 0, channels, PATTERNS, instrument_count, 1, SPEED, BPM)
    out += bytes(ORDERS).ljust(256, b"\0")
    return out


def pattern(number, channels, instrument_count):
    noise = Noise(7 + number)
    data = bytearray()
    for row in range(ROWS):
        for ch in range(channels):
            # Most channels strike every second or fourth row; the others
            # change volume or slide in between.
            every = 2 if ch % 3 else 4
            if (row + ch) % every == 0:
                note = 25 + (ch * 5 + row * 7 + number * 3) % 48
                instrument = 1 + (ch + number + row // 16) % instrument_count
                volume = 0x10 + 0x20 + int(16 * (1 + noise.next()))  # set volume 32..64
                data += bytes([note, instrument, min(volume, 0x50), 0, 0])
            elif row % 2:
                data += bytes([0x80 | 0x08 | 0x10, 0x04, 0x12])  # vibrato
            else:
                data += bytes([0x80 | 0x04, 0x62])  # volume slide down
    return struct.pack("<IBHH", 9, 0, ROWS, len(data)) + data


def instrument_bytes(name, data, loop, volume):
    out = bytearray(struct.pack("<I", 263))
    out += name.encode("ascii").ljust(22, b"\0")
    out += struct.pack("<BH", 0, 1)
    out += struct.pack("<I", 40)
    out += bytes(96)  # every key plays the one sample
    # Volume envelope: a short attack and a long fall, sustained at point 1.
    envelope = [(0, 64), (8, 56), (200, 20), (400, 0)]
    for x, y in envelope:
        out += struct.pack("<HH", x, y)
    out += bytes(48 - 4 * len(envelope))
    out += bytes(48)  # no panning envelope
    out += struct.pack("<BBBBBBBBBBB", len(envelope), 0, 1, 0, 0, 0, 0, 0, 1 | 2, 0, 0)
    out += struct.pack("<BBBH", 0, 0, 0, 512)  # vibrato rate, fade-out
    out += bytes(22)
    frames = len(data)
    loop_start, loop_length = (frames // 4, frames - frames // 4) if loop else (0, 0)
    out += struct.pack("<III", 2 * frames, 2 * loop_start, 2 * loop_length)
    out += struct.pack("<BbBBbB", volume, 0, loop | 0x10, 128, 12, 0)
    out += name.encode("ascii").ljust(22, b"\0")
    previous = 0
    deltas = bytearray()
    for v in data:
        deltas += struct.pack("<h", ((v - previous + 32768) & 0xFFFF) - 32768)
        previous = v
    return out + deltas


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    channels = int(sys.argv[2]) if len(sys.argv) > 2 else 32
    if not 2 <= channels <= 32 or channels % 2:
        print("make_busy_xm: CHANNELS must be even, 2 to 32", file=sys.stderr)
        sys.exit(2)
    made = instruments()
    out = xm_header(channels, len(made))
    for number in range(PATTERNS):
        out += pattern(number, channels, len(made))
    for name, data, loop, volume in made:
        out += instrument_bytes(name, data, loop, volume)
    with open(sys.argv[1], "wb") as f:
        f.write(out)
    seconds = len(ORDERS) * ROWS * SPEED * 2.5 / BPM
    print(f"wrote {sys.argv[1]}: {len(out)} bytes, {channels} channels, about {seconds:.0f} seconds")


if __name__ == "__main__":
    main()
