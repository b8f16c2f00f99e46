// expected_damage.h - the expected fatigue damage of a stationary Gaussian
// response in closed form, from its spectral moments.
//
// The damage index is the sum of cycle amplitude^b over the duration T.  For
// a response of one-sided PSD G(f) (f in Hz) with moments m_p = integral of
// f^p G(f) df, a rate of cycles nu and an amplitude density p(A),
//   D = nu T E[A^b],   E[A^b] = m0^(b/2) E[Z^b],   Z = A / sqrt(m0).
//
// Dirlik's density (nu = E[P] = sqrt(m4/m2), the rate of peaks), with
//   x_m = (m1/m0) sqrt(m2/m4), gamma = m2 / sqrt(m0 m4)
//   D1 = 2 (x_m - gamma^2) / (1 + gamma^2)
//   R  = (gamma - x_m - D1^2) / (1 - gamma - D1 + D1^2)
//   D2 = (1 - gamma - D1 + D1^2) / (1 - R),  D3 = 1 - D1 - D2
//   Qd = 1.25 (gamma - D3 - D2 R) / D1
//   p(Z) = D1/Qd e^(-Z/Qd) + D2 Z/R^2 e^(-Z^2/(2R^2)) + D3 Z e^(-Z^2/2)
// has the moments
//   E[Z^b] = D1 Qd^b G(1+b) + 2^(b/2) G(1+b/2) (D2 |R|^b + D3),
// G the gamma function.  The narrow-band (Rayleigh) form takes the rate of
// zero up-crossings nu0 = sqrt(m2/m0) and E[Z^b] = 2^(b/2) G(1+b/2).
//
// Limits.  As the bandwidth vanishes (gamma -> 1) D1, 1 - gamma - D1 + D1^2
// and R all tend to 0 and the parameters become 0/0; Dirlik's density then
// tends to the Rayleigh one, which is taken when 1 - gamma < kNarrowBand or
// a parameter is not finite.  Algebraically Qd = 1.25 D1, so the first term
// D1 Qd^b G(1+b) vanishes with D1 and is left out when D1 <= 0.  D2 =
// (1 - gamma - D1 + D1^2) / (1 - R) is not computed on its own: with D3 =
// 1 - D1 - D2,
//   D2 |R|^b + D3 = (1 - D1) - (1 - gamma - D1 + D1^2) (1 - |R|^b) / (1 - R),
// whose last quotient is taken by expm1 and tends to b as R -> 1 (for real
// moments, x_m = gamma m1/sqrt(m0 m2) lies between gamma^2 and gamma, and R
// stays away from 1, but near gamma = 1 every parameter is a small
// difference).
#ifndef FORCEPSD_EXPECTED_DAMAGE_H
#define FORCEPSD_EXPECTED_DAMAGE_H

// Below this, 1 - gamma (or 1 - R) counts as zero.
const double kNarrowBand = 1e-9;

// Per fatigue exponent b, the constants of the closed forms.
struct ExponentConstants {
    double b = 0.0;
    double half_b = 0.0;          // b / 2
    double gamma_full = 0.0;      // G(1 + b)
    double rayleigh_moment = 0.0; // 2^(b/2) G(1 + b/2): E[Z^b] of a Rayleigh Z
};

ExponentConstants exponent_constants(double b);

// Dirlik's expected damage over duration s of the response of moments
// m0, m1, m2, m4, for the exponents of c[0..nexp-1], into damage[0..nexp-1].
// A response with no positive finite m0, m2 or m4 does no damage.
void dirlik_expected_damage(double m0, double m1, double m2, double m4, double duration,
                            const ExponentConstants* c, int nexp, double* damage);

// The narrow-band (Rayleigh) expected damage, same arguments and layout.
void narrowband_expected_damage(double m0, double m2, double duration,
                                const ExponentConstants* c, int nexp, double* damage);

#endif
