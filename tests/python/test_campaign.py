"""forcepsd.campaign on a LocalCluster of two worker processes: the files of
the program's own runs, the table, skipping on a second run, failures kept
in the table, a worker killed mid-job, Ctrl-C, the command line and a
machine without Dask."""

import csv
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import forcepsd

distributed = pytest.importorskip("distributed")

from conftest import HISTORY_FILE, SOURCE_DIR  # noqa: E402

CHANNELS = ("Fx", "Fy", "Fz", "Mz")
QS = (10, 25)
SETTINGS = dict(fmin=10, fmax=500, b=[4, 6.4], duration=2.0, trials=20)


@pytest.fixture(scope="module")
def rig(tmp_path_factory):
    """A four-channel CSV made from the bundled history (0.5 ms step, 4000 rows)."""
    t, force = np.loadtxt(HISTORY_FILE, delimiter=",", skiprows=1, unpack=True)
    columns = [force, 0.5 * force, np.roll(force, 500), force[::-1]]
    path = tmp_path_factory.mktemp("rig") / "rig.csv"
    with open(path, "w") as out:
        out.write("time," + ",".join(CHANNELS) + "\n")
        for i in range(len(t)):
            out.write(f"{t[i]:.6f}," + ",".join(f"{c[i]:.5f}" for c in columns) + "\n")
    return str(path)


def channel_jobs(rig, **more):
    return [dict(name=f"{channel}_Q{q}", file=rig, channel=channel, q=q, **SETTINGS, **more)
            for channel in CHANNELS for q in QS]


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            yield client


def folder_files(folder):
    """{name: bytes} of a result folder, summary.json as a dict without its wall time."""
    files = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as source:
            files[name] = source.read()
    summary = json.loads(files.pop("summary.json"))
    summary.pop("wall_seconds")
    return files, summary


