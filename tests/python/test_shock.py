"""Shock response spectra from Python: against scipy's exact simulation of
the SDOF system, against extreme_response of the padded signal, and on a
run's Result."""

import numpy as np
import pytest

import forcepsd


def transient(dt):
    t = dt * np.arange(600)
    return (60 * np.exp(-t / 0.006) * np.sin(2 * np.pi * 410 * t) + 25 * np.sin(np.pi * t / 0.03)).astype(np.float32)


@pytest.mark.parametrize("metric", ["transmitted-force", "relative-displacement"])
def test_srs_matches_scipy_simulation_of_the_sdof_system(metric):
    # lsim joins the samples by straight lines and integrates exactly: the
    # response at the samples is the one the shock spectrum is defined on.
    sps = pytest.importorskip("scipy.signal")
    dt, q = 1e-4, 10.0
    y = transient(dt).astype(np.float64)
    fn = np.array([15.0, 60, 180, 410, 900])
    got = forcepsd.srs(y, dt, fn, q, metric=metric)
    z = 1 / (2 * q)
    for k, f in enumerate(fn):
        wn = 2 * np.pi * f
        num = [2 * z * wn, wn**2] if metric == "transmitted-force" else [wn**2]
        rest = int(np.ceil(got["rest"] / dt))
        # The residual's extremes lie in the first periods after the end.
        tail = min(rest, int(np.ceil(3 / (f * dt))) + 2)
        u = np.concatenate([y, np.zeros(tail)])
        _, x, _ = sps.lsim((num, [1, 2 * z * wn, wn**2]), u, dt * np.arange(len(u)))
        primary, residual = x[: len(y)], x[len(y) - 1 :]
        scale = np.abs(x).max()
        assert got["primary_max"][k] == pytest.approx(max(primary.max(), 0), abs=1e-6 * scale)
        assert got["primary_min"][k] == pytest.approx(min(primary.min(), 0), abs=1e-6 * scale)
        assert got["residual_max"][k] == pytest.approx(residual.max(), abs=1e-6 * scale)
        assert got["residual_min"][k] == pytest.approx(residual.min(), abs=1e-6 * scale)


def test_srs_maximax_is_the_extreme_response_of_the_padded_signal():
    dt, q = 1e-4, 25.0
    y = transient(dt)
    fn = forcepsd.grid(10, 2000, dt)
    got = forcepsd.srs(y, dt, fn, q)
    padded = np.concatenate([y, np.zeros(int(round(got["rest"] / dt)))])
    assert got["rest"] == pytest.approx(np.log(1e6) / (2 * np.pi * fn[0] / (2 * q)), rel=1e-3)
    np.testing.assert_array_equal(got["maximax"], forcepsd.extreme_response(padded, dt, fn, q))
    with pytest.raises(ValueError, match="at least two samples"):
        forcepsd.srs(y[:1], dt, fn, q)


def test_a_runs_result_carries_each_shocks_srs():
    events = [
        {"kind": "psd", "table": [[10, 0.5], [200, 2.0], [500, 0.1]], "duration": 1800},
        {"kind": "shock", "shape": "trapezoid", "amplitude": 80, "duration": 0.01, "rise": 0.002,
         "fall": 0.003, "repeats": 5},
    ]
    result = forcepsd.derive(events=events, fmin=10, fmax=500, q=[10, 25], b=[4], duration=600, trials=20)
    assert [(s["event"], s["q"]) for s in result.srs] == [("event 2", 10.0), ("event 2", 25.0)]
    summary = result.summary["shock_response_spectra"]
    for ours, theirs in zip(result.srs, summary):
        np.testing.assert_array_equal(ours["maximax"], theirs["maximax"])
        assert len(ours["primary_max"]) == len(result.fn)
    # The life's extreme response is the envelope of the random event's and the shock's SRS.
    for i in range(2):
        np.testing.assert_array_equal(result.extreme_response["history"][i],
                                      np.maximum(result.extreme_response["vibration"][i], result.srs[i]["maximax"]))
    assert "srs_Q10.txt" in result.files
    shares = {e["kind"]: e["share"] for e in result.summary["life_profile"]["events"]}
    assert shares["shock"] > 0
    with pytest.raises(ValueError, match=r'event 1: key "shape" must be'):
        forcepsd.derive(events=[{"kind": "shock", "shape": "haversine", "amplitude": 1, "duration": 0.01}],
                        fmin=10, fmax=500, q=[10], b=[4], duration=600, trials=20)
