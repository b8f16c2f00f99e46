"""forcepsd: breakpoint force PSDs that envelop the fatigue damage of measured forces.

The analysis core of the forcepsd program, from numpy arrays.  Every function
computes exactly what the program computes at that step, on the same code:

    grid(fmin, fmax, dt, points_per_octave=24)    the natural-frequency grid
    damage_spectrum(force, dt, fn, q, b)          time-domain input damage (filter, rainflow)
    extreme_response(force, dt, fn, q)            largest |response| per fn
                                                  (q one Q or several, in one pass)
    response_history(force, dt, fn, q)            the filtered history of one fn
    srs(signal, dt, fn, q)                        shock response spectrum of a transient
    psd_damage(freq, psd, fn, q, b, duration)     damage of a breakpoint PSD (moments, Dirlik)
    welch(signal, dt, resolution)                 the measured PSD (average and max-hold)
    derive(force, dt, fmin=..., ...)              a whole run, returning a Result
    campaign(jobs, output_dir, client=None)       many runs side by side through Dask

Units: frequency Hz, time s, the input in the run's unit (derive's units=:
N by default, or kN, lbf, g, m/s2 - the unit changes texts only, never
numbers), the PSD in that unit squared per Hz.  Damage is the sum over
rainflow cycles of the response amplitude (peak - valley)/2 to the power b.
The response of natural frequency fn and amplification Q (damping
z = 1/(2Q)) follows `metric`:
  "transmitted-force" (the default)  the force transmitted to the base (of a
      base-driven mass, its absolute acceleration),
      H(r) = (1 + 2zri) / (1 - r^2 + 2zri), r = f/fn;
  "relative-displacement"  the displacement z of the mass relative to its
      base as the pseudo-acceleration omega0^2 z (omega0 = 2 pi fn),
      H(r) = 1 / (1 - r^2 + 2zri): z = value / omega0^2, and the
      pseudo-velocity omega0 z = value / omega0.
Both are in the input's unit and equal the input at low frequency.

Arrays may be of any numeric dtype and stride: float64 C-contiguous arrays are
used without a copy, others are converted once.  The GIL is released while
the core computes, so other Python threads keep running; the core's own
threads follow `threads` (0: every processor).

Errors: ValueError for bad settings or data (with the program's message),
OSError (FileNotFoundError for a missing file) for files, TypeError for an
unknown keyword argument.
"""

import json
import os
import warnings

import numpy as np

from . import _forcepsd

__all__ = ["grid", "damage_spectrum", "extreme_response", "response_history", "srs", "psd_damage", "welch",
           "derive", "Result", "version", "campaign", "Campaign"]

__version__ = _forcepsd.version()


def version():
    """The version of the forcepsd core, as `forcepsd --version` prints it."""
    return _forcepsd.version()


def grid(fmin, fmax, dt=0.0, *, points_per_octave=24):
    """The program's natural-frequency grid, Hz.

    `points_per_octave` points per octave (a whole number, 6 to 96; the
    program's 24 by default) from `fmin`, fmin * 2**(k / points_per_octave),
    ending at `fmax` or at the first point above the Nyquist frequency
    1/(2 dt) of a history sampled every `dt` s (dt = 0: no Nyquist limit).
    derive(..., points_per_octave=N) runs on the same grid.  Returns a 1-D
    float64 array.
    """
    return _forcepsd.grid(float(fmin), float(fmax), float(dt), float(points_per_octave))


def damage_spectrum(force, dt, fn, q, b, *, threads=0, metric="transmitted-force", oversample=1):
    """Input damage of a force history, as the program's input stage computes it.

    force: 1-D array of force samples (N), one every `dt` s, at least two.
    fn:    1-D array of natural frequencies (Hz), rising.
    q:     the amplification factor Q (above 0.5), or a sequence of them.
    b:     one fatigue exponent or a sequence of 1 to 6.
    metric: "transmitted-force" or "relative-displacement" (see the module).
    oversample: a whole number 1 to 16: the history resampled (band-limited)
    to that many times its rate before the filter, as derive(oversample=N)
    does; 1 filters it as given.  Above a tenth of the sample rate the filter
    under-counts the damage of a band-limited history; 4 keeps it within 1 %
    up to 0.3 of the rate.
    Returns an array of shape (len(fn), len(b)) for one Q, (len(q), len(fn),
    len(b)) for a sequence: the sum over rainflow cycles of the response
    amplitude to the power b (samples are taken in single precision and the
    damage rounded through single precision, as the program's files show
    it).  Several Q are filtered in one pass, every (Q, fn) pair a task for
    the core's threads; each Q's values are those of a call with that Q alone.
    """
    return _forcepsd.damage_spectrum(force, float(dt), fn, _q_argument(q), b, int(threads), str(metric),
                                     _whole(oversample, "oversample"))


