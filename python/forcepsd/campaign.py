"""Campaigns: many independent runs through Dask's distributed scheduler.

    result = forcepsd.campaign(jobs, "campaign-run")
    result.rows        # one dict per job
    result.frame()     # the same as a pandas DataFrame (pandas installed)

Each job is a dict of derive()'s keywords with its name under "name", or the
path of a job file (its name is the file's name without .toml).  Each job
writes its result files into output_dir/<name>/ exactly as the program would, and
the table of every job is written as output_dir/campaign.csv and
output_dir/campaign.json.

Where the jobs run: without `client`, on a LocalCluster of this machine of
cores // threads_per_job worker processes, each running one job at a time on
threads_per_job threads (1 by default); with `client`, a distributed.Client or a scheduler's address
("tcp://head:8786"), on that cluster.  The workers must see the input files
and output_dir at the same paths as this process (one machine, or a shared
file system), and import forcepsd.  One worker process runs one job at a
time (the core's thread pool is one per process), the job's core using
`threads` threads: the job's own "threads" key, else threads_per_job, else
every thread of its worker.

A job already done is skipped: its folder holds a summary.json of status
"complete" whose settings (output_dir and threads aside, which change no
result) and input are those of the job.  A job that fails (bad settings, an
unreadable file) gets its error in the table while the others go on; a job
whose worker dies is run again by the scheduler on another worker.  Ctrl-C
cancels the jobs not yet started, stops those running as an interrupted run
stops (status "interrupted", the record holder so far written), writes the
table and returns with `interrupted` set.
"""

import csv
import io
import json
import math
import os
import re
import sys
import time
import uuid

__all__ = ["campaign", "Campaign", "load_job_file", "local_cluster"]

# Columns of the table, before the per-case amplitude factors and the error.
_FIRST_COLUMNS = ["name", "status", "skipped", "record", "force_rms", "trials_done", "wall_seconds"]
# Keywords the campaign gives every job itself.
_RESERVED = ("output_dir", "progress")
# Job-file keys that only steer the program's console.
_CONSOLE_KEYS = ("quiet", "verbose", "progress")
# How often (s) a running job looks whether the campaign was stopped.
_STOP_POLL_SECONDS = 0.5
# The temporary and kept-back files of a result file being replaced
# (".best.psd.Ab12Cd", ".best.psd.earlier.Ab12Cd"): left behind only by a
# run that was killed.
_LEFTOVER = re.compile(r"^\..+\.[A-Za-z0-9]{6}$")


class Campaign:
    """The outcome of campaign(): one row per job, in the order given.

    rows         list of dicts: name, status ("complete", "interrupted",
                 "failed" or "cancelled"), skipped (True when an earlier
                 run's results were kept), record, force_rms, trials_done,
                 wall_seconds (the run's, from its summary.json), one
                 max_force_factor_Q<q>_b<b> per case (the worst amplitude
                 factor ratio^(1/b)), and error (the error's text, "" when none)
    output_dir   the campaign's folder
    interrupted  True when Ctrl-C stopped the campaign
    counts       {status: number of jobs}
    frame()      the rows as a pandas DataFrame (ImportError naming pandas
                 when it is not installed)
    """

    def __init__(self, rows, output_dir, interrupted=False):
        self.rows = rows
        self.output_dir = output_dir
        self.interrupted = interrupted

    @property
    def counts(self):
        counts = {}
        for row in self.rows:
            counts[row["status"]] = counts.get(row["status"], 0) + 1
        return counts

    @property
    def columns(self):
        factors = []
        for row in self.rows:
            factors += [key for key in row if key.startswith("max_force_factor_") and key not in factors]
        return _FIRST_COLUMNS + factors + ["error"]

    def frame(self):
        try:
            import pandas
        except ImportError as missing:
            raise ImportError("Campaign.frame() needs pandas (apt-get install python3-pandas)") from missing
        return pandas.DataFrame(self.rows, columns=self.columns)

    def write(self):
        """Writes campaign.csv and campaign.json into output_dir (each whole or not at all)."""
        columns = self.columns
        text = io.StringIO()
        writer = csv.DictWriter(text, fieldnames=columns, lineterminator="\n")
        writer.writeheader()
        for row in self.rows:
            writer.writerow({key: "" if row.get(key) is None else row.get(key) for key in columns})
        _write_whole(os.path.join(self.output_dir, "campaign.csv"), text.getvalue())
        _write_whole(os.path.join(self.output_dir, "campaign.json"),
                     json.dumps([{key: row.get(key) for key in columns} for row in self.rows], indent=2) + "\n")

    def __len__(self):
        return len(self.rows)

    def __iter__(self):
        return iter(self.rows)

    def __repr__(self):
        counts = ", ".join(f"{count} {status}" for status, count in sorted(self.counts.items()))
        return f"<forcepsd.Campaign of {len(self.rows)} jobs: {counts}>"


