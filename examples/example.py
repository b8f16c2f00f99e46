"""The bundled example from Python: damage spectra, a derived PSD and a plot.

Reads examples/force_history.txt, computes its damage spectrum for Q = 10
and 25, derives the breakpoint PSD that envelops them (with the refinement)
and draws the input and envelope damage into a PNG:

    PYTHONPATH=python python3 examples/example.py [picture.png]

(default picture: example-python.png in the working directory).
"""

import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import forcepsd  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FMIN, FMAX = 10.0, 500.0
Q = [10, 25]
B = [4, 6.4]
DURATION = 2.0   # s of test


def main(argv):
    picture = argv[1] if len(argv) > 1 else "example-python.png"
    t, force = np.loadtxt(os.path.join(HERE, "force_history.txt"), delimiter=",", skiprows=1, unpack=True)
    dt = t[1] - t[0]

    fn = forcepsd.grid(FMIN, FMAX, dt)
    input_damage = {q: forcepsd.damage_spectrum(force, dt, fn, q, B) for q in Q}   # (len(fn), len(B))

    result = forcepsd.derive(force, time=t, fmin=FMIN, fmax=FMAX, q=Q, b=B, duration=DURATION,
                             trials=200, refine=500)

    figure, axes = plt.subplots(1, len(Q) + 1, figsize=(5 * (len(Q) + 1), 4.2), constrained_layout=True)
    psd_axes = axes[0]
    psd_axes.loglog(result.breakpoints[:, 0], result.breakpoints[:, 1], "o-", color="C3")
    psd_axes.set_title(f"Force PSD, {result.force_rms:.3g} N rms")
    psd_axes.set_xlabel("frequency (Hz)")
    psd_axes.set_ylabel("PSD (N$^2$/Hz)")
    for i, q in enumerate(Q):
        ax = axes[i + 1]
        for l, b in enumerate(B):
            ax.loglog(fn, input_damage[q][:, l], color=f"C{l}", label=f"input, b = {b:g}")
            ax.loglog(result.fn, result.envelope_damage[i, l], "--", color=f"C{l}",
                      label=f"envelope ({DURATION:g} s), b = {b:g}")
        ax.set_title(f"Damage spectrum, Q = {q:g}")
        ax.set_xlabel("natural frequency (Hz)")
        ax.set_ylabel("damage (N$^b$)")
        ax.legend(fontsize="small")
    for ax in axes:
        ax.grid(True, which="both", alpha=0.3)
    figure.savefig(picture, dpi=100)
    plt.close(figure)

    print("breakpoints (Hz, N^2/Hz):")
    for f, value in result.breakpoints:
        print(f"  {f:10.4g}  {value:12.5g}")
    print(f"record {result.record:.4g} (envelope / input damage at worst), force rms {result.force_rms:.4g} N")
    print(f"wrote {picture}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
