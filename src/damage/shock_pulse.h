// shock_pulse.h - classical shock pulses and the sampling of a shock event:
// the time step of a pulse, and the rest that follows every shock so that
// its responses die out.
#ifndef FORCEPSD_SHOCK_PULSE_H
#define FORCEPSD_SHOCK_PULSE_H

#include <cstddef>
#include <string>
#include <vector>

enum class PulseShape {
    half_sine,               // A sin(pi t / T)
    terminal_peak_sawtooth,  // A t / T, dropping to 0 at T
    initial_peak_sawtooth,   // A (1 - t / T), rising from 0 at 0
    trapezoid,               // rising over `rise` s, A, falling over `fall` s
    rectangle,               // A from 0 to T
};

// "half-sine", "terminal-peak-sawtooth", "initial-peak-sawtooth",
// "trapezoid", "rectangle"; and the shape a name gives (false for any other).
const char* pulse_shape_name(PulseShape shape);
bool pulse_shape_of_name(const std::string& name, PulseShape& shape);
const char* const kPulseShapeNames =
    "\"half-sine\", \"terminal-peak-sawtooth\", \"initial-peak-sawtooth\", \"trapezoid\" or \"rectangle\"";

// A pulse of peak `amplitude` A (input units) lasting `duration` T s; a
// trapezoid's rise and fall (s, >= 0, rise + fall <= T) are used by it only.
struct ShockPulse {
    PulseShape shape = PulseShape::half_sine;
    double amplitude = 0.0;
    double duration = 0.0;
    double rise = 0.0;
    double fall = 0.0;
};

// The pulse's value at t s (0 outside [0, T]).  Where it jumps (a
// sawtooth's or a rectangle's edge at 0 or T, a trapezoid's with no rise or
// fall) the value is the mean of both sides, so that the straight lines the
// filter joins the samples with keep the pulse's area and timing.
double pulse_value(const ShockPulse& pulse, double t);

// Points per period of the highest natural frequency at which a pulse is
// sampled (the sampled peak of a sine then lies within 1 - cos(pi / 100) =
// 0.05 % of the true one), and the fewest samples over the pulse.
const double kPulsePointsPerPeriod = 100.0;
const std::size_t kFewestPulseSteps = 200;

// Steps N over the pulse: the larger of kFewestPulseSteps and
// ceil(T fmax kPulsePointsPerPeriod); its time step is T / N, so that 0 and T
// are samples.
std::size_t pulse_steps(double duration, double highest_fn);

// The samples pulse_value(i T / N), i = 0 .. N (N + 1 samples).
std::vector<double> pulse_samples(const ShockPulse& pulse, std::size_t steps);

// The rest after a shock, s: the time the slowest-decaying response of the
// grid (the lowest natural frequency fmin Hz and the smallest damping ratio
// zeta) takes to fall by kRestDecay,
//   rest = ln(1 / kRestDecay) / (zeta 2 pi fmin),
// so that the residual cycles left out weigh at most kRestDecay^b of it.
const double kRestDecay = 1e-6;
double shock_rest_seconds(double lowest_fn, double smallest_zeta);

// The same as a number of samples of `time_step` s (rounded up).
std::size_t shock_rest_samples(double lowest_fn, double smallest_zeta, double time_step);

#endif