def _write_whole(path, text):
    temporary = path + ".partial"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(temporary, path)


def load_job_file(path):
    """A job file as derive()'s keywords: {keyword: value}.

    Relative names in it (input, check, the events' file, files and psd) are
    taken from the job file's folder, as the program takes them; input is
    derive's file=, the [[event]] tables its events=, channels its channel;
    output_dir and the console keys (quiet, verbose, progress) are left out.
    """
    try:
        import tomllib
    except ImportError:
        try:
            import tomli as tomllib
        except ImportError as missing:
            raise ImportError("job files need Python 3.11's tomllib or the tomli package "
                              "(apt-get install python3-tomli)") from missing
    path = os.fspath(path)
    with open(path, "rb") as source:
        try:
            table = tomllib.load(source)
        except tomllib.TOMLDecodeError as error:
            raise ValueError(f"job file {path}: {error}") from None
    folder = os.path.dirname(path)

    def resolved(name):
        return name if not isinstance(name, str) or os.path.isabs(name) or not folder else os.path.join(folder, name)

    job = {}
    for key, value in table.items():
        if key in _CONSOLE_KEYS or key == "output_dir":
            continue
        if key == "input":
            job["file"] = resolved(value)
        elif key == "event":
            if not isinstance(value, list) or not all(isinstance(event, dict) for event in value):
                raise ValueError(f"job file {path}: event must be [[event]] tables")
            events = []
            for event in value:
                event = dict(event)
                for name in ("file", "psd"):
                    if name in event:
                        event[name] = resolved(event[name])
                if isinstance(event.get("files"), list):
                    event["files"] = [resolved(name) for name in event["files"]]
                events.append(event)
            job["events"] = events
        elif key == "check":
            job["check"] = resolved(value)
        elif key == "channels":
            job["channel"] = ",".join(str(name) for name in value) if isinstance(value, list) else value
        else:
            job[key] = value
    return job


def _folder_name_problem(name):
    if not isinstance(name, str) or not name.strip():
        return "must be a non-empty string"
    if "/" in name or "\0" in name or name in (".", ".."):
        return "must be a folder name (no '/', not '.' or '..')"
    return ""


def _jobs_of(jobs):
    """[(name, keywords, problem)]: problem is the text of a job file that
    could not be read ("" when read).  A list that cannot be a campaign (an
    item neither a dict nor a path, a missing or repeated name, a keyword the
    campaign sets) is a ValueError naming the job."""
    out, seen = [], set()
    for index, job in enumerate(jobs):
        where = f"job {index + 1}"
        problem = ""
        if isinstance(job, dict):
            keywords = dict(job)
            name = keywords.pop("name", None)
            if name is None:
                raise ValueError(f"{where}: give it a name (the key \"name\", its folder's name)")
        elif isinstance(job, (str, os.PathLike)):
            path = os.fspath(job)
            name = os.path.splitext(os.path.basename(path))[0]
            try:
                keywords = load_job_file(path)
            except (OSError, ValueError, TypeError) as error:
                keywords, problem = {}, _error_text(error)
        else:
            raise ValueError(f"{where}: must be a dict of derive()'s keywords or a job file's path")
        bad = _folder_name_problem(name)
        if bad:
            raise ValueError(f"{where}: name {name!r} {bad}")
        if name in seen:
            raise ValueError(f"{where}: the name {name!r} is given twice")
        for key in _RESERVED:
            if key in keywords:
                raise ValueError(f"{where} ({name}): {key} is the campaign's to set")
        seen.add(name)
        out.append((name, keywords, problem))
    return out


