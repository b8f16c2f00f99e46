"""derive(): the same run as the program, progress reports, other threads and Ctrl-C."""

import json
import os
import shutil
import signal
import subprocess
import threading
import time

import numpy as np
import pytest

import forcepsd
from conftest import EXAMPLE_SETTINGS, HISTORY_FILE


@pytest.fixture(scope="module")
def program_run(program, tmp_path_factory):
    """The program's result files for the bundled example: {name: bytes}."""
    folder = tmp_path_factory.mktemp("program")
    shutil.copy(HISTORY_FILE, folder)
    s = EXAMPLE_SETTINGS
    command = [program, "force_history.txt", "--fmin", str(s["fmin"]), "--fmax", str(s["fmax"]),
               "--q", ",".join(map(str, s["q"])), "--b", ",".join(map(str, s["b"])),
               "--trials", str(s["trials"]), "--breakpoints", str(s["breakpoints"]),
               "--duration", str(s["duration"]), "--no-progress", "--quiet"]
    done = subprocess.run(command, cwd=folder, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return {name: (folder / name).read_bytes() for name in os.listdir(folder) if name != "force_history.txt"}


@pytest.mark.parametrize("source", ["arrays", "file"])
def test_derive_gives_the_programs_run(program_run, history, source, tmp_path):
    time_s, force = history
    live = tmp_path / "live"
    if source == "arrays":
        result = forcepsd.derive(force, time=time_s, **EXAMPLE_SETTINGS)
    else:
        result = forcepsd.derive(file=HISTORY_FILE, output_dir=live, **EXAMPLE_SETTINGS)

    summary = json.loads(program_run["summary.json"])
    assert result.breakpoints.tolist() == summary["breakpoints"]
    assert result.record == summary["record"]
    assert result.force_rms == summary["force_rms"]
    assert not result.interrupted and result.trials_done == EXAMPLE_SETTINGS["trials"]
    assert result.summary["breakpoints"] == summary["breakpoints"]

    # best.psd as printed (6 digits) holds the same breakpoints.
    printed = np.loadtxt(program_run["best.psd"].decode().splitlines())
    np.testing.assert_allclose(printed, result.breakpoints, rtol=6e-6)

    # Every result file but the summary (wall time, output folder) byte for byte.
    written = result.write(tmp_path / "copy")
    assert sorted(os.path.basename(p) for p in written) == sorted(program_run)
    for name, content in program_run.items():
        if name != "summary.json":
            assert (tmp_path / "copy" / name).read_bytes() == content, name
    if source == "file":
        given, read = dict(result.summary["input"]), dict(summary["input"])
        assert given.pop("file") == HISTORY_FILE and read.pop("file") == "force_history.txt"
        assert given == read
        # output_dir gets the files as the Result holds them, summary included.
        assert {p.name: p.read_bytes() for p in live.iterdir()} == result.files


@pytest.mark.parametrize("units, psd_unit", [("g", "g^2/Hz"), ("m/s2", "(m/s^2)^2/Hz"), ("english", "lbf^2/Hz")])
def test_units_change_the_summarys_texts_and_no_number(program_run, units, psd_unit):
    result = forcepsd.derive(file=HISTORY_FILE, units=units, **EXAMPLE_SETTINGS)
    summary = json.loads(program_run["summary.json"])
    assert summary["psd_unit"] == "N^2/Hz"
    assert result.summary["psd_unit"] == psd_unit
    assert result.summary["units"]["system"] == units
    assert result.breakpoints.tolist() == summary["breakpoints"]
    assert result.force_rms == summary["force_rms"]
    for name, content in program_run.items():
        if name != "summary.json":
            assert result.files[name] == content, name


@pytest.mark.parametrize("per_octave", [24, 48])
def test_result_arrays_match_the_single_steps(history, per_octave):
    time_s, force = history
    dt = time_s[1] - time_s[0]
    result = forcepsd.derive(force, dt, **{**EXAMPLE_SETTINGS, "trials": 20, "points_per_octave": per_octave})
    np.testing.assert_array_equal(result.fn, forcepsd.grid(10, 500, dt, points_per_octave=per_octave))
    assert result.summary["settings"]["points_per_octave"] == per_octave
    for i, q in enumerate(EXAMPLE_SETTINGS["q"]):
        damage = forcepsd.damage_spectrum(force, dt, result.fn, q, EXAMPLE_SETTINGS["b"])
        np.testing.assert_array_equal(result.input_damage[i], damage.T)
        # (envelope_damage is the search's own evaluation of its candidate on the
        # grid; psd_damage reads a PSD as given, against the exact
        # transmissibility, so the two are not the same numbers.)
        np.testing.assert_array_equal(result.extreme_response["history"][i],
                                      forcepsd.extreme_response(force, dt, result.fn, q))
    # the record is the worst envelope / input ratio
    assert np.max(result.envelope_damage / result.input_damage) == pytest.approx(result.record, rel=1e-12)


def test_other_threads_run_while_derive_computes(history):
    time_s, force = history
    count = 0
    stop = False

    def spin():
        nonlocal count
        while not stop:
            count += 1

    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        before = count
        time.sleep(0.3)
        free_rate = (count - before) / 0.3
        before, start = count, time.perf_counter()
        forcepsd.derive(force, time=time_s, **{**EXAMPLE_SETTINGS, "trials": 100, "threads": 1})
        rate = (count - before) / (time.perf_counter() - start)
    finally:
        stop = True
        spinner.join()
    # Holding the GIL through the computation would leave the spinner only
    # the moments before and after it: a rate near 0.
    assert rate > 0.1 * free_rate


def test_progress_reports_each_phase_and_the_trials_up_to_total(history):
    time_s, force = history
    calls = []
    result = forcepsd.derive(force, time=time_s, progress=lambda *args: calls.append(args),
                             **{**EXAMPLE_SETTINGS, "trials": 60})
    phases = [c[0] for c in calls]
    assert [p for k, p in enumerate(phases) if k == 0 or p != phases[k - 1]] == ["reading", "input damage", "trials"]
    trials = [c for c in calls if c[0] == "trials"]
    done = [c[1] for c in trials]
    assert done[-1] == 60 and all(b > a for a, b in zip(done, done[1:]))
    assert all(c[2] == 60 for c in trials)
    records = [c[3] for c in trials]
    assert all(b <= a for a, b in zip(records, records[1:]))
    assert records[-1] == result.record


class Stop(Exception):
    pass


@pytest.mark.parametrize("phase", ["reading", "input damage", "trials", "refinement"])
def test_an_exception_in_progress_ends_derive(history, phase):
    time_s, force = history
    seen = []

    def progress(name, done, total, record):
        seen.append(name)
        if name == phase:
            raise Stop(name)

    with pytest.raises(Stop, match=phase):
        forcepsd.derive(force, time=time_s, progress=progress, refine=100000,
                        **{**EXAMPLE_SETTINGS, "trials": 20})
    # the run stopped at the first report of that phase
    assert seen.count(phase) == 1


def derive_with_sigint(delay, **arguments):
    """derive() with SIGINT sent to the main thread after `delay` s, as Ctrl-C sends it.

    Returns the Result, or KeyboardInterrupt when that was raised.
    """
    timer = threading.Timer(delay, signal.pthread_kill, (threading.main_thread().ident, signal.SIGINT))
    try:
        timer.start()
        try:
            return forcepsd.derive(**arguments)
        finally:
            timer.cancel()
            timer.join()
    except KeyboardInterrupt:
        return KeyboardInterrupt


# The core runs on a thread of its own and its search on the pool's: Ctrl-C,
# which only the main thread sees, must reach it whatever the thread count.
@pytest.mark.parametrize("phase, more", [
    ("trials", dict(trials=3000, threads=1)),
    ("trials", dict(trials=3000, threads=2)),
    ("refinement", dict(trials=20, refine=100000, threads=1)),
    ("refinement", dict(trials=20, refine=100000, threads=2)),
])
def test_ctrl_c_returns_the_record_holder_so_far(history, phase, more):
    time_s, force = history
    # The signal goes once the phase has done some work, however busy the
    # machine is: a fixed delay may land before the refinement's first step.
    begun = threading.Event()

    def progress(now, done, total, record):
        if now == phase and done > 0:
            begun.set()

    def interrupt_once_begun():
        if begun.wait(60):
            signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

    sender = threading.Thread(target=interrupt_once_begun)
    sender.start()
    try:
        result = forcepsd.derive(force=force, time=time_s, progress=progress, **{**EXAMPLE_SETTINGS, **more})
    except KeyboardInterrupt:
        result = KeyboardInterrupt
    finally:
        begun.set()
        sender.join()
    assert result is not KeyboardInterrupt, "Ctrl-C in the search raised instead of returning"
    assert result.interrupted and result.summary["status"] == "interrupted"
    assert 0 < result.trials_done <= more["trials"]
    if phase == "trials":
        assert result.trials_done < more["trials"]
    else:
        assert 0 < result.summary["refinement"]["evaluations"] < more["refine"]
    assert result.breakpoints.shape == (6, 2) and np.isfinite(result.record)
    assert "best.psd" in result.files


def test_ctrl_c_before_the_search_raises_keyboard_interrupt():
    # 400,000 samples keep the input stage busy for a while on one thread.
    force = np.random.default_rng(3).standard_normal(400_000)
    outcome = derive_with_sigint(0.03, force=force, dt=1e-4, **{**EXAMPLE_SETTINGS, "threads": 1})
    assert outcome is KeyboardInterrupt


def test_calls_from_several_threads_take_turns_and_agree(history):
    # The core's thread pool is one per process: concurrent calls must neither
    # deadlock nor disturb each other's results.
    time_s, force = history
    dt = time_s[1] - time_s[0]
    fn = forcepsd.grid(10, 500, dt)
    alone = forcepsd.damage_spectrum(force, dt, fn, 10, [4, 8], threads=2)
    results, errors = [], []

    def work():
        try:
            for _ in range(5):
                results.append(forcepsd.damage_spectrum(force, dt, fn, 10, [4, 8], threads=2))
        except Exception as error:  # noqa: BLE001 - reported below
            errors.append(error)

    workers = [threading.Thread(target=work) for _ in range(3)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join(timeout=120)
    assert not any(worker.is_alive() for worker in workers), "concurrent calls did not finish"
    assert not errors
    assert len(results) == 15
    for result in results:
        np.testing.assert_array_equal(result, alone)


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="needs /proc/self/fd")
def test_refused_runs_leave_no_file_open(tmp_path):
    # A campaign's worker makes many runs in one process: a refused mission,
    # or a mission whose history is refused, must not keep its files open.
    (tmp_path / "h.txt").write_text("t, F\n0, 1\n0.001, 1e+50\n0.002, 2\n")
    missions = {
        "missing.txt": "# forcepsd mission\n1 nowhere.txt\n",
        "huge.txt": "# forcepsd mission\n1 h.txt\n",
    }
    for name, text in missions.items():
        (tmp_path / name).write_text(text)
    before = len(os.listdir("/proc/self/fd"))
    for _ in range(20):
        for name in missions:
            with pytest.raises((ValueError, OSError)):
                forcepsd.derive(file=str(tmp_path / name), fmin=10, fmax=100, q=[10], b=[4], duration=1, trials=2)
    assert len(os.listdir("/proc/self/fd")) <= before
