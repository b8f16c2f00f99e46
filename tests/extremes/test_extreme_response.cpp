// The test's expected largest transmitted force (Davenport's peak of the
// optimum PSD's response over the PSD duration): the formula on worked
// values, its limit for few crossings, and the whole chain on a flat PSD
// against moments integrated here independently.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "extreme_response.h"
#include "fds.h"

namespace {

const double kPi = 3.141592653589793;

// Davenport's peak by hand: nu = sqrt(m2/m0), u = sqrt(2 ln(nu T)),
// sqrt(m0) (u + 0.5772/u).
double davenport(double m0, double m2, double duration) {
    double u = std::sqrt(2.0 * std::log(std::sqrt(m2 / m0) * duration));
    return std::sqrt(m0) * (u + 0.5772 / u);
}

// Squared force transmissibility at f for natural frequency fn, damping z.
double transmissibility_sq(double f, double fn, double z) {
    double r = f / fn, two_zr = 2.0 * z * r;
    return (1.0 + two_zr * two_zr) / ((1.0 - r * r) * (1.0 - r * r) + two_zr * two_zr);
}

// Integral of f^p R(f) over the grid, R given at the grid points and a power
// law between neighbours (the response PSD as the program takes it), by
// composite Simpson's rule in ln f on every segment.
double moment(const std::vector<double>& f, const std::vector<double>& R, int p) {
    const int steps = 400;  // even
    double total = 0.0;
    for (std::size_t k = 0; k + 1 < f.size(); ++k) {
        const double lo = std::log(f[k]), hi = std::log(f[k + 1]);
        const double n = std::log(R[k + 1] / R[k]) / (hi - lo);
        const double h = (hi - lo) / steps;
        double sum = 0.0;
        for (int s = 0; s <= steps; ++s) {
            const double x = lo + s * h;
            const double freq = std::exp(x);
            // f^p R(f) df = f^(p+1) R(f) d(ln f)
            const double g = std::pow(freq, p + 1) * R[k] * std::exp(n * (x - lo));
            const double w = (s == 0 || s == steps) ? 1.0 : (s % 2 == 1 ? 4.0 : 2.0);
            sum += w * g;
        }
        total += sum * h / 3.0;
    }
    return total;
}

}  // namespace

TEST(ExtremeResponse, DavenportPeakOnWorkedValues) {
    // m0 = 4, m2 = 400: rms 2, nu = 10/s.  T = 100 s: nu T = 1000,
    // u = sqrt(2 ln 1000) = 3.716922, peak = 2 (3.716922 + 0.155290) = 7.744424
    EXPECT_NEAR(expected_largest_peak(4.0, 400.0, 100.0), 7.744424, 2e-6);
    // m0 = 1, m2 = 1e6 (nu = 1000/s), T = 3600 s: nu T = 3.6e6,
    // u = sqrt(2 ln 3.6e6) = 5.494806, peak = 5.494806 + 0.105045 = 5.599850
    EXPECT_NEAR(expected_largest_peak(1.0, 1e6, 3600.0), 5.599850, 2e-6);
    EXPECT_EQ(expected_largest_peak(0.0, 1.0, 10.0), 0.0);
}

// Fewer than e crossings: held at the value at nu T = e, 1.822 rms; the
// peak never falls as the duration grows.
TEST(ExtremeResponse, FewCrossingsHoldThePeakAtItsValueAtE) {
    const double m0 = 9.0, m2 = 9.0 * 25.0;  // rms 3, nu = 5/s
    const double at_e = 3.0 * (std::sqrt(2.0) + 0.5772 / std::sqrt(2.0));
    for (double duration : {1e-6, 0.05, 0.2, 0.5, 2.718281828459045 / 5.0}) {
        EXPECT_NEAR(expected_largest_peak(m0, m2, duration), at_e, 1e-12 * at_e) << duration;
    }
    EXPECT_NEAR(expected_largest_peak(m0, 0.0, 10.0), at_e, 1e-12 * at_e);  // no crossings
    double previous = 0.0;
    for (double duration = 0.01; duration < 1e4; duration *= 1.1) {
        double peak = expected_largest_peak(m0, m2, duration);
        EXPECT_GE(peak, previous) << duration;
        previous = peak;
    }
}

// A flat force PSD through the program's own response moments: every
// natural frequency's peak is the formula on m0 and m2 integrated here.
TEST(ExtremeResponse, FlatPsdPeaksMatchIndependentlyIntegratedMoments) {
    std::unique_ptr<FDS> fds(new FDS());
    fds->initialize();
    fds->fn.clear();
    for (int j = 0; j <= 24 * 5; ++j) fds->fn.push_back(20.0 * std::pow(2.0, j / 24.0));
    fds->Q = {10.0, 30.0};
    fds->damp = {1.0 / 20.0, 1.0 / 60.0};
    fds->duration = 60.0;
    const double level = 0.37;  // force^2/Hz
    fds->sam_psd.assign(fds->fn.size(), level);

    fds->expected_test_peaks();
    ASSERT_EQ(fds->test_peak.size(), 2 * fds->fn.size());
    for (std::size_t i = 0; i < 2; ++i) {
        for (std::size_t j = 0; j < fds->fn.size(); j += 7) {
            std::vector<double> R;
            for (double f : fds->fn) R.push_back(level * transmissibility_sq(f, fds->fn[j], fds->damp[i]));
            const double m0 = moment(fds->fn, R, 0), m2 = moment(fds->fn, R, 2);
            const double want = davenport(m0, m2, fds->duration);
            EXPECT_NEAR(fds->test_peak[i * fds->fn.size() + j], want, 1e-6 * want)
                << "Q " << fds->Q[i] << ", fn " << fds->fn[j] << " Hz";
        }
    }
    // sanity of the scale: near the band's middle, the response of a flat
    // PSD has rms about sqrt(level pi fn Q / 2) (the white-noise result)
    const std::size_t mid = 60;
    const double fn = fds->fn[mid], rms = std::sqrt(level * kPi * fn * 10.0 / 2.0);
    const double ratio = fds->test_peak[mid] / rms;
    EXPECT_GT(ratio, 3.5);
    EXPECT_LT(ratio, 5.5);
}
