"""The single steps against closed forms and an independent evaluation."""

import numpy as np
import pytest

import forcepsd


def transmissibility(f, fn, q):
    z = 1.0 / (2.0 * q)
    r = f / fn
    return np.sqrt((1 + (2 * z * r) ** 2) / ((1 - r**2) ** 2 + (2 * z * r) ** 2))


def test_grid_has_24_points_per_octave_and_stops_above_nyquist():
    fn = forcepsd.grid(10, 500)
    np.testing.assert_allclose(fn[1:-1] / fn[:-2], 2 ** (1 / 24), rtol=1e-12)
    assert fn[0] == 10 and fn[-1] == 500 and fn[-2] < 500
    limited = forcepsd.grid(10, 5000, 1e-3)
    assert limited[-2] <= 500 < limited[-1]


@pytest.mark.parametrize("q", [10, 25])
def test_steady_sine_damage_is_cycles_times_amplitude_to_b(q):
    # 50 Hz, 800 samples a period: sampled peaks lie within 1e-5 of the true ones.
    f, per_period, amplitude = 50.0, 800, 3.0
    dt = 1.0 / (f * per_period)
    settle = int(1.5 / dt)                # the start transient dies out (Q 25 at 30 Hz: e^-6)
    extra_periods = 100
    force = amplitude * np.sin(2 * np.pi * f * dt * np.arange(settle + extra_periods * per_period))
    fn = np.array([30.0, 40, 47, 50, 53, 60, 80])
    b = [4, 8]
    # Both records start alike and end at the same phase, so the start and the
    # end's half cycles cancel: the difference is the extra periods' full cycles.
    short = forcepsd.damage_spectrum(force[:settle], dt, fn, q, b)
    long = forcepsd.damage_spectrum(force, dt, fn, q, b)
    expected = extra_periods * (transmissibility(f, fn, q)[:, None] * amplitude) ** np.array(b)
    np.testing.assert_allclose(long - short, expected, rtol=1e-3)


def test_extreme_response_of_a_steady_sine_is_its_amplitude():
    f, dt, amplitude, q = 50.0, 1.0 / 40000, 2.0, 10
    t = dt * np.arange(int(5.0 / dt))
    # A raised-cosine fade-in over 3 s leaves the responses near 50 Hz next to
    # no start transient to overshoot the steady state.
    fade = np.where(t < 3.0, 0.5 * (1 - np.cos(np.pi * t / 3.0)), 1.0)
    force = amplitude * fade * np.sin(2 * np.pi * f * t)
    fn = np.array([20.0, 45, 50, 56, 200])
    peak = forcepsd.extreme_response(force, dt, fn, q)
    np.testing.assert_allclose(peak, amplitude * transmissibility(f, fn, q), rtol=1e-3)


# ---- Several Q in one call -----------------------------------------------------------

# Seven Q, out of order: more than one pass of the core's damage table (six Q).
SEVERAL_Q = [10, 3, 50, 25, 8, 15, 40]


@pytest.mark.parametrize("metric", ["transmitted-force", "relative-displacement"])
def test_several_q_in_one_call_give_each_q_alone_bit_for_bit(metric):
    rng = np.random.default_rng(37)
    force = rng.normal(0.0, 20.0, 30000)
    dt = 1e-4
    fn = forcepsd.grid(20, 2000, dt)
    b = [4, 6.4]
    damage = forcepsd.damage_spectrum(force, dt, fn, SEVERAL_Q, b, threads=3, metric=metric)
    peak = forcepsd.extreme_response(force, dt, fn, np.array(SEVERAL_Q), threads=3, metric=metric)
    assert damage.shape == (len(SEVERAL_Q), len(fn), len(b))
    assert peak.shape == (len(SEVERAL_Q), len(fn))
    for i, q in enumerate(SEVERAL_Q):
        alone = forcepsd.damage_spectrum(force, dt, fn, q, b, threads=1, metric=metric)
        assert alone.shape == (len(fn), len(b))
        assert damage[i].tobytes() == alone.tobytes(), f"Q {q}"
        peak_alone = forcepsd.extreme_response(force, dt, fn, q, threads=1, metric=metric)
        assert peak_alone.shape == (len(fn),)
        assert peak[i].tobytes() == peak_alone.tobytes(), f"Q {q}"
    assert np.all(damage > 0) and np.all(peak > 0)
    # Another thread count, the same bytes.
    again = forcepsd.damage_spectrum(force, dt, fn, SEVERAL_Q, b, threads=16, metric=metric)
    assert again.tobytes() == damage.tobytes()