def _error_text(error):
    text = str(error)
    if isinstance(error, OSError) and error.filename is not None and error.strerror:
        text = f"{error.filename}: {error.strerror}"
    return f"{type(error).__name__}: {text}"


def _factor_key(q, b):
    def short(x):
        return f"{x:g}".replace(".", "p")
    return f"max_force_factor_Q{short(q)}_b{short(b)}"


def _row_of(name, summary, skipped):
    row = {"name": name, "status": summary.get("status", "complete"), "skipped": skipped,
           "record": summary.get("record"), "force_rms": summary.get("force_rms"),
           "trials_done": summary.get("trials_done"), "wall_seconds": summary.get("wall_seconds")}
    for case in summary.get("cases") or []:
        row[_factor_key(case["q"], case["b"])] = case.get("max_force_factor")
    row["error"] = ""
    return row


def _failed_row(name, status, error, wall_seconds=None):
    return {"name": name, "status": status, "skipped": False, "record": None, "force_rms": None,
            "trials_done": None, "wall_seconds": wall_seconds, "error": error}


def _same_input(planned, summary_input, keywords):
    """True when an earlier run read what this job would read."""
    if isinstance(summary_input, list) and not isinstance(planned, list):
        # A mission file: the summary lists its events, not its own name.
        return planned.get("file") is not None
    if isinstance(planned, list) != isinstance(summary_input, list):
        return False
    if isinstance(planned, list):
        return len(planned) == len(summary_input) and all(
            a.get("file") == b.get("file") and a.get("repeats") == b.get("repeats")
            for a, b in zip(planned, summary_input))
    if planned.get("file") != summary_input.get("file"):
        return False
    if planned.get("file") is None:
        force = keywords.get("force")
        return force is not None and len(force) == summary_input.get("samples")
    channel = keywords.get("channel")
    # A channel given by name is what the summary names; by number it is not
    # checked (the summary names the column it read).
    if isinstance(channel, str) and not channel.strip().isdigit():
        return summary_input.get("channel") == channel.strip()
    return True


def _already_done(folder, keywords):
    """The summary of a complete run of the job in `folder`, or None."""
    from . import _forcepsd
    try:
        with open(os.path.join(folder, "summary.json"), encoding="utf-8") as source:
            summary = json.load(source)
        settings = {key: value for key, value in keywords.items()
                    if key not in ("file", "events", "force", "dt", "time")}
        file = keywords.get("file")
        planned = json.loads(_forcepsd.planned_summary(None if file is None else os.fspath(file),
                                                       keywords.get("events"), settings))
    except (OSError, ValueError, TypeError):
        return None
    if summary.get("status") != "complete":
        return None
    ignored = ("output_dir", "threads")
    old = {key: value for key, value in (summary.get("settings") or {}).items() if key not in ignored}
    new = {key: value for key, value in planned["settings"].items() if key not in ignored}
    if old != new or summary.get("units") != planned.get("units"):
        return None
    if not _same_input(planned["input"], summary.get("input") or {}, keywords):
        return None
    for path in summary.get("files") or []:
        if not os.path.exists(os.path.join(folder, os.path.basename(path))):
            return None
    return summary


def _clear_leftovers(folder):
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        if _LEFTOVER.match(name):
            try:
                os.remove(os.path.join(folder, name))
            except OSError:
                pass


