#!/usr/bin/env python3
"""The record (worst envelope / input damage ratio) and the wall time of a
derived PSD at 12, 24 and 40 breakpoints, side by side: the example history
(Q 10 and 25, b 4 and 6.4, 2 s) and the spiky acceleration life profile of
examples/acceleration_profile.toml (two measured spectra with narrow lines),
each with 1,000 trials and the default refinement.

    PYTHONPATH=python /usr/bin/python3 bench/breakpoint_records.py
"""
import os
import sys
import time

import numpy as np

import forcepsd

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "examples")


def example():
    data = np.loadtxt(os.path.join(EXAMPLES, "force_history.txt"), delimiter=",", skiprows=1)
    return dict(force=data[:, 1], dt=data[1, 0] - data[0, 0], fmin=10, fmax=500, q=[10, 25], b=[4, 6.4],
                duration=2.0)


def spiky_profile():
    def table(name):
        return np.loadtxt(os.path.join(EXAMPLES, name)).tolist()
    events = [{"kind": "psd", "table": table("transport.psd"), "interpolation": "linear", "duration": 3600,
               "repeats": 20},
              {"kind": "psd", "table": table("flight.psd"), "interpolation": "linear", "duration": 3600,
               "repeats": 10}]
    return dict(events=events, units="g", metric="relative-displacement", damage_model="dirlik", fmin=10,
                fmax=1000, q=[10, 50], b=[4, 8], duration=3600.0)


def main():
    print(f"{'case':<20} {'breakpoints':>11} {'record':>12} {'ratio to 12':>12} {'wall s':>8}")
    for name, settings in (("example", example()), ("spiky life profile", spiky_profile())):
        first = None
        for count in (12, 24, 40):
            start = time.perf_counter()
            result = forcepsd.derive(**settings, breakpoints=count, trials=1000, refine=True)
            wall = time.perf_counter() - start
            first = first or result.record
            print(f"{name:<20} {count:>11} {result.record:>12.6g} {result.record / first:>12.3f} {wall:>8.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
