"""A history's figures in summary.json against numpy and scipy.stats, the
scale keyword, and the warning of a sound file read without a scale."""

import warnings
import wave

import numpy as np
import pytest
import scipy.stats

import forcepsd
from conftest import EXAMPLE_SETTINGS

SETTINGS = dict(EXAMPLE_SETTINGS, q=[10], b=[4], trials=20)
DT = 1.0 / 2048


@pytest.fixture(scope="module")
def laplace_force():
    """Laplace noise on a preload: kurtosis 6, far from a normal's 3."""
    return 5.0 + np.random.default_rng(7).laplace(scale=20.0, size=8000)


def test_figures_are_those_of_numpy_and_scipy(laplace_force):
    got = forcepsd.derive(laplace_force, DT, **SETTINGS).summary["input"]
    x = laplace_force.astype(np.float32).astype(np.float64)  # the samples as the analysis takes them
    rms = np.sqrt(np.mean(x * x))
    assert got["scale"] == 1.0
    assert got["peak"] == np.max(np.abs(x))
    assert got["rms"] == pytest.approx(rms, rel=1e-12)
    assert got["crest_factor"] == pytest.approx(np.max(np.abs(x)) / rms, rel=1e-12)
    assert got["kurtosis"] == pytest.approx(scipy.stats.kurtosis(x, fisher=False), rel=1e-10)
    assert 5.0 < got["kurtosis"] < 7.0


def test_scale_multiplies_the_samples_and_the_psd_by_its_square(laplace_force):
    plain = forcepsd.derive(laplace_force, DT, **SETTINGS).summary
    scaled = forcepsd.derive(laplace_force, DT, scale=1000, **SETTINGS).summary
    assert scaled["input"]["scale"] == 1000.0
    assert scaled["input"]["rms"] == pytest.approx(1000 * plain["input"]["rms"], rel=1e-6)
    assert scaled["input"]["kurtosis"] == pytest.approx(plain["input"]["kurtosis"], rel=1e-6)
    f_plain, psd_plain = np.array(plain["breakpoints"]).T
    f_scaled, psd_scaled = np.array(scaled["breakpoints"]).T
    np.testing.assert_array_equal(f_scaled, f_plain)
    np.testing.assert_allclose(psd_scaled, 1e6 * psd_plain, rtol=1e-5)


def test_a_bad_scale_is_refused(laplace_force):
    with pytest.raises(ValueError, match="scale"):
        forcepsd.derive(laplace_force, DT, scale=-2, **SETTINGS)


def write_wav(path, force, full_scale):
    """16-bit mono WAV of force / full_scale at 2048 samples/s."""
    samples = np.round(np.clip(force / full_scale, -1, 1) * 32767).astype("<i2")
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(2048)
        out.writeframes(samples.tobytes())


def full_scale_warnings(**keywords):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = forcepsd.derive(**keywords, **SETTINGS)
        except ValueError as error:
            if "this build reads none" in str(error):
                pytest.skip("this build reads no sound file")
            raise
    return result, [str(w.message) for w in caught if "full scale" in str(w.message)]


def test_a_sound_file_without_a_scale_warns_once(laplace_force, tmp_path):
    path = tmp_path / "take.wav"
    write_wav(path, laplace_force, 200.0)
    plain, said = full_scale_warnings(file=str(path))
    assert len(said) == 1 and "take.wav: full scale was taken as 1" in said[0]
    scaled, said = full_scale_warnings(file=str(path), scale=200.0)
    assert said == []
    assert scaled.summary["input"]["peak"] == pytest.approx(200.0 * plain.summary["input"]["peak"], rel=1e-12)
