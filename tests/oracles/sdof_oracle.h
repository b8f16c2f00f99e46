// sdof_oracle.h - the response of a single-degree-of-freedom system to a
// piecewise-smooth input, by classical fourth-order Runge-Kutta steps far
// finer than any filter's, as the reference for the shock response spectrum.
//
// With the state v, w = v' of
//   v'' + 2 z wn v' + wn^2 v = u(t),   at rest at t = 0,
// the absolute acceleration (the transmitted force) is 2 z wn w + wn^2 v and
// the pseudo-acceleration of the relative displacement wn^2 v.
#ifndef FORCEPSD_TESTS_SDOF_ORACLE_H
#define FORCEPSD_TESTS_SDOF_ORACLE_H

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace sdof_oracle {

// u = f(t) on [t0, t1]; a jump of the input lies between two segments.
struct Segment {
    double t0, t1;
    std::function<double(double)> f;
};

struct Extremes {
    double primary_max = 0.0, primary_min = 0.0;    // t <= end of the pulse
    double residual_max = 0.0, residual_min = 0.0;  // after it
    double maximax() const {
        return std::max(std::max(primary_max, -primary_min), std::max(residual_max, -residual_min));
    }
};

// Integrates the segments in turn (each in steps of at most `step` s, ending
// on its end) and keeps the extremes of the output at every step; times up
// up to pulse_end are the primary part, from pulse_end on the residual
// (the output is continuous: pulse_end is in both).
inline Extremes integrate(const std::vector<Segment>& segments, double pulse_end, double fn,
                          double zeta, bool absolute_acceleration, double step) {
    const double wn = 2.0 * M_PI * fn;
    double v = 0.0, w = 0.0;
    Extremes e;
    for (const Segment& s : segments) {
        const int n = static_cast<int>(std::ceil((s.t1 - s.t0) / step));
        const double h = (s.t1 - s.t0) / n;
        auto acc = [&](double t, double vv, double ww) { return s.f(t) - 2.0 * zeta * wn * ww - wn * wn * vv; };
        for (int i = 0; i < n; ++i) {
            const double t = s.t0 + i * h;
            const double k1v = w, k1w = acc(t, v, w);
            const double k2v = w + 0.5 * h * k1w, k2w = acc(t + 0.5 * h, v + 0.5 * h * k1v, w + 0.5 * h * k1w);
            const double k3v = w + 0.5 * h * k2w, k3w = acc(t + 0.5 * h, v + 0.5 * h * k2v, w + 0.5 * h * k2w);
            const double k4v = w + h * k3w, k4w = acc(t + h, v + h * k3v, w + h * k3w);
            v += h / 6.0 * (k1v + 2.0 * k2v + 2.0 * k3v + k4v);
            w += h / 6.0 * (k1w + 2.0 * k2w + 2.0 * k3w + k4w);
            const double out = (absolute_acceleration ? 2.0 * zeta * wn * w : 0.0) + wn * wn * v;
            if (t + h <= pulse_end * (1.0 + 1e-12)) {
                e.primary_max = std::max(e.primary_max, out);
                e.primary_min = std::min(e.primary_min, out);
            }
            if (t + h >= pulse_end * (1.0 - 1e-12)) {
                e.residual_max = std::max(e.residual_max, out);
                e.residual_min = std::min(e.residual_min, out);
            }
        }
    }
    return e;
}

}  // namespace sdof_oracle

#endif
