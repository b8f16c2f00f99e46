"""Arrays of any layout and dtype, and the exceptions bad arguments raise."""

import numpy as np
import pytest

import forcepsd
from conftest import EXAMPLE_SETTINGS

DT = 5e-4


def strided(values):
    """The same values as a non-contiguous view (every other element of a larger array)."""
    holder = np.full(2 * len(values), np.nan)
    holder[::2] = values
    return holder[::2]


@pytest.mark.parametrize("layout", ["strided", "float32"])
def test_any_array_layout_gives_the_float64_result(history, layout):
    time_s, force = history
    if layout == "strided":
        given, time_given = strided(force), strided(time_s)
        reference, time_reference = np.ascontiguousarray(given), np.ascontiguousarray(time_given)
    else:
        given, time_given = force.astype(np.float32), time_s
        reference, time_reference = given.astype(np.float64), time_s
    assert not (given.flags.c_contiguous and given.dtype == np.float64)

    fn = forcepsd.grid(10, 500, DT)
    fn_given = strided(fn) if layout == "strided" else fn.astype(np.float32).astype(np.float64)
    np.testing.assert_array_equal(forcepsd.damage_spectrum(given, DT, fn_given, 10, [4, 6.4]),
                                  forcepsd.damage_spectrum(reference, DT, fn_given, 10, [4, 6.4]))
    np.testing.assert_array_equal(forcepsd.extreme_response(given, DT, fn_given, 25),
                                  forcepsd.extreme_response(reference, DT, fn_given, 25))
    settings = {**EXAMPLE_SETTINGS, "trials": 10}
    a = forcepsd.derive(given, time=time_given, **settings)
    b = forcepsd.derive(reference, time=time_reference, **settings)
    np.testing.assert_array_equal(a.breakpoints, b.breakpoints)
    np.testing.assert_array_equal(a.input_damage, b.input_damage)
    assert a.files.keys() == b.files.keys()
    assert all(a.files[name] == b.files[name] for name in a.files if name != "summary.json")


def test_a_strided_psd_table_and_grid_give_the_contiguous_result():
    fn = forcepsd.grid(10, 500)
    freq, psd = np.array([10.0, 80, 500]), np.array([1.0, 3.0, 0.2])
    np.testing.assert_array_equal(forcepsd.psd_damage(strided(freq), strided(psd), strided(fn), 10, [4], 60.0),
                                  forcepsd.psd_damage(freq, psd, fn, 10, [4], 60.0))


FORCE = np.sin(0.1 * np.arange(4000))
FN = forcepsd.grid(10, 500, DT)
SETTINGS = dict(fmin=10, fmax=500, q=10, b=4, duration=2.0, trials=5)


def without(key):
    return {k: v for k, v in SETTINGS.items() if k != key}


