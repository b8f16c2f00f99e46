// transmissibility.h - the squared transmissibility of an SDOF system, from
// the force on its mass (or the motion of its base) to the response that is
// enveloped: the force it transmits to its base, or the relative displacement
// of its mass in pseudo-acceleration form.
#ifndef FORCEPSD_TRANSMISSIBILITY_H
#define FORCEPSD_TRANSMISSIBILITY_H

#include "forcepsd.h"

// Squared transmissibility |H|^2 = num / den at frequency f (Hz), natural
// frequency f_nat (Hz) and damping ratio zeta, with rho = f / f_nat:
//   num = 1 + (2 zeta rho)^2,  den = (1 - rho^2)^2 + (2 zeta rho)^2.
// Numerator and denominator are returned apart so that every evaluation of
// the response PSD rounds the same way: resp = sam * num / den.
inline void transmissibility_parts(double f, double f_nat, double zeta, double& num, double& den) {
    double rho = f / f_nat;
    double two_zeta_rho_sq = (2.0 * zeta * rho) * (2.0 * zeta * rho);
    num = 1.0 + two_zeta_rho_sq;
    den = (1.0 - rho * rho) * (1.0 - rho * rho) + two_zeta_rho_sq;
}

// The same for the response `metric`: the transmitted force above, or the
// relative displacement z as omega0^2 z, whose num is 1 (den the same).
// Both are 1 at f = 0: the response is in the input's unit.
inline void response_transmissibility_parts(forcepsd::ResponseMetric metric, double f,
                                            double f_nat, double zeta, double& num,
                                            double& den) {
    transmissibility_parts(f, f_nat, zeta, num, den);
    if (metric == forcepsd::ResponseMetric::relative_displacement) num = 1.0;
}

#endif
