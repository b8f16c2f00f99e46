#!/usr/bin/env python3
"""Writes sweep_bursts.txt: the history of the slope-limited golden run.

1.5 s at 4000 samples/s: a sine sweep from 20 to 800 Hz with three bursts of
filtered noise.  A fixed seed keeps the file the same every time.
"""
import math
import random

SAMPLE_RATE = 4000.0
SECONDS = 1.5

rng = random.Random(2026)
n = int(SAMPLE_RATE * SECONDS)
lines = ["time (s)  force (N)"]
smooth = 0.0
phase = 0.0
for i in range(n):
    t = i / SAMPLE_RATE
    f = 20.0 * (800.0 / 20.0) ** (t / SECONDS)
    phase += 2.0 * math.pi * f / SAMPLE_RATE
    smooth = 0.5 * smooth + 0.5 * rng.gauss(0.0, 1.0)
    burst = 60.0 if any(abs(t - c) < 0.08 for c in (0.3, 0.8, 1.2)) else 0.0
    force = 30.0 * math.sin(phase) + burst * smooth
    lines.append(f"{t:.6f} {force:.5f}")
with open("sweep_bursts.txt", "w") as out:
    out.write("\n".join(lines) + "\n")