# (call, exception, text the message holds)
BAD_ARGUMENTS = {
    "NaN in force": (lambda: forcepsd.damage_spectrum(np.r_[FORCE[:10], np.nan], DT, FN, 10, 4),
                     ValueError, "force"),
    "one sample": (lambda: forcepsd.damage_spectrum(FORCE[:1], DT, FN, 10, 4), ValueError, "force"),
    "q 0.5": (lambda: forcepsd.damage_spectrum(FORCE, DT, FN, 0.5, 4), ValueError, "q"),
    "fn falling": (lambda: forcepsd.extreme_response(FORCE, DT, FN[::-1], 10), ValueError, "fn"),
    "b empty": (lambda: forcepsd.damage_spectrum(FORCE, DT, FN, 10, []), ValueError, "b"),
    "2-D force": (lambda: forcepsd.damage_spectrum(FORCE.reshape(2, -1), DT, FN, 10, 4), ValueError, "force"),
    "psd below 0": (lambda: forcepsd.psd_damage([10, 500], [1.0, -1.0], FN, 10, 4, 2.0), ValueError, "PSD"),
    "bands of one column": (lambda: forcepsd.psd_damage([10, 500], [1.0, 1.0], FN, 10, 4, 2.0, interpolation="bands"),
                            ValueError, "freq: level bands need an (n, 2) array of [start, end] rows"),
    "overlapping bands": (lambda: forcepsd.psd_damage([[10, 50], [40, 90]], [1.0, 1.0], FN, 10, 4, 2.0,
                                                      interpolation="bands"),
                          ValueError, "row 2: the band from 40 overlaps the one before, which ends at 50"),
    "unknown interpolation": (lambda: forcepsd.psd_damage([10, 500], [1, 1], FN, 10, 4, 2.0, interpolation="cubic"),
                              ValueError, "interpolation: must be log-log, linear or bands, not \"cubic\""),
    "derive unknown keyword": (lambda: forcepsd.derive(FORCE, DT, frobnicate=1, **SETTINGS),
                               TypeError, "frobnicate"),
    "derive missing file": (lambda: forcepsd.derive(file="/nonexistent/history.txt", **SETTINGS),
                            FileNotFoundError, "/nonexistent/history.txt"),
    "derive without fmin": (lambda: forcepsd.derive(FORCE, DT, **without("fmin")), ValueError, "fmin"),
    "derive two inputs": (lambda: forcepsd.derive(FORCE, DT, file="x.txt", **SETTINGS), ValueError, "one input"),
    "event of unknown kind": (lambda: forcepsd.derive(events=[{"kind": "impact", "duration": 1}], **SETTINGS),
                              ValueError, "kind"),
    "unknown damage model": (lambda: forcepsd.derive(FORCE, DT, **{**SETTINGS, "damage_model": "Dirlik"}),
                             ValueError, "damage_model: must be counts, dirlik or narrowband"),
    "psd_damage unknown model": (lambda: forcepsd.psd_damage([10, 500], [1, 1], FN, 10, 4, 2.0,
                                                             damage_model="miner"), ValueError, "damage_model"),
    "unknown units": (lambda: forcepsd.derive(FORCE, DT, **{**SETTINGS, "units": "furlong"}),
                      ValueError, "units: must be N, kN, lbf, g, m/s2, metric or english, not \"furlong\""),
    "unknown metric": (lambda: forcepsd.derive(FORCE, DT, **{**SETTINGS, "metric": "relative_displacement"}),
                       ValueError, "metric: must be transmitted-force or relative-displacement"),
    "damage_spectrum unknown metric": (lambda: forcepsd.damage_spectrum(FORCE, DT, FN, 10, 4, metric="z"),
                                       ValueError, "metric"),
    "psd_damage unknown metric": (lambda: forcepsd.psd_damage([10, 500], [1, 1], FN, 10, 4, 2.0,
                                                              metric="acceleration"), ValueError, "metric"),
    "response_history fn 0": (lambda: forcepsd.response_history(FORCE, DT, 0.0, 10), ValueError, "fn"),
    "trials not whole": (lambda: forcepsd.derive(FORCE, DT, **{**SETTINGS, "trials": 5.5}), ValueError, "trials"),
    "derive 5 per octave": (lambda: forcepsd.derive(FORCE, DT, **{**SETTINGS, "points_per_octave": 5}),
                            ValueError, "points_per_octave: must be 6 to 96, not 5"),
    "derive 97 per octave": (lambda: forcepsd.derive(FORCE, DT, **{**SETTINGS, "points_per_octave": 97}),
                             ValueError, "points_per_octave: must be 6 to 96, not 97"),
    "derive 2.5 per octave": (lambda: forcepsd.derive(FORCE, DT, **{**SETTINGS, "points_per_octave": 2.5}),
                              ValueError, "points_per_octave: must be a whole number"),
    "grid 5 per octave": (lambda: forcepsd.grid(10, 500, DT, points_per_octave=5),
                          ValueError, "points_per_octave: must be 6 to 96, not 5"),
    "grid 97 per octave": (lambda: forcepsd.grid(10, 500, DT, points_per_octave=97),
                           ValueError, "points_per_octave: must be 6 to 96, not 97"),
    "grid 2.5 per octave": (lambda: forcepsd.grid(10, 500, DT, points_per_octave=2.5),
                            ValueError, "points_per_octave: must be a whole number, not 2.5"),
    "derive grid of 24,800 points": (lambda: forcepsd.derive(FORCE, DT, **{**SETTINGS, "fmin": 1e-308}),
                                     ValueError, "fmin: must leave a grid of at most 2000 natural frequencies, but"
                                                 " from 1e-308 to 500 Hz at 24 points per octave it would hold more"),
    "grid of 2,400 points": (lambda: forcepsd.grid(1e-28, 1e2, 0.0),
                             ValueError, "it would hold 2393;"),
    "Q names alike": (lambda: forcepsd.derive(FORCE, DT, **{**SETTINGS, "q": [10, 10.0000001]}),
                      ValueError, "q: must give each value its own result file names, but 10 and 10.0000001 both give Q10"),
    "b names alike": (lambda: forcepsd.derive(FORCE, DT, **{**SETTINGS, "b": [4, 4.0]}),
                      ValueError, "b: must give each value its own result file names, but 4 and 4 both give b4"),
    "41 breakpoints": (lambda: forcepsd.derive(FORCE, DT, **{**SETTINGS, "breakpoints": 41}),
                       ValueError, "breakpoints: must be 3 to 40, not 41"),
    "dt and time both": (lambda: forcepsd.derive(FORCE, DT, time=np.arange(FORCE.size) * DT, **SETTINGS),
                         ValueError, "dt"),
}


