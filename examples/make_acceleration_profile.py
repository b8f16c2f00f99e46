#!/usr/bin/env python3
"""Writes the two acceleration PSD tables of examples/acceleration_profile.toml.

transport.psd  a road transport measured every 1 Hz from 5 to 500 Hz, g^2/Hz:
               a floor falling from 0.02 g^2/Hz above 20 Hz, the suspension's
               hump at 3-15 Hz, and a 4 Hz-wide tyre line at 82 Hz.
flight.psd     a flight measured every 2 Hz from 10 to 2000 Hz, g^2/Hz: a flat
               0.002 g^2/Hz floor rolled off above 1000 Hz, with blade-passing
               lines 10 dB and 20 dB up at 120 and 240 Hz and a 6 Hz-wide
               structural mode at 680 Hz.
Both are linear between their points, as a Welch export is.
"""
import os

import numpy as np


def write(path, freq, psd, heading):
    with open(path, "w", encoding="utf-8") as out:
        out.write(f"# {heading}\n# Hz  g^2/Hz\n")
        for f, g in zip(freq, psd):
            out.write(f"{f:g} {g:.6e}\n")


def line(freq, centre, width, gain):
    return np.where(np.abs(freq - centre) <= width / 2, gain, 1.0)


here = os.path.dirname(os.path.abspath(__file__))
f = np.arange(5.0, 501.0)
transport = 0.02 * np.minimum(1.0, (20.0 / f) ** 1.5) * np.where((f >= 3) & (f <= 15), 3.0, 1.0) * line(f, 82, 4, 8.0)
write(os.path.join(here, "transport.psd"), f, transport, "road transport, 1 Hz apart, linear between points")
f = np.arange(10.0, 2001.0, 2.0)
flight = (0.002 * np.minimum(1.0, (1000.0 / f) ** 3) * line(f, 120, 2, 10.0) * line(f, 240, 2, 100.0)
          * line(f, 680, 6, 30.0))
write(os.path.join(here, "flight.psd"), f, flight, "flight, 2 Hz apart, linear between points")
