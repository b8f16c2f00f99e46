// The shock response spectrum against the undamped half-sine's closed form,
// against a fine-step Runge-Kutta oracle (damped, classical pulses, both
// metrics) and against the input stage's largest response of the same
// transient padded with its rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "forcepsd.h"
#include "instruction_set.h"
#include "sdof_oracle.h"
#include "shock_pulse.h"
#include "shock_response.h"

namespace {

using forcepsd::ResponseMetric;

struct Spectrum {
    std::vector<double> primary_max, primary_min, residual_max, residual_min;
};

// The kernel on a pulse sampled as a shock event is: at the step that a grid
// reaching `highest_fn` gives it, followed by `rest_seconds` of rest.
Spectrum srs_of_pulse(const ShockPulse& pulse, double highest_fn, const std::vector<double>& fn, double zeta,
                      ResponseMetric metric, double rest_seconds, double* step = nullptr) {
    const std::size_t steps = pulse_steps(pulse.duration, highest_fn);
    const std::vector<double> y = pulse_samples(pulse, steps);
    const double dt = pulse.duration / static_cast<double>(steps);
    if (step != nullptr) *step = dt;
    const std::size_t rest = static_cast<std::size_t>(std::ceil(rest_seconds / dt));
    Spectrum s;
    for (auto* v : {&s.primary_max, &s.primary_min, &s.residual_max, &s.residual_min}) v->resize(fn.size());
    shock_response_spectrum(y.data(), y.size(), rest, dt, fn.data(), fn.size(), zeta, metric, s.primary_max.data(),
                            s.primary_min.data(), s.residual_max.data(), s.residual_min.data());
    return s;
}

// fn T from 0.05 to 20, `count` points evenly in log.
std::vector<double> products(int count) {
    std::vector<double> p;
    for (int i = 0; i < count; ++i) p.push_back(0.05 * std::pow(400.0, i / (count - 1.0)));
    return p;
}

// ---- The undamped half-sine in closed form ------------------------------------
//
// Base input u = A sin(W t) on [0, T], W = pi / T, and an undamped system of
// wn = 2 pi fn; with rho = W / wn = 1 / (2 fn T), the Duhamel integral
//   x(t) = wn integral_0^t u(s) sin(wn (t - s)) ds
// gives, while the pulse lasts,
//   x(t) = A / (1 - rho^2) (sin(W t) - rho sin(wn t)),
// whose stationary points are the roots of cos(W t) = cos(wn t):
//   t = 2 pi m / (wn + W)  and  t = 2 pi m / |wn - W|,  m = 1, 2, ...
// The primary extremes are the largest and smallest of x at those within
// (0, T] and at T (and 0 at t = 0).  After the pulse the free vibration has
// the amplitude sqrt(x(T)^2 + (x'(T) / wn)^2) with x(T) = -A rho sin(wn T) /
// (1 - rho^2) and x'(T) = -A W (1 + cos(wn T)) / (1 - rho^2):
//   residual = 2 A rho |cos(wn T / 2)| / |1 - rho^2|
//            = A 4 fn T |cos(pi fn T)| / |4 (fn T)^2 - 1|,
// reached both ways.  Undamped, the absolute acceleration and the
// pseudo-acceleration are the same.
struct Closed {
    double primary_max, primary_min, residual;
};

Closed half_sine_closed_form(double a, double T, double fn) {
    const double wn = 2.0 * M_PI * fn, w = M_PI / T, rho = w / wn;
    auto x = [&](double t) { return a / (1.0 - rho * rho) * (std::sin(w * t) - rho * std::sin(wn * t)); };
    Closed c{0.0, 0.0, 0.0};
    std::vector<double> times{T};
    for (double rate : {wn + w, std::fabs(wn - w)}) {
        for (int m = 1; 2.0 * M_PI * m / rate <= T; ++m) times.push_back(2.0 * M_PI * m / rate);
    }
    for (double t : times) {
        c.primary_max = std::max(c.primary_max, x(t));
        c.primary_min = std::min(c.primary_min, x(t));
    }
    c.residual = 2.0 * a * rho * std::fabs(std::cos(wn * T / 2.0)) / std::fabs(1.0 - rho * rho);
    return c;
}

// The closed form is a limit 0/0 at fn T = 1/2; the grid of products passes
// near it, not on it.  Errors are judged against the larger of the value and
// a tenth of A: the residual has zeros at fn T = 3/2, 5/2, ..., where a
// relative error means nothing.
TEST(ShockResponseSpectrum, UndampedHalfSineMatchesItsClosedFormPrimaryAndResidual) {
    const double a = 3.0, T = 0.011;
    const std::vector<double> p = products(81);
    std::vector<double> fn;
    for (double v : p) fn.push_back(v / T);
    // Undamped, the residual never decays: a rest of ten of the lowest
    // frequency's periods lets every sampled peak come near the envelope.
    const ShockPulse pulse{PulseShape::half_sine, a, T, 0.0, 0.0};
    for (ResponseMetric metric : {ResponseMetric::transmitted_force, ResponseMetric::relative_displacement}) {
        const Spectrum s = srs_of_pulse(pulse, fn.back(), fn, 0.0, metric, 10.0 / fn.front());
        double worst = 0.0;
        for (std::size_t k = 0; k < fn.size(); ++k) {
            const Closed c = half_sine_closed_form(a, T, fn[k]);
            auto err = [&](double got, double want) { return std::fabs(got - want) / std::max(std::fabs(want), 0.1 * a); };
            const double e = std::max({err(s.primary_max[k], c.primary_max), err(s.primary_min[k], c.primary_min),
                                       err(s.residual_max[k], c.residual), err(-s.residual_min[k], c.residual)});
            EXPECT_LT(e, 0.01) << "fn T = " << p[k];
            worst = std::max(worst, e);
        }
        std::printf("undamped half-sine, worst error %.3g %%\n", 100.0 * worst);
    }
    // The closed form itself: the primary spectrum's top is the textbook 1.77 A
    // (near fn T = 0.8).
    double top = 0.0;
    for (double v : p) top = std::max(top, half_sine_closed_form(a, T, v / T).primary_max / a);
    EXPECT_NEAR(top, 1.768, 0.01);
}

// ---- Against the Runge-Kutta oracle ----------------------------------------------

// The pulse as the oracle's smooth segments, then `tail` s of rest.
std::vector<sdof_oracle::Segment> segments_of(const ShockPulse& p, double tail) {
    const double a = p.amplitude, T = p.duration;
    std::vector<sdof_oracle::Segment> s;
    switch (p.shape) {
        case PulseShape::half_sine:
            s.push_back({0.0, T, [=](double t) { return a * std::sin(M_PI * t / T); }});
            break;
        case PulseShape::terminal_peak_sawtooth:
            s.push_back({0.0, T, [=](double t) { return a * t / T; }});
            break;
        case PulseShape::initial_peak_sawtooth:
            s.push_back({0.0, T, [=](double t) { return a * (1.0 - t / T); }});
            break;
        case PulseShape::rectangle:
            s.push_back({0.0, T, [=](double) { return a; }});
            break;
        case PulseShape::trapezoid: {
            const double r = p.rise, f = p.fall;
            if (r > 0.0) s.push_back({0.0, r, [=](double t) { return a * t / r; }});
            s.push_back({r, T - f, [=](double) { return a; }});
            if (f > 0.0) s.push_back({T - f, T, [=](double t) { return a * (T - t) / f; }});
            break;
        }
    }
    s.push_back({T, T + tail, [](double) { return 0.0; }});
    return s;
}

struct OracleCase {
    ShockPulse pulse;
    double q;
    ResponseMetric metric;
};

// Errors against the larger of the value and a tenth of the maximax.
TEST(ShockResponseSpectrum, DampedAndClassicalPulsesMatchTheRungeKuttaOracle) {
    const double T = 0.006;
    const OracleCase cases[] = {
        {{PulseShape::half_sine, 50.0, T, 0.0, 0.0}, 10.0, ResponseMetric::transmitted_force},
        {{PulseShape::half_sine, 50.0, T, 0.0, 0.0}, 10.0, ResponseMetric::relative_displacement},
        {{PulseShape::terminal_peak_sawtooth, 20.0, T, 0.0, 0.0}, 10.0, ResponseMetric::transmitted_force},
        {{PulseShape::trapezoid, 20.0, T, 0.001, 0.002}, 10.0, ResponseMetric::transmitted_force},
        {{PulseShape::trapezoid, 20.0, T, 0.0, 0.002}, 25.0, ResponseMetric::relative_displacement},
        {{PulseShape::initial_peak_sawtooth, 20.0, T, 0.0, 0.0}, 10.0, ResponseMetric::transmitted_force},
        {{PulseShape::rectangle, 20.0, T, 0.0, 0.0}, 10.0, ResponseMetric::transmitted_force},
    };
    const std::vector<double> p = products(17);
    std::vector<double> fn;
    for (double v : p) fn.push_back(v / T);
    for (const OracleCase& c : cases) {
        const double zeta = 0.5 / c.q;
        const Spectrum s = srs_of_pulse(c.pulse, fn.back(), fn, zeta, c.metric, 3.0 / fn.front());
        double worst = 0.0;
        for (std::size_t k = 0; k < fn.size(); ++k) {
            const double tail = 3.0 / fn[k];  // the residual's extremes lie in its first period
            const double step = std::min(1.0 / (4000.0 * fn[k]), T / 4000.0);
            const sdof_oracle::Extremes o = sdof_oracle::integrate(
                segments_of(c.pulse, tail), T, fn[k], zeta, c.metric == ResponseMetric::transmitted_force, step);
            const double scale = 0.1 * o.maximax();
            auto err = [&](double got, double want) { return std::fabs(got - want) / std::max(std::fabs(want), scale); };
            const double e = std::max({err(s.primary_max[k], o.primary_max), err(s.primary_min[k], o.primary_min),
                                       err(s.residual_max[k], o.residual_max), err(s.residual_min[k], o.residual_min)});
            EXPECT_LT(e, 0.005) << pulse_shape_name(c.pulse.shape) << " Q " << c.q << ", fn T = " << p[k];
            worst = std::max(worst, e);
        }
        std::printf("%s Q %g %s: worst error %.3g %%\n", pulse_shape_name(c.pulse.shape), c.q,
                    forcepsd::response_metric_name(c.metric), 100.0 * worst);
    }
}

// The residual stops early once the free vibration's envelope lies below its
// extremes: the maximax equals the input stage's largest |response| of the
// same samples padded with the whole rest, bit for bit, on every
// instruction set the processor has.
TEST(ShockResponseSpectrum, MaximaxEqualsTheInputStagePeakOfThePaddedTransient) {
    const double dt = 1e-4;
    std::vector<double> y;
    for (int i = 0; i < 700; ++i) {
        const double t = i * dt;
        y.push_back(static_cast<float>(40.0 * std::exp(-t / 0.01) * std::sin(2.0 * M_PI * 310.0 * t) +
                                       15.0 * std::sin(2.0 * M_PI * 47.0 * t + 0.3)));
    }
    const std::vector<double> fn = forcepsd::grid(5.0, 2000.0, dt);
    const InstructionSet saved = instruction_set_in_use();
    std::vector<InstructionSet> paths{InstructionSet::portable};
    if (widest_instruction_set() != InstructionSet::portable) paths.push_back(InstructionSet::avx2);
    if (widest_instruction_set() == InstructionSet::avx512) paths.push_back(InstructionSet::avx512);
    for (double q : {5.0, 10.0, 50.0}) {
        for (ResponseMetric metric : {ResponseMetric::transmitted_force, ResponseMetric::relative_displacement}) {
            const std::size_t rest = shock_rest_samples(fn.front(), 0.5 / q, dt);
            std::vector<double> padded = y;
            padded.resize(y.size() + rest, 0.0);
            const std::vector<double> peak =
                forcepsd::extreme_response(padded.data(), padded.size(), dt, fn, q, 1, metric);
            for (InstructionSet path : paths) {
                set_instruction_set(path);
                std::vector<double> pmax(fn.size()), pmin(fn.size()), rmax(fn.size()), rmin(fn.size()),
                    mm(fn.size());
                shock_response_spectrum(y.data(), y.size(), rest, dt, fn.data(), fn.size(), 0.5 / q, metric,
                                        pmax.data(), pmin.data(), rmax.data(), rmin.data());
                shock_maximax(pmax.data(), pmin.data(), rmax.data(), rmin.data(), fn.size(), mm.data());
                for (std::size_t k = 0; k < fn.size(); ++k) {
                    ASSERT_EQ(mm[k], peak[k]) << instruction_set_name(path) << ", Q " << q << ", fn " << fn[k];
                    EXPECT_GT(rmax[k], 0.0);
                    EXPECT_LT(rmin[k], 0.0);
                }
            }
            set_instruction_set(saved);
        }
    }
}

}  // namespace
