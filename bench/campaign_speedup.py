"""A campaign of 16 runs of the bundled example on 4 single-threaded workers
against the same 16 runs one after another, each single-threaded, in one run.

    PYTHONPATH=python python3 bench/campaign_speedup.py [JOBS] [WORKERS]

Each job is the example's run (examples/answers.txt: fmin 10, fmax 500,
Q 10 and 25, b 4 and 6.4, 100 trials, 6 breakpoints, 2 s), threads=1.  The
one-after-another runs are derive() calls in this process; the campaign runs
on a LocalCluster of WORKERS worker processes of one thread, started before
the clock starts (its start is printed apart).  Prints wall times, the
ratio, a job's own mean wall time both ways (longer in the campaign when
the machine has fewer free processors than workers), the machine's
processor count and load average; checks that both ways wrote the same
best.psd for every job, and nothing else.
"""

import os
import sys
import tempfile
import time

import forcepsd

HERE = os.path.dirname(os.path.abspath(__file__))
HISTORY = os.path.join(HERE, "..", "examples", "force_history.txt")
SETTINGS = dict(fmin=10, fmax=500, q=[10, 25], b=[4, 6.4], trials=100, breakpoints=6, duration=2.0)


def main(argv):
    import distributed

    jobs = int(argv[1]) if len(argv) > 1 else 16
    workers = int(argv[2]) if len(argv) > 2 else 4
    names = [f"job{k + 1:02d}" for k in range(jobs)]
    with tempfile.TemporaryDirectory() as scratch:
        started = time.perf_counter()
        for name in names:
            forcepsd.derive(file=HISTORY, output_dir=os.path.join(scratch, "serial", name), threads=1, **SETTINGS)
        serial = time.perf_counter() - started

        started = time.perf_counter()
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      dashboard_address=None) as cluster, distributed.Client(cluster) as client:
            startup = time.perf_counter() - started
            started = time.perf_counter()
            result = forcepsd.campaign([dict(name=name, file=HISTORY, **SETTINGS) for name in names],
                                       os.path.join(scratch, "campaign"), client=client, threads_per_job=1,
                                       progress=False)
            parallel = time.perf_counter() - started
        if result.counts != {"complete": jobs}:
            raise SystemExit(f"the campaign did not complete every job: {result.counts}")
        for name in names:
            with open(os.path.join(scratch, "serial", name, "best.psd"), "rb") as a, \
                    open(os.path.join(scratch, "campaign", name, "best.psd"), "rb") as b:
                if a.read() != b.read():
                    raise SystemExit(f"{name}: best.psd differs between the two ways")
    load = ", ".join(f"{x:.1f}" for x in os.getloadavg())
    print(f"{jobs} runs of the example, {os.cpu_count()} processors, load average {load}")
    print(f"  one after another, 1 thread each    {serial:8.2f} s")
    print(f"  campaign, {workers} workers of 1 thread     {parallel:8.2f} s  (cluster start {startup:.2f} s apart)")
    print(f"  ratio one after another / campaign  {serial / parallel:8.2f}")
    # A job's own time (its summary's wall_seconds): longer in the campaign
    # when the machine has fewer free processors than workers.
    mean = sum(row["wall_seconds"] for row in result.rows) / jobs
    print(f"  a job's own wall time: {serial / jobs:.2f} s one after another, {mean:.2f} s in the campaign")


if __name__ == "__main__":
    main(sys.argv)
