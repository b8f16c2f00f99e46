"""The input stage from Python against the program's, on 2,000,000 samples.

    PYTHONPATH=python python3 bench/bench_python.py [PROGRAM] [THREADS]

PROGRAM defaults to build/forcepsd, THREADS to 1 (0: every processor).
Times forcepsd.damage_spectrum(force, dt, fn, q, b) for one Q and the run's b
on the run's grid, derive() of the same run with one trial, and the program
run on the same history as a text file with --trials 1.  The program's time
is the whole process: reading 2,000,000 text lines, the input stage for that
Q, one trial and the result files.  CPU times (every thread of the call or
process) with the same thread count; prints figures and checks nothing.
"""

import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np

import forcepsd

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = 2_000_000
DT = 1e-4                      # 10 kHz, 200 s
FMIN, FMAX, Q, B, DURATION = 10.0, 500.0, 10.0, [4.0, 6.4], 2.0


def history():
    """Band-limited random force, N: white noise shaped to fall off above 300 Hz."""
    rng = np.random.default_rng(7)
    spectrum = np.fft.rfft(rng.standard_normal(SAMPLES))
    f = np.fft.rfftfreq(SAMPLES, DT)
    spectrum /= 1.0 + (f / 300.0) ** 4
    force = np.fft.irfft(spectrum, SAMPLES)
    return 50.0 * force / force.std()


def cpu_and_wall(call):
    cpu, wall = time.process_time(), time.perf_counter()
    value = call()
    return value, time.process_time() - cpu, time.perf_counter() - wall


def program_run(program, path, threads):
    command = [program, os.path.basename(path), "--fmin", str(FMIN), "--fmax", str(FMAX), "--q", str(Q),
               "--b", ",".join(str(b) for b in B), "--trials", "1", "--duration", str(DURATION),
               "--threads", str(threads), "--no-progress", "--quiet"]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    wall = time.perf_counter()
    done = subprocess.run(command, cwd=os.path.dirname(path), capture_output=True, text=True)
    wall = time.perf_counter() - wall
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        raise SystemExit(f"{program} ended with status {done.returncode}:\n{done.stderr}")
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, wall


def core_stage(program, raw, threads):
    """CPU s of the same input stage called from C++ (bench_input_stage_core beside PROGRAM), or None."""
    harness = os.path.join(os.path.dirname(program), "bench_input_stage_core")
    if not os.access(harness, os.X_OK):
        return None
    done = subprocess.run([harness, raw, repr(DT), str(threads)], capture_output=True, text=True, check=True)
    for line in done.stdout.splitlines():
        if line.strip().startswith("cpu"):
            return float(line.split()[1])
    return None


def main(argv):
    program = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(HERE, "..", "build", "forcepsd"))
    threads = int(argv[2]) if len(argv) > 2 else 1
    force = history()
    fn = forcepsd.grid(FMIN, FMAX, DT)
    print(f"{SAMPLES} samples, dt {DT} s, {len(fn)} natural frequencies, Q {Q:g}, b {B}, threads {threads}")

    forcepsd.damage_spectrum(force[:10000], DT, fn, Q, B, threads=threads)   # pool and tables warm
    # Best of three, as the C++ harness takes it.
    spectrum_cpu, spectrum_wall = min(
        cpu_and_wall(lambda: forcepsd.damage_spectrum(force, DT, fn, Q, B, threads=threads))[1:]
        for _ in range(3))
    _, derive_cpu, derive_wall = cpu_and_wall(
        lambda: forcepsd.derive(force, DT, fmin=FMIN, fmax=FMAX, q=Q, b=B, duration=DURATION, trials=1,
                                threads=threads))

    with tempfile.TemporaryDirectory() as folder:
        raw = os.path.join(folder, "force.f64")
        force.astype(np.float64).tofile(raw)
        core_cpu = core_stage(program, raw, threads)
        path = os.path.join(folder, "history.txt")
        t = DT * np.arange(SAMPLES)
        np.savetxt(path, np.column_stack([t, force]), fmt="%.6f, %.6f", header="Time (sec), Force (N)",
                   comments="")
        program_cpu, program_wall = program_run(program, path, threads)

    print(f"{'':34s}{'cpu s':>9s}{'wall s':>9s}")
    print(f"{'forcepsd.damage_spectrum':34s}{spectrum_cpu:9.3f}{spectrum_wall:9.3f}")
    print(f"{'forcepsd.derive, 1 trial':34s}{derive_cpu:9.3f}{derive_wall:9.3f}")
    print(f"{'program, 1 trial (reads the text)':34s}{program_cpu:9.3f}{program_wall:9.3f}")
    if core_cpu is not None:
        print(f"{'the same input stage from C++':34s}{core_cpu:9.3f}")
        print(f"damage_spectrum / C++ input stage cpu: {spectrum_cpu / core_cpu:.3f} (target: within 1.05)")
    print(f"program / damage_spectrum cpu: {program_cpu / spectrum_cpu:.2f}; "
          f"program / derive cpu: {program_cpu / derive_cpu:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