def _run_job(name, keywords, folder, threads, stop_name):
    """One job on a worker: derive() into `folder`, returning its table row."""
    from . import derive

    keywords = dict(keywords)
    if "threads" not in keywords:
        if threads is None:
            try:
                from distributed import get_worker
                threads = get_worker().state.nthreads
            except (ImportError, ValueError, AttributeError):
                threads = 0
        keywords["threads"] = threads
    stop = None
    if stop_name is not None:
        from distributed import Event
        stop = Event(stop_name)
        if stop.is_set():
            return _failed_row(name, "cancelled", "cancelled before it ran")
    last_look = [time.monotonic()]

    def progress(phase, done, total, record):
        now = time.monotonic()
        if stop is not None and now - last_look[0] >= _STOP_POLL_SECONDS:
            last_look[0] = now
            if stop.is_set():
                raise KeyboardInterrupt

    _clear_leftovers(folder)
    started = time.perf_counter()
    try:
        result = derive(output_dir=folder, progress=progress, **keywords)
    except KeyboardInterrupt:
        return _failed_row(name, "cancelled", "stopped before the search: no result files",
                           time.perf_counter() - started)
    except Exception as error:  # the job's own failure, kept in the table
        return _failed_row(name, "failed", _error_text(error), time.perf_counter() - started)
    return _row_of(name, result.summary, skipped=False)


def _import_distributed():
    try:
        import distributed
    except ImportError as missing:
        raise ImportError("forcepsd.campaign needs Dask's distributed package "
                          "(apt-get install python3-distributed python3-dask)") from missing
    return distributed


def local_cluster(workers=None, threads_per_job=None):
    """A LocalCluster for a campaign: `workers` worker processes (default
    processors // threads_per_job), each running one job at a time.

    Its worker processes ignore Ctrl-C (SIGINT), which a terminal sends to
    every process of the command: the campaign alone handles it, stopping
    the running jobs as interrupted runs instead of losing their workers.
    """
    distributed = _import_distributed()
    import signal
    import threading
    if workers is None:
        workers = max(1, (os.cpu_count() or 1) // (threads_per_job or 1))
    # Python leaves an ignored SIGINT ignored, so processes started meanwhile keep ignoring it.
    in_main = threading.current_thread() is threading.main_thread()
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN) if in_main else None
    try:
        return distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                        dashboard_address=None)
    finally:
        if in_main:
            signal.signal(signal.SIGINT, previous)


class _Progress:
    """One line per finished job on standard error."""

    def __init__(self, total, rows, enabled):
        self.enabled = enabled
        known = [row for row in rows if row is not None]
        skipped = sum(row["skipped"] for row in known)
        self.done = skipped
        self.failed = len(known) - skipped
        self.cancelled = 0
        self.left = total - len(known)
        self.started = time.monotonic()
        self.ran = 0
        if enabled:
            if skipped:
                print(f"campaign: {skipped} of {total} jobs already done, skipped", file=sys.stderr, flush=True)
            for row in known:
                if not row["skipped"]:
                    print(f"campaign: {row['name']} failed: {row['error']}", file=sys.stderr, flush=True)

    def finished(self, row):
        self.left -= 1
        self.ran += 1
        if row["status"] in ("complete", "interrupted"):
            self.done += 1
        elif row["status"] == "cancelled":
            self.cancelled += 1
        else:
            self.failed += 1
        if not self.enabled:
            return
        elapsed = time.monotonic() - self.started
        estimate = elapsed / self.ran * self.left
        what = row["status"] if not row["error"] else f"{row['status']}: {row['error']}"
        counts = f"{self.done} done, {self.failed} failed" + (f", {self.cancelled} cancelled" if self.cancelled else "")
        print(f"campaign: {row['name']} {what}; {counts}, {self.left} left"
              + (f", about {_duration_text(estimate)} left" if self.left and not self.cancelled else ""),
              file=sys.stderr, flush=True)

    def stopping(self):
        if self.enabled:
            print("campaign: interrupted: the running jobs stop as interrupted runs, the others are cancelled",
                  file=sys.stderr, flush=True)


def _duration_text(seconds):
    if seconds < 90:
        return f"{math.ceil(seconds)} s"
    if seconds < 5400:
        return f"{math.ceil(seconds / 60)} min"
    return f"{seconds / 3600:.1f} h"


