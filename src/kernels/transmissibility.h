// transmissibility.h - the squared transmissibility of an SDOF system, from
// the force on its mass to the force it transmits to its base.
#ifndef FORCEPSD_TRANSMISSIBILITY_H
#define FORCEPSD_TRANSMISSIBILITY_H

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

#endif