def test_one_q_in_a_sequence_keeps_its_q_axis_and_bad_q_are_refused():
    force = np.sin(np.arange(2000) * 0.3)
    fn = np.array([100.0, 200.0])
    assert forcepsd.damage_spectrum(force, 1e-4, fn, [10], 4).shape == (1, 2, 1)
    assert forcepsd.extreme_response(force, 1e-4, fn, (10,)).shape == (1, 2)
    for q, message in [([], "q: no Q given"), ([[10, 20]], "q: must be a number or a sequence"),
                       ([10, 0.4], "q: must be finite and above 0.5, not 0.4")]:
        with pytest.raises(ValueError, match=message):
            forcepsd.damage_spectrum(force, 1e-4, fn, q, 4)
        with pytest.raises(ValueError, match=message):
            forcepsd.extreme_response(force, 1e-4, fn, q)


# ---- psd_damage against a literal numpy evaluation ----------------------------------

def table_moments(freq, psd, q, natural, nodes=16, form="log-log", metric="transmitted-force"):
    """m0, m1, m2, m4 of the response at natural frequency `natural` to a PSD table
    read as given, nothing outside it, the exact |H|^2: Gauss-Legendre in ln f on
    sub-intervals no wider than an eighth of the resonance's half-width (and
    0.01), over the whole table.  log-log and linear: breakpoints freq, psd
    joined by power laws or straight lines; bands: freq an (n, 2) array of
    [start, end], psd the levels.  metric: the transmitted force, |H|^2 =
    (1 + (2 z r)^2) / D, or the relative displacement, 1 / D."""
    x, w = np.polynomial.legendre.leggauss(nodes)
    freq, psd = np.asarray(freq, float), np.asarray(psd, float)
    if form == "bands":
        f_lo, f_hi, g_lo, g_hi = freq[:, 0], freq[:, 1], psd, psd
    else:
        f_lo, f_hi, g_lo, g_hi = freq[:-1], freq[1:], psd[:-1], psd[1:]
    keep = (g_lo > 0) | (g_hi > 0)
    f_lo, f_hi, g_lo, g_hi = f_lo[keep], f_hi[keep], g_lo[keep], g_hi[keep]
    z = 1.0 / (2.0 * q)
    lo, hi = np.log(f_lo), np.log(f_hi)
    pieces = np.ceil((hi - lo) / min(z / 8, 0.01)).astype(int)
    segment = np.repeat(np.arange(len(lo)), pieces)           # the segment of each sub-interval
    index = np.arange(segment.size) - np.repeat(np.cumsum(pieces) - pieces, pieces)
    width = (hi - lo)[segment] / pieces[segment]
    start = lo[segment] + index * width
    u = start[:, None] + width[:, None] * (x + 1) / 2
    f = np.exp(u)
    s = segment[:, None]
    if form == "log-log":
        g = g_lo[s] * np.exp(np.log(g_hi / g_lo)[s] / (hi - lo)[s] * (u - lo[s]))
    else:                                                       # a line, or a level
        g = g_lo[s] + (g_hi - g_lo)[s] * (f - f_lo[s]) / (f_hi - f_lo)[s]
    rho = f / natural
    numerator = 1 + (2 * z * rho) ** 2 if metric == "transmitted-force" else 1.0
    h2 = numerator / ((1 - rho**2) ** 2 + (2 * z * rho) ** 2)
    base = (width[:, None] / 2) * w * f * g * h2
    return {p: np.sum(base * f**p) for p in (0, 1, 2, 4)}


