// expected_damage.cpp - Dirlik's and the narrow-band expected damage in
// closed form (formulas in expected_damage.h).
#include "expected_damage.h"

#include <cmath>

ExponentConstants exponent_constants(double b) {
    ExponentConstants c;
    c.b = b;
    c.half_b = 0.5 * b;
    c.gamma_full = std::tgamma(1.0 + b);
    c.rayleigh_moment = std::pow(2.0, c.half_b) * std::tgamma(1.0 + c.half_b);
    return c;
}

namespace {

bool usable_moments(double m0, double m2, double m4) {
    return m0 > 0.0 && m2 > 0.0 && m4 > 0.0 && std::isfinite(m0) && std::isfinite(m2) &&
           std::isfinite(m4);
}

void no_damage(int nexp, double* damage) {
    for (int l = 0; l < nexp; ++l) damage[l] = 0.0;
}

// (1 - |R|^b) / (1 - R): b at R = 1, its limit.
double rayleigh_weight_quotient(double R, double b) {
    const double one_minus_R = 1.0 - R;
    if (std::fabs(one_minus_R) < kNarrowBand) return b;
    return -std::expm1(b * std::log(std::fabs(R))) / one_minus_R;
}

}  // namespace

//   D = E[P] T m0^(b/2) [D1 Qd^b G(1+b) + 2^(b/2) G(1+b/2) (D2 |R|^b + D3)]
void dirlik_expected_damage(double m0, double m1, double m2, double m4, double duration,
                            const ExponentConstants* c, int nexp, double* damage) {
    if (!usable_moments(m0, m2, m4)) {
        no_damage(nexp, damage);
        return;
    }
    const double peak_rate = std::sqrt(m4 / m2);
    const double xm = (m1 / m0) * std::sqrt(m2 / m4);
    const double gamma = m2 / std::sqrt(m0 * m4);
    const double D1 = 2.0 * (xm - gamma * gamma) / (1.0 + gamma * gamma);
    const double spread = 1.0 - gamma - D1 + D1 * D1;   // D2 (1 - R)
    const double R = (gamma - xm - D1 * D1) / spread;
    // Qd = 1.25 (gamma - D3 - D2 R) / D1 reduces to 1.25 D1, which stays
    // accurate where D2 and D3 grow large and opposite (R near 1).
    const double Qd = 1.25 * D1;
    const bool narrow = !(1.0 - gamma >= kNarrowBand) || !std::isfinite(D1) ||
                        !std::isfinite(R) || !std::isfinite(spread);
    for (int l = 0; l < nexp; ++l) {
        double moment;   // E[Z^b]
        if (narrow) {
            moment = c[l].rayleigh_moment;
        } else {
            const double decay_term =
                D1 > 0.0 && Qd > 0.0 ? D1 * std::pow(Qd, c[l].b) * c[l].gamma_full : 0.0;
            const double rayleigh_weights =
                (1.0 - D1) - spread * rayleigh_weight_quotient(R, c[l].b);
            moment = decay_term + c[l].rayleigh_moment * rayleigh_weights;
        }
        damage[l] = peak_rate * duration * std::pow(m0, c[l].half_b) * moment;
    }
}

//   D = nu0 T m0^(b/2) 2^(b/2) G(1+b/2),  nu0 = sqrt(m2/m0)
void narrowband_expected_damage(double m0, double m2, double duration,
                                const ExponentConstants* c, int nexp, double* damage) {
    if (!(m0 > 0.0 && m2 > 0.0 && std::isfinite(m0) && std::isfinite(m2))) {
        no_damage(nexp, damage);
        return;
    }
    const double crossing_rate = std::sqrt(m2 / m0);
    for (int l = 0; l < nexp; ++l) {
        damage[l] = crossing_rate * duration * std::pow(m0, c[l].half_b) * c[l].rayleigh_moment;
    }
}
