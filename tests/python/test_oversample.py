"""Oversampling against the exact response of a band-limited history, and the
warnings of a grid past the data's Nyquist frequency or above a tenth of the
sample rate.

The reference is independent of the program's filter and resampler: a
band-limited Gaussian built in the frequency domain (periodic, so its FFT is
exact), its transmitted force H(f) X(f), H = (1 + 2 z r i) / (1 - r^2 + 2 z r i)
(src/kernels/transmissibility.h), r = f / fn, evaluated by the inverse FFT
at the instants the oversampled filter runs on, and counted by the literal
rainflow rule (tests/oracles/rainflow_oracle.py).  Counting the same instants
leaves out the peaks' tops between samples, which no filter can restore; what
is compared is the filter's answer to a band-limited history.
"""

import os
import sys

import numpy as np
import pytest

import forcepsd

from conftest import SOURCE_DIR

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "oracles"))
import rainflow_oracle  # noqa: E402

FS = 10240.0          # samples/s
SAMPLES = 1 << 16     # 6.4 s
BAND = 0.4            # of the sample rate: an anti-aliased measurement's band
Q = 10.0


def band_limited_gaussian(seed):
    """Flat spectrum up to BAND * FS, random phases, unit rms."""
    rng = np.random.default_rng(seed)
    f = np.fft.rfftfreq(SAMPLES, 1.0 / FS)
    spectrum = np.where((f > 0) & (f < BAND * FS), 1.0, 0.0) * np.exp(2j * np.pi * rng.random(f.size))
    x = np.fft.irfft(spectrum, SAMPLES)
    return x / x.std()


def exact_response(x, fn, factor):
    """Transmitted force of the SDOF system fn, Q at factor times the rate of x."""
    X = np.fft.rfft(x)
    r = np.fft.rfftfreq(x.size, 1.0 / FS) / fn
    z = 1.0 / (2.0 * Q)
    H = (1 + 2j * z * r) / (1 - r * r + 2j * z * r)
    fine = np.zeros(x.size * factor // 2 + 1, dtype=complex)
    fine[:X.size] = X * H
    return np.fft.irfft(fine, x.size * factor) * factor


def test_oversampled_damage_matches_the_exact_response_up_to_three_tenths_of_the_rate():
    x = band_limited_gaussian(7)
    fn = np.array([0.05, 0.1, 0.2, 0.3]) * FS
    b = [4.0, 8.0]
    as_read = forcepsd.damage_spectrum(x, 1.0 / FS, fn, Q, b)
    oversampled = forcepsd.damage_spectrum(x, 1.0 / FS, fn, Q, b, oversample=4)
    for k, natural in enumerate(fn):
        exact = rainflow_oracle.damage(exact_response(x, natural, 4), b)
        np.testing.assert_allclose(oversampled[k], exact, rtol=0.01,
                                   err_msg=f"fn = {natural} Hz, oversample 4")
    # As read, the same history is under-counted well beyond that above a tenth
    # of the rate (the exact response at the history's own instants).
    exact_as_read = rainflow_oracle.damage(exact_response(x, fn[3], 1), b)
    assert np.all(as_read[3] < 0.9 * exact_as_read)


def test_the_default_is_the_history_as_read_and_the_tenth_of_the_rate_is_warned_once():
    x = band_limited_gaussian(3)[:8192]
    settings = dict(fmin=200, fmax=3000, q=[10], b=[4, 8], trials=20, breakpoints=5, duration=1.0)
    with pytest.warns(UserWarning) as caught:
        default = forcepsd.derive(x, 1.0 / FS, **settings)
    explicit = forcepsd.derive(x, 1.0 / FS, oversample=1, **settings)
    np.testing.assert_array_equal(default.input_damage, explicit.input_damage)
    np.testing.assert_array_equal(default.breakpoints, explicit.breakpoints)
    tenth = [w for w in default.warnings if "a tenth of the sample rate" in w]
    assert len(tenth) == 1 and "(1024 Hz)" in tenth[0] and "3000 Hz" in tenth[0]
    assert sum("a tenth of the sample rate" in str(w.message) for w in caught) == 1
    assert default.summary["settings"]["oversample"] == 1

    resampled = forcepsd.derive(x, 1.0 / FS, oversample=4, **settings)
    assert not any("a tenth of the sample rate" in w for w in resampled.warnings)
    assert resampled.summary["settings"]["oversample"] == 4
    # Above a tenth of the rate the resampled history does more damage.
    top = resampled.fn > 0.2 * FS
    assert np.all(resampled.input_damage[0, :, top] > default.input_damage[0, :, top])


def test_a_psd_past_the_datas_nyquist_frequency_ends_at_the_grids_last_point():
    x = band_limited_gaussian(5)[:8192]
    with pytest.warns(UserWarning):
        result = forcepsd.derive(x, 1.0 / FS, fmin=100, fmax=20000, q=[10], b=[4], trials=20,
                                 breakpoints=5, duration=1.0)
    assert result.fn[-2] <= FS / 2 < result.fn[-1] < 20000
    assert result.breakpoints[-1, 0] == result.fn[-1]
    nyquist = [w for w in result.warnings if "Nyquist" in w]
    assert len(nyquist) == 1 and "5120 Hz" in nyquist[0] and "\n" not in nyquist[0]


@pytest.mark.parametrize("value", [0, 17, 2.5, True])
def test_oversample_outside_1_to_16_or_not_whole_is_refused(value):
    x = band_limited_gaussian(1)[:1024]
    with pytest.raises(ValueError, match="oversample"):
        forcepsd.damage_spectrum(x, 1.0 / FS, [100.0], Q, 4, oversample=value)
    with pytest.raises(ValueError, match="oversample"):
        forcepsd.derive(x, 1.0 / FS, fmin=10, fmax=100, q=10, b=4, duration=1, oversample=value)