def dirlik_parameters(m):
    """Dirlik's D1, D2, D3, R and Qd from the moments, as he wrote them."""
    xm = m[1] / m[0] * np.sqrt(m[2] / m[4])
    gamma = m[2] / np.sqrt(m[0] * m[4])
    d1 = 2 * (xm - gamma**2) / (1 + gamma**2)
    r = (gamma - xm - d1**2) / (1 - gamma - d1 + d1**2)
    d2 = (1 - gamma - d1 + d1**2) / (1 - r)
    d3 = 1 - d1 - d2
    qd = 1.25 * (gamma - d3 - d2 * r) / d1
    return d1, d2, d3, r, qd


def dirlik_damage(fn, freq, psd, q, b, duration):
    """Damage per natural frequency of a breakpoint table, evaluated step by step.

    Moments m0, m1, m2, m4 of the response to the table (table_moments); Dirlik's
    range density in 400 bins of width
    8 rms / 400 from range 0; expected counts accumulated bin by bin; N =
    round(total) cycles, cycle x = 1 .. N-1 at the range where the cumulative
    count reaches x (linear between bins); damage = sum of (range / 2)^b.
    """
    b = np.atleast_1d(np.asarray(b, float))
    damage = np.zeros((len(fn), len(b)))
    for j, natural in enumerate(fn):
        m = table_moments(freq, psd, q, natural)
        rms, rate = np.sqrt(m[0]), np.sqrt(m[4] / m[2])
        d1, d2, d3, r, qd = dirlik_parameters(m)
        ds = 8 * rms / 400
        s = np.arange(400) * ds
        zz = s / (2 * rms)
        density = (d1 / qd * np.exp(-zz / qd) + d2 * zz / r**2 * np.exp(-zz**2 / (2 * r**2))
                   + d3 * zz * np.exp(-zz**2 / 2)) / (2 * rms)
        cumulative = np.cumsum(rate * density * duration * ds)
        assert np.all(np.diff(cumulative) > 0)       # so a search by value finds each cycle's bin
        n = int(cumulative[-1] + 0.5)
        x = np.arange(1, n, dtype=float)
        k = np.searchsorted(cumulative, x)           # first bin whose count reaches x
        held = (k >= 1) & (k < 400)
        k, x = k[held], x[held]
        t = (x - cumulative[k - 1]) / (cumulative[k] - cumulative[k - 1])
        amplitude = (s[k - 1] * (1 - t) + s[k] * t) / 2
        damage[j] = [np.sum(amplitude**exponent) for exponent in b]
    return damage


@pytest.mark.parametrize("band", [(5.0, 1000.0), (40.0, 200.0)], ids=["over-the-grid", "40-200Hz"])
@pytest.mark.parametrize("q", [10, 25])
@pytest.mark.parametrize("duration", [10.0, 600.0])
def test_psd_damage_of_a_flat_psd_is_the_literal_dirlik_damage(band, q, duration):
    """Under counts, the population of the table's own moments: what lies between
    grid points and outside the grid counts, nothing outside the table does."""
    fn = forcepsd.grid(10, 500)
    level = 2.5
    b = [4, 6.4, 8]
    low, high = band
    expected = dirlik_damage(fn, [low, high], [level, level], q, b, duration)
    damage = forcepsd.psd_damage([low, high], [level, level], fn, q, b, duration)
    # A cycle more or less in a population of thousands moves its damage by
    # about 1e-4; the moments themselves agree far closer (below).
    np.testing.assert_allclose(damage, expected, rtol=2e-4)