def extreme_response(force, dt, fn, q, *, threads=0, metric="transmitted-force", oversample=1):
    """Largest |response| (N) per natural frequency.

    The same filter as damage_spectrum (oversample as there), over every
    sample of `force`: a 1-D array, len(fn), for one Q; (len(q), len(fn)) for
    a sequence of Q, in one pass.
    """
    return _forcepsd.extreme_response(force, float(dt), fn, _q_argument(q), int(threads), str(metric),
                                      _whole(oversample, "oversample"))


def _whole(value, name):
    """A whole number given as an int or an integral float; ValueError otherwise."""
    if isinstance(value, bool) or not float(value).is_integer():
        raise ValueError(f"{name}: must be a whole number, not {value!r}")
    return int(value)


def _q_argument(q):
    """One Q as a float, several as a 1-D float64 array (the core refuses other shapes)."""
    if np.ndim(q) == 0:
        return float(q)
    return np.asarray(q, dtype=np.float64)


def response_history(force, dt, fn, q, *, metric="transmitted-force"):
    """The response (N) of natural frequency `fn` (Hz) to `force`, one value per sample.

    The filter of damage_spectrum, from rest, each value rounded through
    single precision as the rainflow count takes it: 1-D array, len(force).
    """
    return _forcepsd.response_history(force, float(dt), float(fn), float(q), str(metric))


def srs(signal, dt, fn, q, *, metric="transmitted-force"):
    """Shock response spectrum of a transient, as a shock event of a run gets it.

    signal: 1-D array (the input's unit), one sample every `dt` s, at least
    two, taken in single precision like a history; it is followed by the rest
    a shock event gets (ln(1e6) / (zeta 2 pi fn[0]) s, zeta = 1/(2Q)), and
    filtered by the filter of damage_spectrum (`metric`: for the transmitted
    force the absolute acceleration of a base-driven mass).  fn: rising, Hz.
    Returns a dict of 1-D arrays, len(fn): "primary_max" and "primary_min"
    (the largest positive and negative response while the signal lasts, 0
    when the response never goes that way), "residual_max" and
    "residual_min" (from its last sample on, through the rest), "maximax"
    (the largest |response|: extreme_response of the padded signal), and
    "rest" (s).
    """
    return _forcepsd.srs(signal, float(dt), fn, float(q), str(metric))


def psd_damage(freq, psd, fn, q, b, duration, *, damage_model="counts", interpolation="log-log",
               metric="transmitted-force"):
    """Damage of a PSD table over `duration` s, the table read as given.

    interpolation: "log-log" (freq, psd are breakpoints, Hz rising and the
    input's unit^2/Hz, joined by power laws: the form of best.psd), "linear"
    (a sampled spectrum, linear between points: a Welch export, a digitized
    curve) or "bands" (freq an (n, 2) array of [start, end] in Hz, psd the
    level of each band).  Values may be 0; the PSD has no energy outside the
    table.  The response of each natural frequency in `fn` integrates the
    whole table, between and beyond the grid's points, against the exact
    transmissibility for its spectral moments; damage_model turns them into
    damage: "counts" (the population of Dirlik cycles, as the program's
    default), "dirlik" (Dirlik's expected damage in closed form) or
    "narrowband" (Rayleigh).  metric: "transmitted-force" or
    "relative-displacement", the response whose moments are taken.  Returns
    an array (len(fn), len(b)).
    """
    return _forcepsd.psd_damage(freq, psd, fn, float(q), b, float(duration), str(damage_model),
                                str(interpolation), str(metric))


def welch(signal, dt, resolution):
    """Welch's PSD of `signal` (sampled every `dt` s), as measured_psd.txt holds it.

    Segments overlap by half, each less its mean and weighted by the periodic
    Hann window; the segment length is the even number nearest
    1 / (resolution dt) whose prime factors are 2, 3 and 5, so the lines lie
    `resolution` Hz apart up to a rounding (the dict gives the exact figure).
    This is scipy.signal.welch(signal, 1/dt, "hann", nperseg=segment_length,
    noverlap=segment_length // 2, detrend="constant", scaling="density").
    Returns a dict: "freq" (Hz), "average" and "max_hold" (the signal's unit
    squared per Hz; max_hold is the largest segment's value per line),
    "resolution" (Hz), "segment_length", "segments" and "time_step" (s).
    ValueError naming resolution when the record gives fewer than 2 segments
    or the spectrum fewer than 8 lines.
    """
    return _forcepsd.welch(signal, float(dt), float(resolution))


