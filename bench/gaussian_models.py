"""The envelope of a Gaussian should be the Gaussian: the PSD derived from a
generated stationary Gaussian force of known PSD, under each damage model.

A force with a flat PSD of 1 N^2/Hz from 20 to 500 Hz (a sum of cosines at
every multiple of 1/T with random phases, fixed seed, 10,240 samples/s, 20 per cycle at 500 Hz) is
derived over its own duration with 4 breakpoints, 300 trials and a
refinement of 4000 evaluations, one Q and one b per run.  For each case the table gives the
optimum PSD over the true one at the breakpoints and the record, and the
input's rainflow damage over Dirlik's expected damage of the true PSD across
the grid (the scatter of the input itself).

    PYTHONPATH=python python3 bench/gaussian_models.py [seconds ...]

Default: 200 s for the three models, then 600 s for dirlik.
"""

import sys
import time

import numpy as np

import forcepsd

RATE = 10240.0
BAND = (20.0, 500.0)
LEVEL = 1.0
CASES = [(10, 4), (10, 8), (50, 4), (50, 8)]


def gaussian_force(seconds, seed=7):
    """Stationary Gaussian force of one-sided PSD LEVEL N^2/Hz over BAND."""
    n = int(seconds * RATE)
    df = RATE / n
    k = np.arange(n // 2 + 1)
    f = k * df
    inside = (f >= BAND[0]) & (f <= BAND[1])
    phase = np.random.default_rng(seed).uniform(0.0, 2.0 * np.pi, k.size)
    spectrum = np.where(inside, n / 2.0 * np.sqrt(2.0 * LEVEL * df), 0.0) * np.exp(1j * phase)
    return np.fft.irfft(spectrum, n)


def derive_case(force, seconds, q, b, model):
    start = time.perf_counter()
    result = forcepsd.derive(force, 1.0 / RATE, fmin=BAND[0], fmax=BAND[1], q=[q], b=[b],
                             duration=seconds, breakpoints=4, trials=300, refine=4000,
                             damage_model=model, threads=0)
    ratio = result.breakpoints[:, 1] / LEVEL
    return ratio, result.record, time.perf_counter() - start


def input_scatter(force, fn, q, b, seconds):
    """Input rainflow damage over Dirlik's expected damage of the true PSD."""
    measured = forcepsd.damage_spectrum(force, 1.0 / RATE, fn, q, [b])[:, 0]
    expected = forcepsd.psd_damage(list(BAND), [LEVEL, LEVEL], fn, q, [b], seconds,
                                   damage_model="dirlik")[:, 0]
    return measured / expected


def table(seconds, models):
    force = gaussian_force(seconds)
    print(f"\n{seconds:g} s Gaussian force, flat {LEVEL:g} N^2/Hz {BAND[0]:g}-{BAND[1]:g} Hz, "
          f"rms {force.std():.3f} N (expected {np.sqrt(LEVEL * (BAND[1] - BAND[0])):.3f})")
    fn = forcepsd.grid(BAND[0], BAND[1], 1.0 / RATE)
    print(f"{'case':<12} {'input rainflow / expected':>26} | {'model':<10} "
          f"{'optimum / true PSD at the 4 breakpoints':<44} {'record':>7} {'time':>6}")
    for q, b in CASES:
        scatter = input_scatter(force, fn, q, b, seconds)
        label = f"Q {q}, b {b}"
        spread = f"{scatter.min():.2f} - {scatter.max():.2f}"
        for model in models:
            ratio, record, took = derive_case(force, seconds, q, b, model)
            at = " ".join(f"{r:.3f}" for r in ratio)
            print(f"{label:<12} {spread:>26} | {model:<10} {at:<44} {record:7.3f} {took:5.1f}s")
            sys.stdout.flush()
            label, spread = "", ""


def main():
    lengths = [float(a) for a in sys.argv[1:]]
    if lengths:
        for seconds in lengths:
            table(seconds, ["counts", "dirlik", "narrowband"])
        return
    table(200.0, ["counts", "dirlik", "narrowband"])
    table(600.0, ["dirlik"])


if __name__ == "__main__":
    main()