# ---- the expected-damage models against their closed forms -----------------------------

def expected_damage(m, b, duration, model):
    """Dirlik's or the Rayleigh expected damage, sum of amplitude^b, literally from the
    published parameters (Qd from its defining formula, not simplified)."""
    from math import gamma as G
    rayleigh = 2 ** (b / 2) * G(1 + b / 2)
    if model == "narrowband":
        return np.sqrt(m[2] / m[0]) * duration * m[0] ** (b / 2) * rayleigh
    d1, d2, d3, r, qd = dirlik_parameters(m)
    moment = d1 * qd**b * G(1 + b) + rayleigh * (d2 * abs(r) ** b + d3)
    return np.sqrt(m[4] / m[2]) * duration * m[0] ** (b / 2) * moment


def measured_like_table():
    """A spectrum sampled every 1 Hz from 5 Hz, below the band: a floor falling
    from 0.01, with a 2 Hz-wide peak 20 dB above it at 350 Hz."""
    freq = np.arange(5.0, 1001.0)
    floor = 0.01 * (freq / 100.0) ** -0.5
    peak = np.where(np.abs(freq - 350.0) <= 1.0, 100.0, 1.0)
    return freq, floor * peak


def thirty_bands():
    """Test levels written as 30 level bands from 5 Hz, a third of an octave
    each, one of them at level 0 and the narrowest 1 % of its frequency wide."""
    edges = 5.0 * 2.0 ** (np.arange(31) / 3.0)
    bands = np.column_stack([edges[:-1], edges[1:]])
    bands[17, 1] = bands[17, 0] * 1.01
    levels = 0.02 * (1.0 + np.arange(30) % 4)
    levels[9] = 0.0
    return bands, levels


TABLES = {
    "flat": ([20.0, 500.0], [1.0, 1.0], "log-log"),
    "sloped": ([10.0, 80.0, 400.0], [0.02, 3.0, 0.05], "log-log"),
    "narrow peak": ([60.0, 95.0, 100.0, 105.0, 160.0], [0.01, 0.01, 40.0, 0.01, 0.01], "log-log"),
    "measured-like": measured_like_table() + ("linear",),
    "30 bands": thirty_bands() + ("bands",),
}


@pytest.mark.parametrize("model", ["dirlik", "narrowband"])
@pytest.mark.parametrize("table", TABLES.values(), ids=TABLES.keys())
@pytest.mark.parametrize("q", [10, 50])
@pytest.mark.parametrize("metric", ["transmitted-force", "relative-displacement"])
def test_expected_damage_is_the_closed_form_of_finely_integrated_moments(model, table, q, metric):
    fn = forcepsd.grid(5, 1000)
    b = [3.0, 4.0, 6.4, 8.0]
    freq, psd, form = table
    damage = forcepsd.psd_damage(freq, psd, fn, q, b, 600.0, damage_model=model, interpolation=form,
                                 metric=metric)
    moments = [table_moments(freq, psd, q, natural, form=form, metric=metric) for natural in fn]
    expected = np.array([[expected_damage(m, e, 600.0, model) for e in b] for m in moments])
    np.testing.assert_allclose(damage, expected, rtol=1e-6)


def test_counted_damage_approaches_the_expected_damage_from_below():
    """Over a long duration the population of counts falls short of Dirlik's expected
    damage only by its rare large cycles: a little at b 4, more at b 8."""
    fn = forcepsd.grid(20, 400)
    b = [4.0, 8.0]
    counts, dirlik = (forcepsd.psd_damage([20, 500], [1, 1], fn, 10, b, 600.0, damage_model=model)
                      for model in ("counts", "dirlik"))
    ratio = counts / dirlik
    assert np.all((ratio[:, 0] > 0.9) & (ratio[:, 0] < 1.0))
    assert np.all((ratio[:, 1] > 0.6) & (ratio[:, 1] < ratio[:, 0]))