class Result:
    """The outcome of derive().

    breakpoints      (n, 2) array: frequency (Hz) and PSD (the run's unit^2/Hz,
                     summary["psd_unit"]: N^2/Hz by default), as best.psd
    record           worst envelope / input damage ratio of the optimum
    force_rms        rms of the optimum PSD, in the run's unit (N by default)
    fn               natural frequencies, Hz
    input_damage     (len(q), len(b), len(fn)) array: the input's damage
    envelope_damage  same shape: the optimum PSD's damage over `duration`
    extreme_response dict: "history" and "test", each (len(q), len(fn)): the
                     input's largest response and the test's expected largest;
                     a life with shocks adds "vibration", the largest response
                     of its other events alone ("history" is then the envelope
                     of those and the shocks' SRS)
    vrs              rms response per fn under the optimum PSD (last Q)
    srs              a life with shock events: one dict per shock event and Q
                     (shock event major), as srs() returns, with "event" (its
                     label), "q" and "time_step" (s, as filtered)
    measured_psd     a list, one dict per history read, as welch() returns it
                     with the history's "name" (its columns in measured_psd.txt)
    synthesize(...)  a drive signal of the PSD, as --synthesize writes it
    interrupted      True when Ctrl-C stopped the search (the record holder so far)
    trials_done      trials of the search committed
    summary          the dict summary.json holds
    files            {name: bytes}: the program's result files
    warnings         the run's warnings, one line each (also issued as UserWarning)
    write(folder)    writes those files into `folder` (created if missing)
    """

    def __init__(self, parts):
        self.breakpoints = parts["breakpoints"]
        self.record = parts["record"]
        self.force_rms = parts["force_rms"]
        self.fn = parts["fn"]
        self.input_damage = parts["input_damage"]
        self.envelope_damage = parts["envelope_damage"]
        self.extreme_response = {"history": parts["history_peak"], "test": parts["test_peak"]}
        if "vibration_peak" in parts:
            self.extreme_response["vibration"] = parts["vibration_peak"]
        self.vrs = parts["vrs"]
        self.srs = list(parts["srs"])
        self.measured_psd = list(parts["measured_psd"])
        self.interrupted = parts["interrupted"]
        self.trials_done = parts["trials_done"]
        self.summary = json.loads(parts["summary_text"]) if parts["summary_text"] else {}
        self.files = dict(parts["files"])
        self.warnings = list(parts["warnings"])

    def synthesize(self, sample_rate=None, seconds=None, seed=1):
        """A stationary Gaussian random-phase history of the PSD `breakpoints` hold.

        As the program's --synthesize: sample_rate (samples/s; at least twice
        the last breakpoint; by default as the run took it, the larger of 2.56
        times the last breakpoint and the input's sample rate, rounded up),
        seconds (the test duration by default) and seed (of the phases; the same seed, the same
        history).  Returns (history, dt): a 1-D array in the run's unit and
        the time step in s.
        """
        if sample_rate is None:
            rate = (self.summary.get("synthesis") or {}).get("sample_rate")
            if rate is None:
                inputs = self.summary.get("input")
                steps = [h.get("time_step") for h in (inputs if isinstance(inputs, list) else [inputs or {}])]
                slowest = max((s for s in steps if s), default=None)
                rate = np.ceil(max(2.56 * float(self.breakpoints[-1, 0]), 1.0 / slowest if slowest else 0.0))
            sample_rate = float(rate)
        if seconds is None:
            seconds = self.summary.get("settings", {}).get("duration")
            if seconds is None:
                raise ValueError("seconds: the run's duration is not known; give seconds=")
        history = _forcepsd.synthesize(self.breakpoints[:, 0], self.breakpoints[:, 1], float(sample_rate),
                                       float(seconds), float(seed), "log-log")
        return history, 1.0 / float(sample_rate)

    def write(self, folder):
        """Writes the run's result files (best.psd, the damage files, ...) into `folder`.

        Each file is byte for byte what the program writes for the same run.
        Returns the list of paths written.
        """
        os.makedirs(folder, exist_ok=True)
        written = []
        for name, content in self.files.items():
            path = os.path.join(folder, name)
            with open(path, "wb") as out:
                out.write(content)
            written.append(path)
        return written

    def __repr__(self):
        state = "interrupted" if self.interrupted else "complete"
        return (f"<forcepsd.Result {state}: {len(self.breakpoints)} breakpoints, "
                f"record {self.record:.4g}, force rms {self.force_rms:.4g}>")


