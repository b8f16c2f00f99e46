"""The relative-displacement metric against independent references: the exact
response of the same history by FFT, the closed-form narrow-band damage of
white noise, and a Gaussian that must give itself back."""

from math import gamma, pi

import numpy as np
import pytest

import forcepsd

RELATIVE = "relative-displacement"


# ---- The filter against the exact response of the same history ------------------

def exact_response(y, dt, fn, q, images):
    """Response of the SDOF relative displacement (as pseudo-acceleration) to the
    samples y, by FFT with the exact H(f) = 1 / (1 - r^2 + 2 z r i), from rest
    (zero padding: the response has died out before it wraps round).

    images > 0: the input is the samples joined by straight lines, whose
    spectrum is the samples' times sinc^2(f dt) and repeats every 1/dt, so the
    sampled response is sum over k of H(f + k/dt) sinc^2((f + k/dt) dt).
    images = 0: the input is the band-limited signal through the samples."""
    z = 1.0 / (2.0 * q)
    m = 4 * y.size
    f = np.fft.rfftfreq(m, dt)
    gain = np.zeros(f.size, dtype=complex)
    for k in range(-images, images + 1):
        fk = f + k / dt
        r = fk / fn
        weight = np.sinc(fk * dt) ** 2 if images > 0 else 1.0
        gain += weight / (1 - r * r + 2j * z * r)
    return np.fft.irfft(np.fft.rfft(y, m) * gain, m)[:y.size]


def rainflow_damage(x, b):
    """Sum of count (range/2)^b over the rainflow cycles of x, by the three-point
    rule: reversals stacked, a range Y counted when the next range X >= Y (a half
    cycle if Y holds the first point), the residue counted as half cycles."""
    d = np.diff(x)
    turns = x[np.concatenate(([True], d[:-1] * d[1:] <= 0, [True]))]
    b = np.asarray(b, dtype=float)
    total = np.zeros(b.size)
    stack = []
    for point in turns:
        stack.append(point)
        while len(stack) >= 3:
            x_range, y_range = abs(stack[-1] - stack[-2]), abs(stack[-2] - stack[-3])
            if x_range < y_range:
                break
            if len(stack) == 3:
                total += 0.5 * (y_range / 2) ** b
                del stack[0]
            else:
                total += (y_range / 2) ** b
                del stack[-3:-1]
    for first, second in zip(stack[:-1], stack[1:]):
        total += 0.5 * (abs(second - first) / 2) ** b
    return total


RATE = 2000.0


@pytest.fixture(scope="module")
def base_input():
    """A Gaussian base input, white up to Nyquist, as the filter takes it (float)."""
    y = np.random.default_rng(3).standard_normal(2**16)
    return y.astype(np.float32).astype(float)


@pytest.mark.parametrize("fn", [4.0, 20.0, 60.0, 200.0])
def test_filter_is_the_exact_response_of_the_history_joined_by_straight_lines(base_input, fn):
    """The ramp-invariant filter is exact for a piecewise-linear input, up to a
    tenth of the sample rate: its rms within 1e-6 (the float rounding of the
    outputs), the rainflow damage of b 3 and 6 within 1 %."""
    dt, q = 1.0 / RATE, 10.0
    response = forcepsd.response_history(base_input, dt, fn, q, metric=RELATIVE)
    exact = exact_response(base_input, dt, fn, q, images=60)
    assert response.shape == base_input.shape
    assert np.std(response) == pytest.approx(np.std(exact), rel=1e-6)
    assert np.max(np.abs(response - exact)) < 1e-5 * np.std(exact)
    damage = forcepsd.damage_spectrum(base_input, dt, [fn], q, [3, 6], metric=RELATIVE)[0]
    np.testing.assert_allclose(damage, rainflow_damage(exact, [3, 6]), rtol=0.01)
    peak = forcepsd.extreme_response(base_input, dt, [fn], q, metric=RELATIVE)[0]
    assert peak == pytest.approx(np.max(np.abs(exact)), rel=1e-5)


@pytest.mark.parametrize("fn", [4.0, 20.0])
def test_filter_follows_the_band_limited_response_well_below_nyquist(base_input, fn):
    """Read as a band-limited signal the history responds 1 - (pi fn dt)^2 / 3
    lower at resonance, the straight lines' sinc^2: within 1e-3 to fn = rate/100."""
    dt, q = 1.0 / RATE, 10.0
    response = forcepsd.response_history(base_input, dt, fn, q, metric=RELATIVE)
    band_limited = exact_response(base_input, dt, fn, q, images=0)
    assert np.std(response) == pytest.approx(np.std(band_limited), rel=1e-3)


# ---- Expected damage of white noise in closed form ------------------------------------