@pytest.mark.parametrize("call, error, text", BAD_ARGUMENTS.values(), ids=BAD_ARGUMENTS.keys())
def test_bad_arguments_raise_the_documented_exception(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert text in str(raised.value)


def test_forty_breakpoints_are_taken():
    result = forcepsd.derive(FORCE, DT, **{**SETTINGS, "breakpoints": 40})
    assert result.breakpoints.shape == (40, 2)
    assert np.all(np.diff(result.breakpoints[:, 0]) > 0)


@pytest.mark.parametrize("scalar", [np.int64(4), np.float32(4.0)], ids=["int64", "float32"])
def test_a_numpy_scalar_b_is_one_exponent(scalar):
    np.testing.assert_array_equal(forcepsd.damage_spectrum(FORCE, DT, FN, 10, scalar),
                                  forcepsd.damage_spectrum(FORCE, DT, FN, 10, 4.0))


# Job keys that belong to the program's console or its files, not to a call:
# derive() takes the output folder as output_dir= and the input as file=;
# report runs the plot tool after the program (forcepsd-plot --html).
CONSOLE_ONLY_KEYS = {"help", "version", "quiet", "verbose", "progress", "job", "output_dir", "report"}


def job_keys(program):
    """The job file's keys: the options `forcepsd --help` lists, '-' as '_'."""
    import re
    import subprocess
    text = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
    return sorted({m.replace("-", "_") for m in re.findall(r"^\s+--([a-z][a-z-]*)", text, re.M)})


def test_every_job_key_is_a_keyword_of_derive(program, history):
    """A keyword derive() did not know would raise TypeError; each job key given a
    value of the wrong type raises ValueError naming that key instead."""
    time_s, force = history
    keys = [key for key in job_keys(program) if key not in CONSOLE_ONLY_KEYS]
    assert {"fmin", "channel", "time_column", "sample_rate_variable", "scale", "metric"} <= set(keys)
    for key in keys:
        with pytest.raises(ValueError) as raised:
            forcepsd.derive(force, time_s[1] - time_s[0], **{**SETTINGS, key: object()})
        assert key in str(raised.value), key


def test_channel_options_choose_the_column_of_a_text_export(tmp_path, history):
    time_s, force = history
    export = tmp_path / "rig.csv"
    rows = "\n".join(f"{t:.6f},{0.5 * f:.6f},{f:.6f}" for t, f in zip(time_s, force))
    export.write_text("t [s],Fx [N],Fz [N]\n" + rows + "\n")
    by_name = forcepsd.derive(file=str(export), channel="Fz [N]", **{**SETTINGS, "trials": 5})
    by_number = forcepsd.derive(file=str(export), channel=3, time_column=1, **{**SETTINGS, "trials": 5})
    np.testing.assert_array_equal(by_name.input_damage, by_number.input_damage)
    with pytest.raises(ValueError, match="one channel"):
        forcepsd.derive(file=str(export), channel="all", **SETTINGS)
