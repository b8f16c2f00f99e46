// shock_response.cpp - the SRS filter loop (definition in the header).
#include "shock_response.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "instruction_set.h"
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

// Natural frequencies filtered side by side over the transient: their
// recurrences are independent, so the processor overlaps them.
const std::size_t kSideBySide = 16;

// One natural frequency's filter state and extremes.
struct Lane {
    double a1, a2, b0, b1, b2;
    double x1, x2;  // x[i-1], x[i-2]
    double high, low;
};

// The transient y[0..n) on lanes[0..kSideBySide) (unused lanes have zero
// coefficients and stay at 0), each sample's five terms added in the
// filter's order:
//   x[i] = a1 x[i-1] + a2 x[i-2] + b0 y[i] + b1 y[i-1] + b2 y[i-2].
// The state is held in local arrays of fixed length so that it stays in
// registers; the compiler vectorizes the lanes (the same arithmetic, lane
// by lane, on every instruction set: no fused multiply-adds).
__attribute__((always_inline)) inline void transient_body(const double* y, std::size_t n, Lane* lanes) {
    const std::size_t m = kSideBySide;
    double a1[m], a2[m], b0[m], b1[m], b2[m], x1[m], x2[m], high[m], low[m];
    for (std::size_t j = 0; j < m; ++j) {
        a1[j] = lanes[j].a1; a2[j] = lanes[j].a2;
        b0[j] = lanes[j].b0; b1[j] = lanes[j].b1; b2[j] = lanes[j].b2;
        x1[j] = 0.0; x2[j] = 0.0; high[j] = 0.0; low[j] = 0.0;
    }
    double u1 = 0.0, u2 = 0.0;  // y[i-1], y[i-2]
    for (std::size_t i = 0; i < n; ++i) {
        const double u = y[i];
        for (std::size_t j = 0; j < m; ++j) {
            const double x = a1[j] * x1[j] + a2[j] * x2[j] + b0[j] * u + b1[j] * u1 + b2[j] * u2;
            high[j] = x > high[j] ? x : high[j];
            low[j] = x < low[j] ? x : low[j];
            x2[j] = x1[j];
            x1[j] = x;
        }
        u2 = u1;
        u1 = u;
    }
    for (std::size_t j = 0; j < m; ++j) {
        lanes[j].x1 = x1[j]; lanes[j].x2 = x2[j];
        lanes[j].high = high[j]; lanes[j].low = low[j];
    }
}

void filter_transient_portable(const double* y, std::size_t n, Lane* lanes) { transient_body(y, n, lanes); }

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void filter_transient_avx2(const double* y, std::size_t n, Lane* lanes) {
    transient_body(y, n, lanes);
}
__attribute__((target("avx512f"))) void filter_transient_avx512(const double* y, std::size_t n, Lane* lanes) {
    transient_body(y, n, lanes);
}
#endif

// The transient on the process's instruction set (instruction_set.h).
void filter_transient(const double* y, std::size_t n, Lane* lanes) {
#if defined(__x86_64__) || defined(__i386__)
    switch (instruction_set_in_use()) {
        case InstructionSet::avx512: filter_transient_avx512(y, n, lanes); return;
        case InstructionSet::avx2: filter_transient_avx2(y, n, lanes); return;
        default: break;
    }
#endif
    filter_transient_portable(y, n, lanes);
}

// The residual of one lane after a transient of n samples whose last two
// were y_last1 = y[n-1], y_last2 = y[n-2]: `rest` samples of 0, stopped
// early once the envelope lies below both extremes (decays: zeta > 0).
void filter_residual(Lane& l, std::size_t n, double y_last1, double y_last2, std::size_t rest, bool decays) {
    // The response is continuous: the residual starts at the transient's end.
    l.high = n > 0 && l.x1 > 0.0 ? l.x1 : 0.0;
    l.low = n > 0 && l.x1 < 0.0 ? l.x1 : 0.0;
    double u1 = y_last1, u2 = y_last2;
    for (std::size_t j = 0; j < rest; ++j) {
        const double u = 0.0;
        const double x = l.a1 * l.x1 + l.a2 * l.x2 + l.b0 * u + l.b1 * u1 + l.b2 * u2;
        l.high = x > l.high ? x : l.high;
        l.low = x < l.low ? x : l.low;
        l.x2 = l.x1;
        l.x1 = x;
        u2 = u1;
        u1 = u;
        if (decays && j >= 2 && j % kEnvelopeStride == 0) {
            const double envelope = free_vibration_envelope(l.a1, l.a2, l.x2, l.x1) * kEnvelopeMargin;
            if (envelope < l.high && envelope < -l.low) break;
        }
    }
}

}  // namespace

// Per group of natural frequencies, the transient side by side, then each
// one's residual.
void shock_response_spectrum(const double* y, std::size_t n, std::size_t rest, double dt,
                             const double* fn, std::size_t nfn, double zeta,
                             forcepsd::ResponseMetric metric, double* primary_max,
                             double* primary_min, double* residual_max, double* residual_min) {
    const double y_last1 = n >= 1 ? y[n - 1] : 0.0;
    const double y_last2 = n >= 2 ? y[n - 2] : 0.0;
    for (std::size_t first = 0; first < nfn; first += kSideBySide) {
        const std::size_t count = std::min(kSideBySide, nfn - first);
        Lane lanes[kSideBySide] = {};
        for (std::size_t j = 0; j < count; ++j) {
            double c[5];
            ramp_invariant_coefficients(metric, fn[first + j], zeta, dt, c);
            lanes[j] = Lane{c[0], c[1], c[2], c[3], c[4], 0.0, 0.0, 0.0, 0.0};
        }
        filter_transient(y, n, lanes);
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t k = first + j;
            primary_max[k] = lanes[j].high;
            primary_min[k] = lanes[j].low;
            filter_residual(lanes[j], n, y_last1, y_last2, rest, zeta > 0.0);
            residual_max[k] = lanes[j].high;
            residual_min[k] = lanes[j].low;
        }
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
