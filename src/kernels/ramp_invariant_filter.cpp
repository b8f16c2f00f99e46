// ramp_invariant_filter.cpp - coefficients of the SDOF filter (formulas in
// the header).
#include "ramp_invariant_filter.h"

#include <cmath>

void ramp_invariant_coefficients(forcepsd::ResponseMetric metric, double fn, double zeta,
                                 double time_step, double c[5]) {
    const double pi = 3.141592653589793;
    double wn = 2.0 * pi * fn;
    // Real only for zeta up to 1; at exactly 1, h becomes 0 and g below turns into 0/0.
    double wd = wn * std::sqrt(1.0 - zeta * zeta);
    double e = std::exp(-zeta * wn * time_step);
    double h = wd * time_step;
    double ecos = e * std::cos(h);
    double esin = e * std::sin(h);
    double g = esin / h;
    // The feedback pair is shared by both metrics; only c[2] to c[4] depend on the branch.
    c[0] = 2.0 * ecos;
    c[1] = -(e * e);
    if (metric == forcepsd::ResponseMetric::relative_displacement) {
        double damping_term = 2.0 * zeta / (wn * time_step);
        double k = 1.0 - 2.0 * zeta * zeta;
        c[2] = 1.0 - damping_term * (1.0 - ecos) - k * g;
        c[3] = damping_term * (1.0 - e * e) - 2.0 * ecos + 2.0 * k * g;
        c[4] = e * e - damping_term * (ecos - e * e) - k * g;
        return;
    }
    // With zeta = 0 and fn * time_step = 0.25, h = pi/2 and g = 0.6366, so the weights are 0.3634,
    // 1.2732, 0.3634.
    c[2] = 1.0 - g;
    c[3] = 2.0 * (g - ecos);
    c[4] = e * e - g;
}