def program_run(program, job, folder):
    command = [program, job["file"], "--channel", job["channel"], "--fmin", str(job["fmin"]),
               "--fmax", str(job["fmax"]), "--q", str(job["q"]), "--b", ",".join(map(str, job["b"])),
               "--duration", str(job["duration"]), "--trials", str(job["trials"]), "--threads", "1",
               "--output-dir", folder, "--quiet"]
    done = subprocess.run(command, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr


def summaries(out):
    summary = {}
    for name in os.listdir(out):
        path = os.path.join(out, name, "summary.json")
        if os.path.exists(path):
            with open(path) as source:
                summary[name] = json.load(source)
    return summary


def test_same_files_as_the_program_and_a_table_of_their_summaries(program, rig, client, tmp_path):
    out = str(tmp_path / "campaign")
    jobs = channel_jobs(rig)
    expected = {}
    for job in jobs:
        folder = os.path.join(out, job["name"])
        program_run(program, job, folder)
        expected[job["name"]] = folder_files(folder)
    shutil.rmtree(out)

    result = forcepsd.campaign(jobs, out, client=client, threads_per_job=1, progress=False)

    assert sorted(os.listdir(out)) == sorted([job["name"] for job in jobs] + ["campaign.csv", "campaign.json"])
    for job in jobs:
        files, summary = folder_files(os.path.join(out, job["name"]))
        assert files == expected[job["name"]][0], job["name"]
        assert summary == expected[job["name"]][1], job["name"]
        assert summary["settings"]["threads"] == 1
    by_summary = summaries(out)
    assert [row["name"] for row in result.rows] == [job["name"] for job in jobs]
    with open(os.path.join(out, "campaign.csv")) as source:
        csv_rows = list(csv.DictReader(source))
    with open(os.path.join(out, "campaign.json")) as source:
        json_rows = json.load(source)
    frame = result.frame()
    for i, row in enumerate(result.rows):
        summary = by_summary[row["name"]]
        assert row["status"] == summary["status"] == "complete" and row["error"] == "" and not row["skipped"]
        for key in ("record", "force_rms", "trials_done", "wall_seconds"):
            assert row[key] == summary[key], key
        factors = {key: value for key, value in row.items() if key.startswith("max_force_factor_")}
        q_text = f"{summary['settings']['q'][0]:g}"
        assert factors == {f"max_force_factor_Q{q_text}_b{b}": case["max_force_factor"]
                           for b, case in zip(("4", "6p4"), summary["cases"])}
        assert json_rows[i] == {key: row.get(key) for key in result.columns}
        assert float(csv_rows[i]["record"]) == summary["record"]
        assert float(csv_rows[i][next(iter(factors))]) == next(iter(factors.values()))
        assert csv_rows[i][f"max_force_factor_Q{25 if q_text == '10' else 10}_b4"] == ""
        assert frame.loc[i, "force_rms"] == summary["force_rms"]


def test_a_second_run_skips_what_is_done(rig, client, tmp_path, monkeypatch):
    out = str(tmp_path / "campaign")
    jobs = channel_jobs(rig)
    forcepsd.campaign(jobs, out, client=client, progress=False)
    before = summaries(out)

    def no_cluster(*args, **kwargs):
        raise AssertionError("a cluster was started with nothing to run")

    monkeypatch.setattr(distributed, "LocalCluster", no_cluster)
    again = forcepsd.campaign(jobs, out, progress=False)
    monkeypatch.undo()
    assert all(row["skipped"] and row["status"] == "complete" for row in again.rows)
    assert summaries(out) == before
    assert [row["record"] for row in again.rows] == [before[row["name"]]["record"] for row in again.rows]

    # One folder gone, one job with other settings: those two run, the six others stay.
    # The gone folder again, holding what a killed run leaves (a result file's
    # temporary) and a file of the user's.
    shutil.rmtree(os.path.join(out, "Fy_Q25"))
    os.mkdir(os.path.join(out, "Fy_Q25"))
    for name in (".best.psd.Ab12Cd", "notes.txt"):
        with open(os.path.join(out, "Fy_Q25", name), "w") as note:
            note.write("x\n")
    jobs[0]["trials"] = 21
    third = forcepsd.campaign(jobs, out, client=client, progress=False)
    assert sorted(os.listdir(os.path.join(out, "Fy_Q25"))) == sorted(
        ["notes.txt"] + [os.path.basename(path) for path in before["Fy_Q25"]["files"]])
    ran = [row["name"] for row in third.rows if not row["skipped"]]
    assert ran == ["Fx_Q10", "Fy_Q25"]
    after = summaries(out)
    assert after["Fx_Q10"]["trials_done"] == 21
    assert after["Fy_Q25"]["settings"] == before["Fy_Q25"]["settings"]
    assert all(after[name] == before[name] for name in before if name not in ran)


def test_failed_jobs_are_in_the_table_and_the_others_complete(rig, client, tmp_path):
    out = str(tmp_path / "campaign")
    jobs = channel_jobs(rig)[:7]
    jobs.append(dict(jobs[0], name="missing", file=str(tmp_path / "nosuch.csv")))
    jobs.append(dict(jobs[0], name="bad_q", q=0.4))
    jobs.append(dict(jobs[0], name="no_channel", channel="Fw"))
    broken = tmp_path / "broken.toml"
    broken.write_text("fmin = 10\nfmax = \n")
    jobs.append(str(broken))

    result = forcepsd.campaign(jobs, out, client=client, progress=False)

    rows = {row["name"]: row for row in result.rows}
    assert result.counts == {"complete": 7, "failed": 4}
    assert "nosuch.csv" in rows["missing"]["error"] and "FileNotFoundError" in rows["missing"]["error"]
    assert "q" in rows["bad_q"]["error"] and "0.4" in rows["bad_q"]["error"]
    assert "Fw" in rows["no_channel"]["error"]
    assert "broken.toml" in rows["broken"]["error"]
    for name in ("missing", "bad_q", "no_channel", "broken"):
        assert rows[name]["record"] is None
        assert not os.path.exists(os.path.join(out, name))
    with open(os.path.join(out, "campaign.json")) as source:
        assert {row["name"]: row["error"] for row in json.load(source)} == \
            {name: row["error"] for name, row in rows.items()}


def test_a_job_file_runs_as_the_program_runs_it(program, rig, client, tmp_path):
    job_file = tmp_path / "jobs" / "road.toml"
    job_file.parent.mkdir()
    shutil.copy(rig, job_file.parent / "rig.csv")
    job_file.write_text('input = "rig.csv"\nchannel = "Fz"\nfmin = 10\nfmax = 500\nq = [10, 25]\n'
                        'b = 5\nduration = 2.0\ntrials = 20\nquiet = true\noutput_dir = "elsewhere"\n')
    reference = tmp_path / "program" / "road"
    done = subprocess.run([program, "--job", str(job_file), "--output-dir", str(reference), "--threads", "1"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr

    result = forcepsd.campaign([str(job_file)], tmp_path / "campaign", client=client, progress=False)

    assert result.rows[0]["name"] == "road" and result.rows[0]["status"] == "complete"
    files, summary = folder_files(tmp_path / "campaign" / "road")
    program_files, program_summary = folder_files(reference)
    assert files == program_files
    assert summary["input"] == program_summary["input"]
    assert summary["settings"] == dict(program_summary["settings"], output_dir=str(tmp_path / "campaign" / "road"))

    # Events and a mission file are skipped once done too.
    more = [str(job_file), os.path.join(SOURCE_DIR, "examples", "life_profile.toml"),
            dict(name="mission", file=os.path.join(SOURCE_DIR, "examples", "mission.txt"), fmin=10, fmax=500,
                 q=10, b=4, duration=2.0, trials=20)]
    second = forcepsd.campaign(more, tmp_path / "campaign", client=client, progress=False)
    assert [(row["status"], row["skipped"]) for row in second.rows] == [("complete", True), ("complete", False),
                                                                         ("complete", False)]
    third = forcepsd.campaign(more, tmp_path / "campaign", client=client, progress=False)
    assert all(row["skipped"] for row in third.rows)


def test_a_worker_killed_during_a_job(rig, client, tmp_path):
    jobs = [dict(job, trials=150) for job in channel_jobs(rig)[:6]]
    pids = client.run(os.getpid)
    killed = {}

    def kill_one_busy_worker():
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not killed:
            for address, keys in client.processing().items():
                if any(str(key).startswith("forcepsd-") for key in keys) and address in pids:
                    time.sleep(0.3)
                    killed["keys"] = client.processing().get(address, ())
                    os.kill(pids[address], signal.SIGKILL)
                    killed["pid"] = pids[address]
                    break
            time.sleep(0.05)

    killer = threading.Thread(target=kill_one_busy_worker)
    killer.start()
    result = forcepsd.campaign(jobs, tmp_path / "campaign", client=client, progress=False)
    killer.join()

    assert killed.get("keys"), "no worker was killed during a job"
    with pytest.raises(ProcessLookupError):
        os.kill(killed["pid"], 0)
    assert result.counts == {"complete": 6}
    for name, summary in summaries(str(tmp_path / "campaign")).items():
        assert summary["status"] == "complete" and summary["trials_done"] == 150, name
        assert not [f for f in os.listdir(tmp_path / "campaign" / name) if f.startswith(".")]
    client.wait_for_workers(2, timeout=30)


def test_ctrl_c_stops_running_jobs_as_interrupted_and_cancels_the_rest(rig, client, tmp_path):
    jobs = [dict(job, trials=100000) for job in channel_jobs(rig)[:5]]

    def interrupt_once_two_run():
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            busy = [keys for keys in client.processing().values() if keys]
            if len(busy) == 2:
                break
            time.sleep(0.05)
        time.sleep(1.0)
        os.kill(os.getpid(), signal.SIGINT)

    interrupter = threading.Thread(target=interrupt_once_two_run)
    interrupter.start()
    result = forcepsd.campaign(jobs, tmp_path / "campaign", client=client, progress=False)
    interrupter.join()

    assert result.interrupted
    assert result.counts == {"interrupted": 2, "cancelled": 3}
    for row in result.rows:
        folder = tmp_path / "campaign" / row["name"]
        if row["status"] == "interrupted":
            with open(folder / "summary.json") as source:
                summary = json.load(source)
            assert summary["status"] == "interrupted" and 0 < summary["trials_done"] < 100000
            assert row["trials_done"] == summary["trials_done"]
        else:
            assert not folder.exists()
    # An interrupted job is not done: the next campaign runs it again.
    again = forcepsd.campaign([dict(job, trials=20) for job in jobs], tmp_path / "campaign", client=client,
                              progress=False)
    assert again.counts == {"complete": 5} and not any(row["skipped"] for row in again.rows)


def test_ctrl_c_at_a_terminal_reaches_the_command_and_its_workers(rig, tmp_path):
    # A terminal's Ctrl-C goes to every process of the command's group: the
    # worker processes must leave it to the campaign.
    names = ["Fx", "Fy", "Fz", "Mz"]
    for name in names:
        (tmp_path / f"{name}.toml").write_text(f'input = "{rig}"\nchannel = "{name}"\nfmin = 10\nfmax = 500\n'
                                               'q = 10\nb = 4\nduration = 2.0\ntrials = 100000\n')
    command = [sys.executable, os.path.join(SOURCE_DIR, "tools", "forcepsd-campaign"),
               *[f"{name}.toml" for name in names], "--output-dir", "out", "--workers", "2"]
    process = subprocess.Popen(command, cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True)
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and len([n for n in names if (tmp_path / "out" / n).exists()]) < 2:
            time.sleep(0.05)
        time.sleep(1.0)
        os.killpg(process.pid, signal.SIGINT)
        _, stderr = process.communicate(timeout=60)
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
    assert process.returncode == 130, stderr
    assert "died" not in stderr and "Traceback" not in stderr, stderr
    with open(tmp_path / "out" / "campaign.csv") as source:
        statuses = sorted(row["status"] for row in csv.DictReader(source))
    assert statuses == ["cancelled", "cancelled", "interrupted", "interrupted"], stderr


def test_a_cluster_of_this_machine_by_default_with_the_threads_asked(rig, tmp_path):
    jobs = channel_jobs(rig)[:3]
    jobs[2]["threads"] = 2  # a job's own count wins
    result = forcepsd.campaign(jobs, tmp_path / "campaign", threads_per_job=3, progress=False)
    assert result.counts == {"complete": 3}
    threads = {name: summary["settings"]["threads"] for name, summary in summaries(str(tmp_path / "campaign")).items()}
    assert threads == {jobs[0]["name"]: 3, jobs[1]["name"]: 3, jobs[2]["name"]: 2}
    with pytest.raises(ValueError, match="threads_per_job"):
        forcepsd.campaign(jobs, tmp_path / "other", threads_per_job=0)


def test_without_pandas_the_table_is_rows(tmp_path, monkeypatch):
    table = forcepsd.Campaign([{"name": "a", "status": "failed", "error": "x"}], str(tmp_path))
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError, match="python3-pandas"):
        table.frame()
    assert table.counts == {"failed": 1}


def test_without_distributed_campaign_names_the_package_and_the_rest_works(tmp_path):
    script = (
        "import sys\n"
        "sys.modules['distributed'] = None\n"
        "import forcepsd\n"
        "assert len(forcepsd.grid(10, 500)) > 0\n"
        "try:\n"
        "    forcepsd.campaign([], 'out')\n"
        "except ImportError as error:\n"
        "    print(error)\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, cwd=tmp_path,
                          env=dict(os.environ, PYTHONPATH=os.environ.get("PYTHONPATH", "")))
    assert done.returncode == 0, done.stderr
    assert "distributed" in done.stdout and "python3-distributed" in done.stdout
    assert not (tmp_path / "out").exists()


def test_command_line(rig, tmp_path):
    script = os.path.join(SOURCE_DIR, "tools", "forcepsd-campaign")
    good, bad = tmp_path / "good.toml", tmp_path / "bad.toml"
    good.write_text(f'input = "{rig}"\nchannel = "Fy"\nfmin = 10\nfmax = 500\nq = 10\nb = 4\n'
                    'duration = 2.0\ntrials = 20\n')
    bad.write_text('input = "nosuch.csv"\nfmin = 10\nfmax = 500\nq = 10\nb = 4\nduration = 2.0\n')

    def run(*args):
        return subprocess.run([sys.executable, script, *map(str, args)], capture_output=True, text=True,
                              cwd=tmp_path)

    done = run(good, bad, "--output-dir", "out", "--workers", "2")
    assert done.returncode == 1, done.stderr
    assert "campaign: bad failed: FileNotFoundError: " in done.stderr and "nosuch.csv" in done.stderr
    assert "2 jobs: 1 complete, 1 failed" in done.stderr
    with open(tmp_path / "out" / "campaign.csv") as source:
        assert [(row["name"], row["status"]) for row in csv.DictReader(source)] == \
            [("good", "complete"), ("bad", "failed")]
    assert (tmp_path / "out" / "good" / "best.psd").exists()

    again = run(good, "--output-dir", "out", "--no-progress")
    assert again.returncode == 0, again.stderr
    assert "1 job: 1 complete" in again.stderr
    for args, message in ([(good,), "--output-dir"], [(good, good, "--output-dir", "x"), "given twice"],
                          [(good, "--output-dir", "x", "--workers", "0"), "--workers"]):
        refused = run(*args)
        assert refused.returncode == 2 and message in refused.stderr, refused.stderr
