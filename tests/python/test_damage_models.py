"""The envelope of a Gaussian is the Gaussian under the expected-damage model."""

import numpy as np
import pytest

import forcepsd

RATE = 10240.0          # 20 samples per cycle at 500 Hz: the rainflow peaks are not clipped


def gaussian_force(seconds, level, band, seed):
    """Stationary Gaussian force of one-sided PSD `level` N^2/Hz over `band`: cosines at
    every multiple of 1/T with random phases."""
    n = int(seconds * RATE)
    df = RATE / n
    f = np.arange(n // 2 + 1) * df
    inside = (f >= band[0]) & (f <= band[1])
    phase = np.random.default_rng(seed).uniform(0.0, 2.0 * np.pi, f.size)
    spectrum = np.where(inside, n / 2.0 * np.sqrt(2.0 * level * df), 0.0) * np.exp(1j * phase)
    return np.fft.irfft(spectrum, n)


@pytest.fixture(scope="module")
def gaussian():
    return gaussian_force(600.0, 1.0, (20.0, 500.0), seed=7)


def derive(force, q, b, model):
    result = forcepsd.derive(force, 1.0 / RATE, fmin=20, fmax=500, q=[q], b=[b], duration=600.0,
                             breakpoints=4, trials=300, refine=True, damage_model=model)
    return result.breakpoints[:, 1]


def test_dirlik_derives_the_true_psd_where_the_counted_population_runs_hot(gaussian):
    """Q 50, b 4: the counted population leaves out the rare large cycles, and the
    PSD scaled up to make up for them comes out hot; the expected damage does not."""
    expected = derive(gaussian, 50, 4, "dirlik")
    assert np.all((expected >= 0.95) & (expected <= 1.06)), expected
    counted = derive(gaussian, 50, 4, "counts")
    assert np.max(counted) > 1.06, counted
