// shock_response_spectrum.cpp - the SRS filter loop (definition in the header).
#include "shock_response_spectrum.h"

#include <cmath>
#include <limits>

#include "ramp_invariant_filter.h"

namespace {

// Residual samples between two looks at the envelope.
const std::size_t kEnvelopeStride = 32;
// The envelope must lie this far below both extremes before the residual stops.
const double kEnvelopeMargin = 1.0 + 1e-9;

// Envelope R of the free vibration at sample m from p = x[m-1] and q = x[m]
// (the input zero since x[m-2]): R^2 = q^2 + ((p E - q cos h) / sin h)^2 with
// E^2 = -a2 and cos h = a1 / (2 E).  Infinite when sin h is too small to
// divide by (h near 0 or pi: the residual then runs to the end).
double free_vibration_envelope(double a1, double a2, double p, double q) {
    const double e = std::sqrt(-a2);
    const double cos_h = a1 / (2.0 * e);
    const double sin_squared = 1.0 - cos_h * cos_h;
    if (!(sin_squared > 1e-12)) return std::numeric_limits<double>::infinity();
    const double s = p * e - q * cos_h;
    return std::sqrt(q * q + s * s / sin_squared);
}

}  // namespace

// Per natural frequency, the filter
//   x[i] = a1 x[i-1] + a2 x[i-2] + b0 y[i] + b1 y[i-1] + b2 y[i-2]
// over y[0..n) and then over zeros, its extremes kept per part.
void shock_response_spectrum(const double* y, std::size_t n, std::size_t rest, double dt,
                             const double* fn, std::size_t nfn, double zeta,
                             forcepsd::ResponseMetric metric, double* primary_max,
                             double* primary_min, double* residual_max, double* residual_min) {
    for (std::size_t k = 0; k < nfn; ++k) {
        double c[5];
        ramp_invariant_coefficients(metric, fn[k], zeta, dt, c);
        const double a1 = c[0], a2 = c[1], b0 = c[2], b1 = c[3], b2 = c[4];
        double x1 = 0.0, x2 = 0.0;  // x[i-1], x[i-2]
        double u1 = 0.0, u2 = 0.0;  // y[i-1], y[i-2]
        double high = 0.0, low = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double u = y[i];
            const double x = a1 * x1 + a2 * x2 + b0 * u + b1 * u1 + b2 * u2;
            high = x > high ? x : high;
            low = x < low ? x : low;
            x2 = x1;
            x1 = x;
            u2 = u1;
            u1 = u;
        }
        primary_max[k] = high;
        primary_min[k] = low;
        // The response is continuous: the residual starts at the transient's end.
        high = n > 0 && x1 > 0.0 ? x1 : 0.0;
        low = n > 0 && x1 < 0.0 ? x1 : 0.0;
        const bool decays = zeta > 0.0;
        for (std::size_t j = 0; j < rest; ++j) {
            const double u = 0.0;
            const double x = a1 * x1 + a2 * x2 + b0 * u + b1 * u1 + b2 * u2;
            high = x > high ? x : high;
            low = x < low ? x : low;
            x2 = x1;
            x1 = x;
            u2 = u1;
            u1 = u;
            if (decays && j >= 2 && j % kEnvelopeStride == 0) {
                const double envelope = free_vibration_envelope(a1, a2, x2, x1) * kEnvelopeMargin;
                if (envelope < high && envelope < -low) break;
            }
        }
        residual_max[k] = high;
        residual_min[k] = low;
    }
}

void shock_maximax(const double* primary_max, const double* primary_min, const double* residual_max,
                   const double* residual_min, std::size_t nfn, double* maximax) {
    for (std::size_t k = 0; k < nfn; ++k) {
        double m = primary_max[k];
        m = -primary_min[k] > m ? -primary_min[k] : m;
        m = residual_max[k] > m ? residual_max[k] : m;
        m = -residual_min[k] > m ? -residual_min[k] : m;
        maximax[k] = m;
    }
}
