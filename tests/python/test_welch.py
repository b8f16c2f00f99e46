"""The measured PSD: forcepsd.welch against scipy.signal.welch (and its
segment spectra for the max-hold), and Result.measured_psd of a run."""

import io

import numpy as np
import pytest
import scipy.signal

import forcepsd
from conftest import EXAMPLE_SETTINGS


def scipy_reference(x, dt, segment):
    """scipy's average and max-hold with the program's window, overlap and detrending."""
    options = dict(fs=1.0 / dt, window="hann", nperseg=segment, noverlap=segment // 2,
                   detrend="constant", scaling="density")
    freq, average = scipy.signal.welch(x, average="mean", **options)
    _, _, segments = scipy.signal.spectrogram(x, mode="psd", **options)
    return freq, average, segments.max(axis=1), segments.shape[1]


@pytest.mark.parametrize("n, dt, resolution", [
    (40000, 1e-3, 2.0),        # 500 samples, 2^2 5^3
    (12345, 1 / 2048, 8.0),    # 256, samples left after the last segment
    (30000, 1 / 1000, 2.77),   # nearest fast length 360 = 2^3 3^2 5
])
def test_welch_agrees_with_scipy(n, dt, resolution):
    rng = np.random.default_rng(n)
    t = np.arange(n) * dt
    x = rng.normal(0.0, 3.0, n) + 5.0 * np.sin(2 * np.pi * 61.7 * t) + 1.5
    ours = forcepsd.welch(x, dt, resolution)
    segment = ours["segment_length"]
    assert abs(ours["resolution"] - resolution) <= 0.06 * resolution
    assert ours["resolution"] == pytest.approx(1.0 / (segment * dt), rel=1e-15)
    freq, average, max_hold, segments = scipy_reference(x, dt, segment)
    assert ours["segments"] == segments
    np.testing.assert_allclose(ours["freq"], freq, rtol=1e-12)
    top = average.max()
    np.testing.assert_allclose(ours["average"], average, rtol=1e-9, atol=1e-12 * top)
    np.testing.assert_allclose(ours["max_hold"], max_hold, rtol=1e-9, atol=1e-12 * top)
    assert np.all(ours["max_hold"] >= ours["average"])


@pytest.mark.parametrize("signal, dt, resolution, words", [
    (np.zeros(1000), 1e-3, 1.0, "too fine"),         # 1000 samples: 1 segment
    (np.zeros(1000), 1e-3, 100.0, "too coarse"),     # 10 samples: 6 lines
    (np.zeros(1000), 1e-3, 0.0, "above 0"),
    (np.array([0.0, np.nan] * 500), 1e-3, 10.0, "not finite"),
])
def test_welch_refuses_what_it_cannot_estimate(signal, dt, resolution, words):
    with pytest.raises(ValueError, match=words):
        forcepsd.welch(signal, dt, resolution)


def test_a_run_returns_and_writes_the_measured_psd_of_its_history(history):
    time_s, force = history
    dt = time_s[1] - time_s[0]
    result = forcepsd.derive(force, dt, **{**EXAMPLE_SETTINGS, "trials": 5, "psd_resolution": 10.0})
    (measured,) = result.measured_psd
    # The run holds its history in single precision.
    alone = forcepsd.welch(force.astype(np.float32).astype(np.float64), dt, 10.0)
    for key in ("freq", "average", "max_hold"):
        np.testing.assert_array_equal(measured[key], alone[key])
    assert measured["segments"] == alone["segments"] == result.summary["measured_psd"]["histories"][0]["segments"]
    assert result.summary["settings"]["psd_resolution"] == 10.0
    assert result.summary["measured_psd"]["resolution"] == measured["resolution"]
    text = result.files["measured_psd.txt"].decode()
    header = text.splitlines()[0].split()
    assert header == ["#", "frequency_Hz", "average", "max_hold"]
    table = np.loadtxt(io.StringIO(text))
    np.testing.assert_allclose(table[:, 0], measured["freq"], rtol=1e-9)
    np.testing.assert_allclose(table[:, 1], measured["average"], rtol=1e-9)
    np.testing.assert_allclose(table[:, 2], measured["max_hold"], rtol=1e-9)


@pytest.mark.parametrize("resolution, words", [(0.1, "too fine"), (100.0, "too coarse"), (-1.0, "above 0")])
def test_a_run_refuses_a_resolution_its_record_or_band_cannot_give(history, resolution, words):
    time_s, force = history
    with pytest.raises(ValueError, match=f"psd_resolution.*{words}"):
        forcepsd.derive(force, time_s[1] - time_s[0], **{**EXAMPLE_SETTINGS, "psd_resolution": resolution})
