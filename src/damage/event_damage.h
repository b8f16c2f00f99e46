// event_damage.h - fatigue damage and largest response of deterministic
// events (a sine dwell, a sine sweep) on the grid of natural frequencies,
// from the steady-state response instead of a time history.
//
// Notation: natural frequency fn (Hz), damping ratio zeta = 1 / (2 Q),
// frequency ratio r = f / fn.  The force transmitted by a single-degree-of-
// freedom system to its base is the input force times
//   H(r) = (1 + 2 zeta r i) / (1 - r^2 + 2 zeta r i);
// the relative displacement z of its mass, as the pseudo-acceleration
// omega0^2 z, is the input times
//   H(r) = 1 / (1 - r^2 + 2 zeta r i).
// Each function below takes the response metric (the transmitted force
// unless given); "|H|" is that metric's.  Damage index: the sum over cycles
// of amplitude^b (amplitude = half the range, in the input's unit).
// Frequencies in Hz, times in s.
#ifndef FORCEPSD_EVENT_DAMAGE_H
#define FORCEPSD_EVENT_DAMAGE_H

#include <cstddef>
#include <vector>

#include "forcepsd.h"

// |H(r)|^2 = (1 + (2 zeta r)^2) / ((1 - r^2)^2 + (2 zeta r)^2), r >= 0.
double transmitted_force_gain_squared(double r, double zeta);

// The frequency ratio at which |H| is largest:
//   r*^2 = (sqrt(1 + 8 zeta^2) - 1) / (4 zeta^2) = 2 / (1 + sqrt(1 + 8 zeta^2)),
// just below 1; |H| rises for r < r* and falls for r > r*.
double transmitted_force_peak_ratio(double zeta);

// |H(r)|^2 = 1 / ((1 - r^2)^2 + (2 zeta r)^2) of the relative displacement.
double relative_displacement_gain_squared(double r, double zeta);

// Where that |H| is largest: r*^2 = 1 - 2 zeta^2, or 0 (the top at 0 Hz,
// |H| falling for every r > 0) when zeta^2 >= 1/2.
double relative_displacement_peak_ratio(double zeta);

// The two above for a metric.
double response_gain_squared(forcepsd::ResponseMetric metric, double r, double zeta);
double response_peak_ratio(forcepsd::ResponseMetric metric, double zeta);

// Sine dwell of `frequency` f Hz, peak force `amplitude` A, `duration` T s,
// in steady state: f T full cycles of amplitude |H(f / fn[k])| A each, so
//   damage[k] = f T (|H(f / fn[k])| A)^b,   k < n.
void sine_damage(double frequency, double amplitude, double duration, const double* fn,
                 std::size_t n, double zeta, double b, double* damage,
                 forcepsd::ResponseMetric metric = forcepsd::ResponseMetric::transmitted_force);

// Largest response of that dwell: peak[k] = |H(f / fn[k])| A.
void sine_peaks(double frequency, double amplitude, const double* fn, std::size_t n, double zeta,
                double* peak,
                forcepsd::ResponseMetric metric = forcepsd::ResponseMetric::transmitted_force);

// A sine sweep between `from` and `to` Hz (either may be the larger; the
// band is the same), repeated `sweeps` times.
//  - Amplitude: one value in amp_value is a constant peak force; two or more
//    are a table at the ascending frequencies amp_freq (same length, values
//    > 0), interpolated on straight lines in (ln f, ln A) and held at the end
//    values outside the table.  No value: zero force.  (Tables whose two
//    lengths differ are read as the constant amp_value[0].)
//  - log_spacing: rate in octaves per minute (frequency rising exponentially
//    in time); otherwise linear, rate in Hz per second.  rate > 0; both ends
//    > 0, except that a linear sweep may start at 0 Hz.  Sweeps outside these
//    bounds, or of one frequency only, do no damage.
struct SweepEvent {
    double from = 0.0, to = 0.0;      // band ends, Hz
    std::vector<double> amp_freq;     // Hz, ascending (a table only)
    std::vector<double> amp_value;    // peak force, force units
    bool log_spacing = true;
    double rate = 0.0;                // octaves per minute (log) or Hz per second (linear)
    double sweeps = 1.0;              // passes through the band
};

// Peak force of the sweep at f Hz.
double sweep_amplitude(const SweepEvent& sweep, double f);

// Time of all passes, s:
//   log:    sweeps 60 log2(high / low) / rate
//   linear: sweeps (high - low) / rate
double sweep_duration(const SweepEvent& sweep);

// Quasi-static damage of the sweep for every fn[k] (k < n): each cycle is
// taken at the steady-state amplitude of its instantaneous frequency,
//   D = sweeps * integral over [low, high] of f (|H(f / fn)| A(f))^b dt/df df,
//   dt/df = 60 / (rate f ln 2)  (log),   1 / rate  (linear).
// Integrated in ln f, adaptively, to a relative error of about 1e-9, with the
// resonance (relative width ~ 2 zeta) and the table's corners as fixed
// break points.  At natural frequencies where sweep_too_fast() holds, this
// overstates the damage: the response has no time to build up.
void sweep_damage(const SweepEvent& sweep, const double* fn, std::size_t n, double zeta, double b,
                  double* damage,
                  forcepsd::ResponseMetric metric = forcepsd::ResponseMetric::transmitted_force);

// Largest steady-state response of the sweep for every fn[k]:
//   peak[k] = max over f in [low, high] of |H(f / fn[k])| A(f).
void sweep_peaks(const SweepEvent& sweep, const double* fn, std::size_t n, double zeta,
                 double* peak,
                 forcepsd::ResponseMetric metric = forcepsd::ResponseMetric::transmitted_force);

// True when fn lies in the band (ends included) and the sweep crosses fn's
// half-power band (width fn / Q) in fewer than 10 Q cycles, so that the
// response cannot reach its steady state:
//   log:    cycles = fn 60 / (Q rate ln 2)
//   linear: cycles = fn (fn / Q) / rate
bool sweep_too_fast(const SweepEvent& sweep, double fn, double Q);

#endif
