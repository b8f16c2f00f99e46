// shock_pulse.cpp - classical pulses and the sampling of shock events.
#include "shock_pulse.h"

#include <cmath>

namespace {

// Turns a classical pulse into evenly spaced samples and sizes the rest after a shock. The count
// from pulse_steps is meant for pulse_samples, which evaluates pulse_value at each instant;
// shock_rest_samples turns the decay time into a sample count. No state is kept between calls.
const double kPi = 3.141592653589793;

struct ShapeName {
    PulseShape shape;
    const char* name;
};
// Both lookups scan this table, so a shape without a row has the name "" and cannot be selected by
// text.
const ShapeName kShapeNames[] = {
    {PulseShape::half_sine, "half-sine"},
    {PulseShape::terminal_peak_sawtooth, "terminal-peak-sawtooth"},
    {PulseShape::initial_peak_sawtooth, "initial-peak-sawtooth"},
    {PulseShape::trapezoid, "trapezoid"},
    {PulseShape::rectangle, "rectangle"},
};

// The trapezoid's value inside [0, T]: a jump where rise or fall is 0.
double trapezoid_value(const ShockPulse& p, double t) {
    const double a = p.amplitude;
    // With rise 0 this never divides by zero, because pulse_value passes no negative t.
    if (t < p.rise) return a * t / p.rise;
    if (t == 0.0) return 0.5 * a;                  // rise 0: the edge at 0
    if (t == p.duration && p.fall == 0.0) return 0.5 * a;
    const double fall_start = p.duration - p.fall;
    // With fall 0, fall_start equals the duration and t cannot exceed it, so this division is
    // skipped.
    if (t > fall_start) return a * (p.duration - t) / p.fall;
    return a;
}

}  // namespace

const char* pulse_shape_name(PulseShape shape) {
    for (const ShapeName& row : kShapeNames) {
        if (row.shape == shape) return row.name;
    }
    return "";
}

// On false, shape keeps the caller's value.
bool pulse_shape_of_name(const std::string& name, PulseShape& shape) {
    for (const ShapeName& row : kShapeNames) {
        if (name == row.name) {
            shape = row.shape;
            return true;
        }
    }
    return false;
}

double pulse_value(const ShockPulse& p, double t) {
    const double a = p.amplitude;
    const double T = p.duration;
    if (t < 0.0 || t > T) return 0.0;
    switch (p.shape) {
        case PulseShape::half_sine:
            return a * std::sin(kPi * t / T);
        case PulseShape::terminal_peak_sawtooth:
            // The exact comparison works because pulse_samples passes the duration itself as its
            // last t.
            return t == T ? 0.5 * a : a * t / T;
        case PulseShape::initial_peak_sawtooth:
            return t == 0.0 ? 0.5 * a : a * (1.0 - t / T);
        case PulseShape::trapezoid:
            return trapezoid_value(p, t);
        case PulseShape::rectangle:
            return (t == 0.0 || t == T) ? 0.5 * a : a;
    }
    return 0.0;
}

std::size_t pulse_steps(double duration, double highest_fn) {
    const double steps = std::ceil(duration * highest_fn * kPulsePointsPerPeriod);
    // The negated test also sends NaN to the minimum, before the cast. 0.5 s at 2 Hz gives 100,
    // raised to 200; at 10 Hz it gives 500.
    if (!(steps > static_cast<double>(kFewestPulseSteps))) return kFewestPulseSteps;
    return static_cast<std::size_t>(steps);
}

std::vector<double> pulse_samples(const ShockPulse& pulse, std::size_t steps) {
    std::vector<double> y(steps + 1);
    // Needs steps above 0, which pulse_steps ensures.
    const double step = pulse.duration / static_cast<double>(steps);
    for (std::size_t i = 0; i <= steps; ++i) {
        // The last sample is T itself, not N (T / N), which may round past it.
        const double t = i == steps ? pulse.duration : static_cast<double>(i) * step;
        y[i] = pulse_value(pulse, t);
    }
    return y;
}

double shock_rest_seconds(double lowest_fn, double smallest_zeta) {
    // For 10 Hz and zeta 0.05: 13.816 / 3.1416 = 4.398 s, or 4398 samples at 1 ms.
    return std::log(1.0 / kRestDecay) / (smallest_zeta * 2.0 * kPi * lowest_fn);
}

std::size_t shock_rest_samples(double lowest_fn, double smallest_zeta, double time_step) {
    return static_cast<std::size_t>(std::ceil(shock_rest_seconds(lowest_fn, smallest_zeta) / time_step));
}
