// A whole run on a stationary Gaussian force of known PSD: the envelope the
// search finds must lie near that PSD.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

// In-place radix-2 FFT with the sign +1 in the exponent (an inverse transform
// without the 1/N): z[n] = sum_m a[m] e^(+2 pi i m n / N).  N a power of 2.
void inverse_fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    const double pi = 3.141592653589793;
    for (std::size_t len = 2; len <= n; len <<= 1) {
        std::complex<double> w_len = std::polar(1.0, 2.0 * pi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k) {
                std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= w_len;
            }
        }
    }
}

// Gaussian force with a one-sided PSD of `level` force^2/Hz from f_lo to f_hi
// and nothing elsewhere: x[n] = Re sum_m X_m e^(2 pi i m n / N), X_m complex
// Gaussian with E|X_m|^2 = 2 level df, so each line adds level df to the
// variance.
std::vector<double> band_limited_noise(std::size_t samples, double sample_rate, double f_lo,
                                       double f_hi, double level, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    const double df = sample_rate / static_cast<double>(samples);
    std::vector<std::complex<double>> spectrum(samples, 0.0);
    const double scale = std::sqrt(level * df);
    for (std::size_t m = 0; m < samples / 2; ++m) {
        double f = m * df;
        if (f < f_lo || f > f_hi) continue;
        double re = normal(rng), im = normal(rng);
        spectrum[m] = scale * std::complex<double>(re, im);
    }
    inverse_fft(spectrum);
    std::vector<double> x(samples);
    for (std::size_t n = 0; n < samples; ++n) x[n] = spectrum[n].real();
    return x;
}

}  // namespace

TEST(EnvelopePhysical, FlatGaussianForceGivesItsOwnPsd) {
    // 1 N^2/Hz from 20 to 400 Hz: 2^19 samples at 4,000 samples/s, 131.072 s.
    const std::size_t samples = 1u << 19;
    const double sample_rate = 4000.0;
    const double seconds = samples / sample_rate;
    std::vector<double> x = band_limited_noise(samples, sample_rate, 20.0, 400.0, 1.0, 5);

    double variance = 0.0;
    for (double v : x) variance += v * v;
    variance /= static_cast<double>(samples);
    EXPECT_NEAR(variance, 380.0, 20.0);  // level x bandwidth

    std::string history = "Time (sec), Force (N)\n";
    history.reserve(samples * 24);
    char line[64];
    for (std::size_t n = 0; n < samples; ++n) {
        std::snprintf(line, sizeof line, "%.6f, %.6f\n", n / sample_rate, x[n]);
        history += line;
    }
    // Metric, 20-400 Hz, Q 10, b 4, 400 trials of 4 breakpoints, no slope
    // limits, PSD duration equal to the history's length.
    char answers[256];
    std::snprintf(answers, sizeof answers, "2\nflat.txt\n20\n400\n1\n10\n1\n4\n400\n4\n2\n2\n2\n%.3f\n",
                  seconds);
    e2e::RunResult r = e2e::run_forcepsd({}, answers, {{"flat.txt", history}}, false, 600);
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.files.count("best.psd"), 1u) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);

    // The last Record line holds the final record ratio.
    std::size_t at = r.out.rfind("Record: record=");
    ASSERT_NE(at, std::string::npos);
    double record = std::strtod(r.out.c_str() + at + 15, nullptr);
    EXPECT_TRUE(std::isfinite(record));
    EXPECT_GE(record, 1.0);

    // The optimum on log-log axes between its breakpoints, sampled across
    // the band: every value within a factor 2 of 1 N^2/Hz.
    std::istringstream best(r.files["best.psd"]);
    std::vector<double> freq, psd;
    double f, p;
    while (best >> f >> p) {
        freq.push_back(f);
        psd.push_back(p);
    }
    ASSERT_EQ(freq.size(), 4u);
    double lowest = 1e300, highest = 0.0;
    for (std::size_t k = 0; k + 1 < freq.size(); ++k) {
        for (int s = 0; s <= 10; ++s) {
            double t = s / 10.0;
            double v = std::exp(std::log(psd[k]) * (1 - t) + std::log(psd[k + 1]) * t);
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
    }
    std::printf("record ratio %.4g; optimum PSD from %.4g to %.4g N^2/Hz over 20-400 Hz\n", record,
                lowest, highest);
    EXPECT_GT(lowest, 0.5);
    EXPECT_LT(highest, 2.0);
}
