// shock_response.h - the shock response spectrum (SRS) of a
// transient on the grid of natural frequencies.
//
// Definition.  For each natural frequency fn and damping ratio z = 1 / (2 Q),
// x is the response of the SDOF system of the run's metric to the transient
// y[0..n) (one sample every dt s, at rest before y[0]) followed by `rest`
// samples of 0, computed by the ramp-invariant filter of the input stage
// (ramp_invariant_filter.h): the exact response to the samples joined by
// straight lines, at the samples.  For the transmitted force this is the
// absolute acceleration of a mass on a base driven by y (a force on the mass
// transmitted to its base has the same transfer function); for the relative
// displacement it is the pseudo-acceleration wn^2 z.  Both equal y at low
// frequency, in y's unit.
//   primary   the samples x[0..n), while the transient lasts
//   residual  the samples x[n-1..n + rest), the free vibration after it
//             from the transient's last sample on (the response is
//             continuous, so the residual's extreme may lie at its start)
// and for each part its largest positive value max(0, max x) and its largest
// negative value min(0, min x).  The maximax is the largest |x| over both:
//   maximax = max(primary_max, -primary_min, residual_max, -residual_min),
// the same value as the input stage's largest |response| of the transient
// padded with the same rest.
//
// The residual needs no more samples than it takes the free vibration to
// fall below the extremes it has reached: once the input is zero, x[i] =
// R E^j cos(j h + phi) with E = exp(-z wn dt), h = wn sqrt(1 - z^2) dt, and
// the envelope R at sample m follows from two samples p = x[m-1], q = x[m]:
//   R^2 = q^2 + ((p E - q cos h) / sin h)^2.
// No later sample can exceed R; the filter stops a frequency's residual when
// R has fallen below both residual extremes (with a margin of 1e-9 for
// rounding), so the result equals that of the whole rest.  Undamped systems
// (z = 0) run the whole rest.
#ifndef FORCEPSD_SHOCK_RESPONSE_H
#define FORCEPSD_SHOCK_RESPONSE_H

#include <cstddef>

#include "forcepsd.h"

// The four extremes of every fn[k], k < nfn (fn > 0, 0 <= zeta < 1, dt > 0),
// into primary_max[k], primary_min[k], residual_max[k], residual_min[k].
// Work: (n + the residual's samples) x nfn filter steps; the transient is
// filtered for 16 natural frequencies side by side, vectorized on the
// instruction set of the process (instruction_set.h), every path giving the
// same bits.
void shock_response_spectrum(const double* y, std::size_t n, std::size_t rest, double dt,
                             const double* fn, std::size_t nfn, double zeta,
                             forcepsd::ResponseMetric metric, double* primary_max,
                             double* primary_min, double* residual_max, double* residual_min);

// maximax[k] = max(primary_max[k], -primary_min[k], residual_max[k], -residual_min[k]).
void shock_maximax(const double* primary_max, const double* primary_min, const double* residual_max,
                   const double* residual_min, std::size_t nfn, double* maximax);

#endif
