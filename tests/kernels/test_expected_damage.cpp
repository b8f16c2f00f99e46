// Tests of the closed-form expected damage at the limits of Dirlik's
// parameters, where they become 0/0 or grow without bound: the damage must
// stay finite and move continuously into the limit.  (The closed forms
// themselves are checked against a literal evaluation in the Python suite,
// over the program's own moments.)
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "expected_damage.h"

namespace {

struct Moments {
    double m0, m1, m2, m4;
};

// Two spectral lines of equal power at f0 and f0 (1 + spread), Hz.
Moments two_lines(double f0, double spread) {
    const double f1 = f0 * (1.0 + spread);
    return {2.0, f0 + f1, f0 * f0 + f1 * f1, std::pow(f0, 4) + std::pow(f1, 4)};
}

// Moments with m0 = m2 = 1 and the given gamma = m2/sqrt(m0 m4) and
// x_m = (m1/m0) sqrt(m2/m4).
Moments with_parameters(double gamma, double xm) {
    return {1.0, xm / gamma, 1.0, 1.0 / (gamma * gamma)};
}

const double kB[] = {3.0, 6.4, 12.0};
const int kNexp = 3;

void dirlik(const Moments& m, double* damage) {
    ExponentConstants c[kNexp];
    for (int l = 0; l < kNexp; ++l) c[l] = exponent_constants(kB[l]);
    dirlik_expected_damage(m.m0, m.m1, m.m2, m.m4, 100.0, c, kNexp, damage);
}

void narrowband(const Moments& m, double* damage) {
    ExponentConstants c[kNexp];
    for (int l = 0; l < kNexp; ++l) c[l] = exponent_constants(kB[l]);
    narrowband_expected_damage(m.m0, m.m2, 100.0, c, kNexp, damage);
}

}  // namespace

// As the bandwidth vanishes Dirlik's expected damage becomes the Rayleigh
// (narrow-band) one; at zero bandwidth, where the parameters are 0/0, it is
// exactly that.
TEST(ExpectedDamage, VanishingBandwidthTendsToTheRayleighDamage) {
    struct Case {
        double spread;
        double tolerance;   // on dirlik / narrowband - 1
    } cases[] = {{1e-2, 0.05}, {1e-4, 1e-3}, {3e-5, 1e-3}, {1e-5, 1e-4}, {1e-7, 1e-6},
                 {0.0, 0.0}};
    for (const Case& c : cases) {
        const Moments m = two_lines(50.0, c.spread);
        double d[kNexp], n[kNexp];
        dirlik(m, d);
        narrowband(m, n);
        for (int l = 0; l < kNexp; ++l) {
            SCOPED_TRACE("spread " + std::to_string(c.spread) + ", b " + std::to_string(kB[l]));
            ASSERT_TRUE(std::isfinite(d[l]) && d[l] > 0.0);
            EXPECT_LE(std::fabs(d[l] / n[l] - 1.0), c.tolerance);
        }
    }
}

// As D1 -> 0 (x_m -> gamma^2) the exponential term's share vanishes
// smoothly; a response with no usable moments does no damage.
TEST(ExpectedDamage, SmallD1AndUnusableMoments) {
    const double gamma = 0.7;
    double at[kNexp], near[kNexp];
    dirlik(with_parameters(gamma, gamma * gamma), at);
    dirlik(with_parameters(gamma, gamma * gamma + 1e-9), near);
    for (int l = 0; l < kNexp; ++l) {
        ASSERT_TRUE(std::isfinite(at[l]) && at[l] > 0.0);
        EXPECT_NEAR(near[l] / at[l], 1.0, 1e-6);
    }
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Moments unusable[] = {{0.0, 0.0, 0.0, 0.0}, {1.0, 1.0, 0.0, 1.0}, {nan, 1.0, 1.0, 1.0},
                                {1.0, 1.0, 1.0, inf}};
    for (const Moments& m : unusable) {
        double d[kNexp], n[kNexp];
        dirlik(m, d);
        narrowband(m, n);
        for (int l = 0; l < kNexp; ++l) {
            EXPECT_EQ(d[l], 0.0);
            if (!(m.m2 > 0.0) || !(m.m0 > 0.0) || std::isnan(m.m0)) {
                EXPECT_EQ(n[l], 0.0);
            }
        }
    }
}