def campaign(jobs, output_dir, client=None, threads_per_job=None, progress=True):
    """Runs many jobs side by side through Dask and returns their table (a Campaign).

    jobs:            dicts of derive()'s keywords, each with "name" (its
                     folder in output_dir), or job files' paths
    output_dir:      the campaign's folder (made if missing): <name>/ per
                     job, campaign.csv and campaign.json
    client:          None (a LocalCluster of this machine, closed at the
                     end), a distributed.Client, or a scheduler's address
    threads_per_job: the core's threads in each job (a job's own "threads"
                     wins); None: 1 on the LocalCluster, every thread of its
                     worker on a given cluster
    progress:        one line per finished job on standard error, with the
                     done, failed and left counts and the time left
    A job complete in its folder with the same settings and input is
    skipped; a job that fails has its error in the table and the others go
    on; Ctrl-C cancels the jobs not started, stops the running ones as an
    interrupted run stops, and returns with `interrupted` set.
    """
    distributed = _import_distributed()
    if threads_per_job is not None and (int(threads_per_job) != threads_per_job or threads_per_job < 1):
        raise ValueError(f"threads_per_job: must be a whole number above 0, not {threads_per_job!r}")
    output_dir = os.path.abspath(os.fspath(output_dir))
    planned = _jobs_of(jobs)
    os.makedirs(output_dir, exist_ok=True)
    rows = [None] * len(planned)
    to_run = []
    for index, (name, keywords, problem) in enumerate(planned):
        folder = os.path.join(output_dir, name)
        if problem:
            rows[index] = _failed_row(name, "failed", problem)
            continue
        summary = _already_done(folder, keywords)
        if summary is not None:
            rows[index] = _row_of(name, summary, skipped=True)
        else:
            to_run.append(index)
    report = _Progress(len(planned), rows, progress)
    interrupted = False
    if to_run:
        interrupted = _run_all(distributed, planned, to_run, rows, output_dir, client, threads_per_job, report)
    result = Campaign(rows, output_dir, interrupted)
    result.write()
    return result


def _run_all(distributed, planned, to_run, rows, output_dir, client, threads_per_job, report):
    """Runs the jobs `to_run` and fills their rows; True when Ctrl-C stopped them."""
    own_cluster = own_client = None
    if client is None:
        own_cluster = local_cluster(threads_per_job=threads_per_job)
        client = own_client = distributed.Client(own_cluster)
        threads_per_job = threads_per_job or 1
    elif isinstance(client, str):
        client = own_client = distributed.Client(client)
    stop_name = f"forcepsd-campaign-stop-{uuid.uuid4().hex}"
    stop = distributed.Event(stop_name, client=client)
    futures = {}
    interrupted = False
    try:
        for index in to_run:
            name, keywords, _ = planned[index]
            future = client.submit(_run_job, name, keywords, os.path.join(output_dir, name), threads_per_job,
                                   stop_name, key=f"forcepsd-{name}-{uuid.uuid4().hex[:8]}", pure=False)
            futures[future] = index
        pending = distributed.as_completed(list(futures), with_results=False)
        try:
            for future in pending:
                _collect(future, futures[future], planned, rows, report)
        except KeyboardInterrupt:
            interrupted = True
            stop.set()
            report.stopping()
            for future, index in futures.items():
                if rows[index] is None and future.status == "pending" and not _is_running(client, future):
                    future.cancel()
            # The running jobs stop at their next trial or evaluation.
            running = [future for future, index in futures.items()
                       if rows[index] is None and future.status != "cancelled"]
            try:
                for future in distributed.as_completed(running, with_results=False):
                    _collect(future, futures[future], planned, rows, report)
            except KeyboardInterrupt:
                pass  # a second Ctrl-C: leave them
            for future, index in futures.items():
                if rows[index] is None:
                    rows[index] = _failed_row(planned[index][0], "cancelled", "cancelled before it ran")
    finally:
        if own_client is not None:
            own_client.close()
        if own_cluster is not None:
            own_cluster.close()
    return interrupted


def _is_running(client, future):
    try:
        processing = client.processing()
    except Exception:
        return False
    return any(future.key in keys for keys in processing.values())


def _collect(future, index, planned, rows, report):
    name = planned[index][0]
    if future.status == "finished":
        rows[index] = future.result()
    elif future.status == "cancelled":
        rows[index] = _failed_row(name, "cancelled", "cancelled before it ran")
    else:
        # The scheduler gave up on it (its workers died more often than it retries).
        rows[index] = _failed_row(name, "failed", _error_text(future.exception()))
    report.finished(rows[index])
