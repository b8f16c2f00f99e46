"""The drive signal: synthesized.wav against the derived PSD (scipy's Welch
and WAV reader as the references), its seed, and --verify on the bundled
example and on a flat Gaussian."""

import io
import time

import numpy as np
import pytest
import scipy.io.wavfile
import scipy.signal

import forcepsd
from conftest import EXAMPLE_SETTINGS


def loglog(freq, psd, f):
    """The breakpoint PSD at f: power laws between breakpoints, 0 outside."""
    out = np.zeros_like(f)
    inside = (f >= freq[0]) & (f <= freq[-1])
    out[inside] = np.exp(np.interp(np.log(f[inside]), np.log(freq), np.log(psd)))
    return out


@pytest.fixture(scope="module")
def example_run(history):
    time_s, force = history
    return forcepsd.derive(force, time_s[1] - time_s[0],
                           **{**EXAMPLE_SETTINGS, "trials": 30, "duration": 120.0, "synthesize": True,
                              "verify": True})


def test_the_wav_holds_a_history_of_the_derived_psd(example_run):
    summary = example_run.summary["synthesis"]
    rate, samples = scipy.io.wavfile.read(io.BytesIO(example_run.files["synthesized.wav"]))
    # The input's 2000 samples/s, above 2.56 x 500 Hz.
    assert samples.dtype == np.float32 and rate == summary["sample_rate"] == 2000
    assert len(samples) == summary["samples"] == 120 * rate
    assert np.max(np.abs(samples)) == pytest.approx(1.0, abs=1e-7)
    x = samples.astype(np.float64) * summary["scale"]
    # The same history as Result.synthesize gives, through float.
    again, dt = example_run.synthesize()
    assert dt == 1.0 / rate
    np.testing.assert_array_equal(samples, (again / summary["scale"]).astype(np.float32))

    breakpoints = example_run.breakpoints
    psd_rms = np.sqrt(np.trapz(loglog(breakpoints[:, 0], breakpoints[:, 1], np.linspace(10, 500, 200001)),
                               np.linspace(10, 500, 200001)))
    assert np.sqrt(np.mean(x ** 2)) == pytest.approx(psd_rms, rel=0.01)
    assert summary["psd_rms"] == pytest.approx(psd_rms, rel=1e-4)

    # Welch's estimate scatters about the PSD as a chi-square of 2 S (1 + 2/36)^-1
    # degrees of freedom, S segments of 1 s.
    freq, estimate = scipy.signal.welch(x, fs=rate, window="hann", nperseg=int(rate), noverlap=int(rate) // 2)
    segments = (len(x) - rate // 2) // (rate // 2)
    relative_sd = np.sqrt((1 + 2 / 36) / segments)
    band = (freq > breakpoints[0, 0] + 2) & (freq < breakpoints[-1, 0] - 2)
    ratio = estimate[band] / loglog(breakpoints[:, 0], breakpoints[:, 1], freq[band])
    assert abs(ratio.mean() - 1) < 4 * relative_sd / np.sqrt(band.sum() / 2)
    assert ratio.std() < 1.2 * relative_sd
    assert np.all(np.abs(ratio - 1) < 5 * relative_sd)


def test_the_same_seed_gives_the_same_bytes(history):
    time_s, force = history
    settings = {**EXAMPLE_SETTINGS, "trials": 5, "synthesize": True, "synthesis_seconds": 3.0,
                "synthesis_rate": 2000}
    runs = []
    for seed in (7, 7, 8):
        runs.append(forcepsd.derive(force, time_s[1] - time_s[0], **settings, seed=seed))
        time.sleep(1.1)  # nothing of the time of writing may reach the file
    wav = [run.files["synthesized.wav"] for run in runs]
    assert wav[0] == wav[1] and wav[0] != wav[2]
    assert runs[0].summary["synthesis"]["seed"] == 7 and runs[0].summary["synthesis"]["samples"] == 6000


def test_verify_writes_its_files_and_ratios_on_the_example(example_run):
    cases = example_run.summary["synthesis"]["verify"]
    assert [(c["q"], c["b"]) for c in cases] == [(10, 4), (10, 6.4), (25, 4), (25, 6.4)]
    for c in cases:
        name = "verify_damage_Q%s_b%s.txt" % (f"{c['q']:g}", f"{c['b']:g}".replace(".", "p"))
        table = np.loadtxt(io.StringIO(example_run.files[name].decode()))
        np.testing.assert_allclose(table[:, 0], example_run.fn, rtol=1e-7)
        positive = table[:, 2] > 0
        np.testing.assert_allclose(table[positive, 3], table[positive, 1] / table[positive, 2], rtol=1e-6)
        k = np.argmin(np.where(positive, table[:, 3], np.inf))
        assert c["min_damage_ratio"] == pytest.approx(table[k, 3], rel=1e-6)
        assert c["min_damage_ratio_fn"] == pytest.approx(table[k, 0], rel=1e-6)
        assert c["min_damage_ratio"] > 0


def test_verify_on_a_flat_gaussian_lies_within_the_inputs_own_scatter():
    """600 s of band-limited white noise: the input's rainflow damage scatters
    about Dirlik's expected damage of its PSD; the drive signal of the PSD
    derived under dirlik, counted by the same rainflow, scatters as much."""
    rate, seconds, sigma = 2000.0, 600.0, 10.0
    rng = np.random.default_rng(600)
    white = rng.normal(0.0, sigma, int(rate * seconds))
    # Flat from 5 to 400 Hz at 2 sigma^2 dt (one-sided); the grid stays
    # below 100 Hz, 20 samples a cycle and more.
    sos = scipy.signal.butter(8, [5, 400], btype="bandpass", fs=rate, output="sos")
    force = scipy.signal.sosfiltfilt(sos, white)
    settings = dict(fmin=10, fmax=100, q=10, b=4, duration=seconds, trials=300, breakpoints=4,
                    damage_model="dirlik", synthesize=True, verify=True, threads=2)
    result = forcepsd.derive(force, 1.0 / rate, **settings)
    level = 2 * sigma ** 2 / rate
    expected = forcepsd.psd_damage([5.0, 400.0], [level, level], result.fn, 10, 4, seconds,
                                   damage_model="dirlik")[:, 0]
    own = result.input_damage[0, 0] / expected
    verify = result.summary["synthesis"]["verify"][0]["min_damage_ratio"]
    print(f"input rainflow / Dirlik expected: {own.min():.3f} to {own.max():.3f}; "
          f"smallest verify ratio {verify:.3f}")
    assert own.min() > 0.7 and own.max() < 1.3
    assert own.min() / own.max() <= verify <= own.max() / own.min() * result.record
