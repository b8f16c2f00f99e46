#!/usr/bin/env python3
"""Writes examples/force_history.txt: a short nonstationary force history.

2 s at 2000 samples/s: band-limited random force whose level rises halfway
through, plus a 60 Hz tone.  A fixed seed keeps the file the same every time.
"""
import math
import random

SAMPLE_RATE = 2000.0
SECONDS = 2.0

rng = random.Random(12345)
n = int(SAMPLE_RATE * SECONDS)
lines = ["Time (sec), Force (N)"]
smooth = 0.0
for i in range(n):
    t = i / SAMPLE_RATE
    level = 40.0 if t < 1.0 else 90.0
    smooth = 0.6 * smooth + 0.4 * rng.gauss(0.0, 1.0)   # gentle low-pass
    force = level * smooth + 25.0 * math.sin(2.0 * math.pi * 60.0 * t)
    lines.append(f"{t:.6f}, {force:.5f}")
with open("force_history.txt", "w") as f:
    f.write("\n".join(lines) + "\n")