def derive(force=None, dt=None, *, time=None, file=None, events=None, progress=None, output_dir=None,
           **settings):
    """A whole run: the breakpoint PSD that envelops the input's damage spectra.

    The input is exactly one of:
      force, dt     a force array (N) sampled every dt s (or force with time=,
                    an array of times in s, rising);
      file=         a history, mission or measured data file, as the program reads it;
      events=       a list of dicts, each a job file's [[event]] table:
                    {"kind": "history", "file": "road.txt", "repeats": 400},
                    {"kind": "psd", "table": [[10, 0.5], [500, 0.1]], "duration": 1800},
                    {"kind": "sine", "frequency": 45, "amplitude": 3, "duration": 600},
                    {"kind": "sweep", "from": 20, "to": 400, "amplitude": 2, "rate": 1},
                    {"kind": "shock", "shape": "half-sine", "amplitude": 50, "duration": 0.011}
                    (shapes "half-sine", "terminal-peak-sawtooth",
                    "initial-peak-sawtooth", "trapezoid" with "rise" and
                    "fall" in s, "rectangle"; or "file" and "channel" of a
                    measured shock), each with "repeats".
    Settings are the job file's keys as keyword arguments:
      fmin, fmax (Hz, required), q, b (1 to 3 values each, required),
      duration (s of test, required), points_per_octave (24, 6 to 96: the
      density of the natural-frequency grid), trials (1000), breakpoints (6; 3 to 40),
      slope_limit (dB/octave, none), first_slope_positive, last_slope_negative
      (False), refine (False, True for 7000 evaluations, or a number),
      threads (0: every processor), units ("N", "kN", "lbf", "g", "m/s2", or
      the historic "metric" and "english", which are N and lbf; the unit
      changes texts only, never a number: summary["psd_unit"] names the
      PSD's unit, "N^2/Hz" by default, "g^2/Hz", "(m/s^2)^2/Hz", ...),
      sample_rate, damage_factor (1), ers_margin_db (0), check (a PSD file to
      check instead of searching), check_interpolation ("log-log", "linear" or
      "bands": the form of that table), tolerance (0.001), damage_model ("counts",
      "dirlik" or "narrowband"), metric ("transmitted-force" or
      "relative-displacement"), oversample (1; each history resampled to
      that many times its rate before the filter, see damage_spectrum),
      psd_resolution (Hz, the measured PSD's lines; chosen for the band by
      default), synthesize, synthesis_rate, synthesis_seconds, seed,
      synthesis_text and verify (the drive signal's files and check, as the
      program writes them); for a measured data file, channel (one name or
      1-based number), time_column and sample_rate_variable; scale (1: a
      multiplier on the samples as read, files and arrays alike, 1000 for kN
      data; a sound file's force at full scale).
    progress: a callable progress(phase, done, total, record) receiving what
      the program's progress line shows; phase is "reading", "input damage",
      "trials" or "refinement".  An exception it raises stops the run and is
      raised again; KeyboardInterrupt stops it as Ctrl-C does (below), also
      on a thread that receives no signals.
    output_dir: when given, the program's result files are written there as
      the run goes (the Result keeps them too).
    Ctrl-C (KeyboardInterrupt) during the trials or the refinement stops the
    search and returns the record holder so far, with interrupted=True;
    earlier it raises KeyboardInterrupt.
    The program's warnings (a PSD ended at the data's Nyquist frequency, a
    grid above a tenth of the sample rate, an over-test, ...) are issued as
    UserWarning, one each, and kept in Result.warnings.
    Returns a Result.
    """
    sources = sum(x is not None for x in (force, file, events))
    if sources != 1:
        raise ValueError("give one input: a force array (with dt or time), file= or events=")
    if force is not None and dt is None and time is None:
        raise ValueError("dt: give the time step (s) or a time array with the force")
    if events is not None:
        events = list(events)
    if file is not None:
        file = os.fspath(file)
    if output_dir is not None:
        output_dir = os.fspath(output_dir)
    if dt is not None and time is not None:
        raise ValueError("dt: give the time step or a time array, not both")
    parts = _forcepsd.derive(force, dt, time, file, events, settings, progress, output_dir)
    result = Result(parts)
    for line in result.warnings:
        warnings.warn(line, stacklevel=2)
    if output_dir is None and result.summary:
        # The run wrote into a scratch folder that is gone: the summary names
        # the files by name only, as write() will place them.
        result.summary.get("settings", {})["output_dir"] = None
        result.summary["files"] = sorted(result.files)
    return result


# Many runs through Dask (imported only when called: distributed is optional).
from .campaign import Campaign, campaign  # noqa: E402
