// ramp_invariant_filter.h - the recursive filter of a single-degree-of-
// freedom system that the input stage and the shock response spectrum run.
#ifndef FORCEPSD_RAMP_INVARIANT_FILTER_H
#define FORCEPSD_RAMP_INVARIANT_FILTER_H

#include "forcepsd.h"

// Ramp-invariant recursive filters of an SDOF system: the output at every
// sample is the exact response to the input joined by straight lines between
// its samples.  With wn = 2 pi fn, wd = wn sqrt(1 - z^2), E = exp(-z wn dt),
// h = wd dt, g = E sin(h) / h, both have the poles of the system,
//   a1 = 2 E cos(h)   a2 = -E^2,
// and differ in their feed-forward weights.
//
// The force transmitted to the base by a force on the mass (equally, the
// absolute acceleration of a mass driven by its base's acceleration),
// H(s) = (2 z wn s + wn^2) / (s^2 + 2 z wn s + wn^2),
// (1 + 2 z r i) / (1 - r^2 + 2 z r i) at frequency ratio r:
//   b0 = 1 - g   b1 = 2 (g - E cos(h))   b2 = E^2 - g
//
// The displacement of the mass relative to the base, times wn^2 (the
// pseudo-acceleration), driven by the base's acceleration,
// H(s) = wn^2 / (s^2 + 2 z wn s + wn^2), 1 / (1 - r^2 + 2 z r i):
// with c = 2 z / (wn dt) and k = 1 - 2 z^2,
//   b0 = 1 - c (1 - E cos(h)) - k g
//   b1 = c (1 - E^2) - 2 E cos(h) + 2 k g
//   b2 = E^2 - c (E cos(h) - E^2) - k g
// These are the ramp-invariant transform (1 - q)^2 / (q dt) Q{H(s) / s^2},
// q the delay of one sample and Q{} the transform of the sampled response,
// of the partial fractions
//   H(s) / s^2 = 1/s^2 - (2 z / wn) / s
//                + ((2 z / wn) s + 4 z^2 - 1) / (s^2 + 2 z wn s + wn^2).
//
// The coefficients depend only on fn dt and z, and b0 + b1 + b2 = 1 - a1 - a2
// (a constant input passes with gain 1).  Needs 0 <= z < 1 (z = 0: undamped)
// and fn, dt > 0.  c receives a1, a2, b0, b1, b2; the filter is then
//   x[i] = a1 x[i-1] + a2 x[i-2] + b0 y[i] + b1 y[i-1] + b2 y[i-2],
// the five terms added in this order, at rest (x, y = 0) before i = 0.
void ramp_invariant_coefficients(forcepsd::ResponseMetric metric, double fn, double zeta,
                                 double time_step, double c[5]);

#endif
