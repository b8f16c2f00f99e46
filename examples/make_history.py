#!/usr/bin/env python3
"""Writes the example force histories (fixed seeds: the same files every time).

force_history.txt: 2 s at 2000 samples/s, band-limited random force whose
level rises halfway through, plus a 60 Hz tone.

rough_road_history.txt (the second event of examples/mission.txt): 1.5 s at
4000 samples/s, a lightly damped random resonance near 150 Hz, a 25 Hz tone,
and a decaying 90 Hz shock at 0.6 s.

    python3 make_history.py            # both files
    python3 make_history.py --first    # force_history.txt only
    python3 make_history.py --second   # rough_road_history.txt only
"""
import math
import random
import sys


def write_lines(name, lines):
    with open(name, "w") as f:
        f.write("\n".join(lines) + "\n")


def first_history():
    sample_rate = 2000.0
    seconds = 2.0
    rng = random.Random(12345)
    n = int(sample_rate * seconds)
    lines = ["Time (sec), Force (N)"]
    smooth = 0.0
    for i in range(n):
        t = i / sample_rate
        level = 40.0 if t < 1.0 else 90.0
        smooth = 0.6 * smooth + 0.4 * rng.gauss(0.0, 1.0)   # gentle low-pass
        force = level * smooth + 25.0 * math.sin(2.0 * math.pi * 60.0 * t)
        lines.append(f"{t:.6f}, {force:.5f}")
    write_lines("force_history.txt", lines)


def second_history():
    sample_rate = 4000.0
    seconds = 1.5
    rng = random.Random(2468)
    n = int(sample_rate * seconds)
    # Random force through a resonator of 150 Hz and damping 0.05:
    # y[i] = 2 r cos(w) y[i-1] - r^2 y[i-2] + e[i],  r = exp(-0.05 w), w = 2 pi 150 / fs
    w = 2.0 * math.pi * 150.0 / sample_rate
    r = math.exp(-0.05 * w)
    y1 = y2 = 0.0
    lines = ["Time (sec), Force (N)"]
    for i in range(n):
        t = i / sample_rate
        y = 2.0 * r * math.cos(w) * y1 - r * r * y2 + rng.gauss(0.0, 1.0)
        y2, y1 = y1, y
        shock = 0.0
        if t >= 0.6:
            shock = 120.0 * math.exp(-(t - 0.6) / 0.02) * math.sin(2.0 * math.pi * 90.0 * (t - 0.6))
        force = 6.0 * y + 30.0 * math.sin(2.0 * math.pi * 25.0 * t) + shock
        lines.append(f"{t:.6f}, {force:.5f}")
    write_lines("rough_road_history.txt", lines)


if __name__ == "__main__":
    args = sys.argv[1:]
    if not args or "--first" in args:
        first_history()
    if not args or "--second" in args:
        second_history()