@pytest.mark.parametrize("q", [10.0, 50.0])
def test_narrowband_damage_of_white_noise_is_the_closed_form(q):
    """White noise G (N^2/Hz) on a base: the relative displacement z has
    2 sigma_z^2 = Q G / (2 omega0^3) and zero up-crossings at fn, so the
    Rayleigh damage over T is fn T (Q G / (2 omega0^3))^(b/2) Gamma(1 + b/2),
    times omega0^(2b) as pseudo-acceleration.  The band (2 Hz to 20 kHz) leaves
    out a share of order (f1/fn + fn/f2) / Q of the moments: 0.34 % of the
    damage at most at Q 10, 0.07 % at Q 50.  (The transmitted force's is 1.5 to
    6 % above it at Q 10.)"""
    G, T = 0.04, 600.0
    b = np.array([3.0, 4.0, 6.0])
    fn = forcepsd.grid(2.0, 20000.0)
    damage = forcepsd.psd_damage([2.0, 20000.0], [G, G], fn, q, b, T, damage_model="narrowband",
                                 metric=RELATIVE)
    w = 2 * pi * fn[:, None]
    closed = fn[:, None] * T * (q * G / (2 * w**3)) ** (b / 2) * np.array([gamma(1 + x / 2) for x in b])
    closed *= w ** (2 * b)
    inside = (fn >= 200.0) & (fn <= 2000.0)
    np.testing.assert_allclose(damage[inside], closed[inside], rtol=0.005)


# ---- A Gaussian gives itself back ----------------------------------------------------

GAUSS_RATE = 10240.0


def gaussian_acceleration(seconds, level, band, seed):
    """Stationary Gaussian of one-sided PSD `level` over `band`: cosines at every
    multiple of 1/T with random phases."""
    n = int(seconds * GAUSS_RATE)
    df = GAUSS_RATE / n
    f = np.arange(n // 2 + 1) * df
    inside = (f >= band[0]) & (f <= band[1])
    phase = np.random.default_rng(seed).uniform(0.0, 2.0 * np.pi, f.size)
    spectrum = np.where(inside, n / 2.0 * np.sqrt(2.0 * level * df), 0.0) * np.exp(1j * phase)
    return np.fft.irfft(spectrum, n)


def test_a_flat_gaussian_gives_itself_back_under_relative_displacement_and_dirlik():
    """600 s of a flat 1 (m/s^2)^2/Hz from 20 to 500 Hz at Q 10, b 4: the envelope is
    the level itself; its rms response per fn is that of the PSD through the
    relative displacement's |H|^2, finely integrated."""
    accel = gaussian_acceleration(600.0, 1.0, (20.0, 500.0), seed=11)
    result = forcepsd.derive(accel, 1.0 / GAUSS_RATE, fmin=20, fmax=500, q=[10], b=[4], duration=600.0,
                             breakpoints=4, trials=300, refine=True, damage_model="dirlik",
                             metric=RELATIVE)
    level = result.breakpoints[:, 1]
    assert np.all((level >= 0.95) & (level <= 1.06)), level
    assert result.summary["settings"]["metric"] == RELATIVE

    f = np.exp(np.linspace(np.log(result.breakpoints[0, 0]), np.log(result.breakpoints[-1, 0]), 400001))
    psd = np.exp(np.interp(np.log(f), np.log(result.breakpoints[:, 0]), np.log(level)))
    for fn, vrs in zip(result.fn[::8], result.vrs[::8]):
        r = f / fn
        response = psd / ((1 - r * r) ** 2 + (r / 10.0) ** 2)
        assert vrs == pytest.approx(np.sqrt(np.trapz(response, f)), rel=2e-3), fn

    # The test's expected largest response (Davenport) from the moments the
    # search takes: the PSD and |H|^2 at the grid points, power laws between.
    grid = result.fn
    grid_psd = np.exp(np.interp(np.log(grid), np.log(result.breakpoints[:, 0]), np.log(level)))
    for j in range(0, grid.size, 8):
        r = grid / grid[j]
        response = grid_psd / ((1 - r * r) ** 2 + (r / 10.0) ** 2)
        m0, m2 = (power_law_moment(grid, response, p) for p in (0, 2))
        u = np.sqrt(2 * np.log(np.sqrt(m2 / m0) * 600.0))
        davenport = np.sqrt(m0) * (u + 0.5772 / u)
        assert result.extreme_response["test"][0, j] == pytest.approx(davenport, rel=1e-6), grid[j]


@pytest.mark.parametrize("q, b, seconds", [(50, 4, 600.0), (10, 8, 1800.0)])
def test_a_flat_gaussian_gives_itself_back_at_the_other_cases(q, b, seconds):
    """Q 50, b 4 and Q 10, b 8 under relative displacement and dirlik.  At b 8 the
    rainflow damage of 600 s scatters (0.85 to 1.06 of its expectation over the
    grid, seed 12), so that case takes 1800 s."""
    accel = gaussian_acceleration(seconds, 1.0, (20.0, 500.0), seed=11)
    result = forcepsd.derive(accel, 1.0 / GAUSS_RATE, fmin=20, fmax=500, q=[q], b=[b], duration=seconds,
                             breakpoints=4, trials=300, refine=True, damage_model="dirlik",
                             metric=RELATIVE)
    level = result.breakpoints[:, 1]
    assert np.all((level >= 0.95) & (level <= 1.06)), level


def power_law_moment(f, y, p):
    """Integral of f^p y over power laws between the points (f, y)."""
    w = f**p * y
    slope = np.log(w[1:] / w[:-1]) / np.log(f[1:] / f[:-1])
    return np.sum((w[1:] * f[1:] - w[:-1] * f[:-1]) / (slope + 1))
