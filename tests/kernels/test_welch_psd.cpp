// Welch's PSD kernel against the literal periodogram (tests/oracles), the
// closed forms of a sine's power and of white noise's level and scatter,
// and the max-hold of a record whose peak lives in one stretch only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "welch_oracle.h"
#include "welch_psd.h"

namespace {

const double kPi = std::acos(-1.0);

#define SKIP_WITHOUT_FFT() \
    if (!welch_fft_available()) GTEST_SKIP() << "built without kissfft"

std::vector<double> gaussian(std::size_t n, double sigma, unsigned seed) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Box-Muller: one normal deviate from two uniform ones.
        const double u1 = 1.0 - uniform(engine), u2 = uniform(engine);
        x[i] = sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
    }
    return x;
}

struct Psd {
    std::vector<double> average, max_hold;
};

Psd welch(const std::vector<double>& x, double dt, std::size_t segment) {
    Psd p;
    p.average.assign(segment / 2 + 1, -1.0);
    p.max_hold.assign(segment / 2 + 1, -1.0);
    EXPECT_TRUE(welch_psd(x.data(), x.size(), dt, segment, p.average.data(), p.max_hold.data()));
    return p;
}

TEST(WelchPsd, CountsSegmentsAndPicksFastLengths) {
    EXPECT_EQ(welch_segments(1000, 100), 19u);  // starts 0, 50, ..., 900
    EXPECT_EQ(welch_segments(150, 100), 2u);
    EXPECT_EQ(welch_segments(99, 100), 0u);
    const struct { double samples; std::size_t length; } cases[] = {
        {1000.0, 1000}, {1024.0, 1024}, {1001.0, 1000}, {1030.0, 1024}, {3.0, 4}, {0.5, 2}, {1.0e6, 1000000},
    };
    for (const auto& c : cases) EXPECT_EQ(fft_friendly_length(c.samples), c.length) << c.samples;
    for (double samples = 2.0; samples < 5000.0; samples *= 1.37) {
        std::size_t n = fft_friendly_length(samples);
        EXPECT_EQ(n % 2, 0u);
        EXPECT_NEAR(static_cast<double>(n), samples, 0.12 * samples + 2.0);
        for (std::size_t p : {2u, 3u, 5u}) {
            while (n % p == 0) n /= p;
        }
        EXPECT_EQ(n, 1u) << samples;
    }
}

// Lengths of every radix path of the FFT (4, 2, 3, 5), records that leave
// samples after the last segment, and float input, against the direct sum.
TEST(WelchPsd, MatchesTheLiteralPeriodogram) {
    SKIP_WITHOUT_FFT();
    const std::size_t lengths[] = {16, 30, 96, 250, 162};
    unsigned seed = 1;
    for (std::size_t segment : lengths) {
        std::vector<double> x = gaussian(segment * 5 + segment / 3, 1.5, seed++);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += 0.3 + 2.0 * std::sin(0.37 * static_cast<double>(i));
        const double dt = 1e-3;
        const welch_oracle::Spectrum expected = welch_oracle::literal_welch(x, dt, static_cast<int>(segment));
        const Psd got = welch(x, dt, segment);
        EXPECT_EQ(static_cast<int>(welch_segments(x.size(), segment)), expected.segments);
        const double top = *std::max_element(expected.max_hold.begin(), expected.max_hold.end());
        for (std::size_t k = 0; k <= segment / 2; ++k) {
            EXPECT_NEAR(got.average[k], expected.average[k], 1e-12 * top) << segment << " line " << k;
            EXPECT_NEAR(got.max_hold[k], expected.max_hold[k], 1e-12 * top) << segment << " line " << k;
            EXPECT_GE(got.max_hold[k], got.average[k]);
        }
        // Float samples are taken as the doubles they are.
        std::vector<float> single(x.begin(), x.end());
        std::vector<double> widened(single.begin(), single.end());
        const Psd from_double = welch(widened, dt, segment);
        std::vector<double> average(segment / 2 + 1), max_hold(segment / 2 + 1);
        ASSERT_TRUE(welch_psd(single.data(), single.size(), dt, segment, average.data(), max_hold.data()));
        EXPECT_EQ(average, from_double.average);
        EXPECT_EQ(max_hold, from_double.max_hold);
    }
}

// A sine of amplitude A between two lines: its peak, summed over the
// window's main lobe and first sidelobes (+-4 lines) times the resolution,
// holds its mean square A^2/2.
TEST(WelchPsd, SinePeakIntegratesToHalfTheSquaredAmplitude) {
    SKIP_WITHOUT_FFT();
    const double dt = 1.0 / 1024.0, amplitude = 3.0;
    const std::size_t segment = 256;  // 4 Hz lines
    for (double f0 : {101.3, 250.0, 37.9}) {
        std::vector<double> x(40000);
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] = amplitude * std::sin(2.0 * kPi * f0 * static_cast<double>(i) * dt + 0.4);
        }
        const Psd p = welch(x, dt, segment);
        const double resolution = 1.0 / (static_cast<double>(segment) * dt);
        const long peak = std::lround(f0 / resolution);
        double power = 0.0;
        for (long k = peak - 4; k <= peak + 4; ++k) power += p.average[static_cast<std::size_t>(k)] * resolution;
        EXPECT_NEAR(power, amplitude * amplitude / 2.0, 0.01 * amplitude * amplitude / 2.0) << f0;
    }
}

// White Gaussian noise of variance s^2 has the one-sided level 2 s^2 dt.
// Each line of a Welch average over S Hann segments overlapping by half
// scatters about it with relative variance (1 + 2 r^2) / S, r = 1/6 the
// overlap correlation of the Hann window: the lines' mean and their spread
// must show both.
TEST(WelchPsd, FlatGaussianLevelWithinTheChiSquareScatter) {
    SKIP_WITHOUT_FFT();
    const double sigma = 2.0, dt = 1e-3;
    const std::size_t segment = 512;
    const std::vector<double> x = gaussian(segment * 100, sigma, 42);
    const Psd p = welch(x, dt, segment);
    const double level = 2.0 * sigma * sigma * dt;
    const double segments = static_cast<double>(welch_segments(x.size(), segment));
    const double relative_sd = std::sqrt((1.0 + 2.0 / 36.0) / segments);
    double sum = 0.0, sum2 = 0.0;
    const std::size_t first = 1, last = segment / 2 - 1;  // the two-sided lines
    for (std::size_t k = first; k <= last; ++k) {
        const double r = p.average[k] / level;
        sum += r;
        sum2 += r * r;
    }
    const double lines = static_cast<double>(last - first + 1);
    const double mean = sum / lines;
    const double sd = std::sqrt(sum2 / lines - mean * mean);
    // Adjacent lines share a third of their window: about half as many
    // independent lines; 4 standard errors.
    EXPECT_NEAR(mean, 1.0, 4.0 * relative_sd / std::sqrt(lines / 2.0));
    EXPECT_NEAR(sd, relative_sd, 0.2 * relative_sd);
}

// Noise with a tone in its last tenth only: the average dilutes the tone
// by the segments, the max-hold keeps the level of the segments that hold it.
TEST(WelchPsd, MaxHoldKeepsAPeakOfOneStretch) {
    SKIP_WITHOUT_FFT();
    const double dt = 1.0 / 1000.0;
    const std::size_t segment = 200;  // 5 Hz lines
    std::vector<double> x = gaussian(20000, 0.02, 7);
    for (std::size_t i = 18000; i < x.size(); ++i) x[i] += std::sin(2.0 * kPi * 100.0 * static_cast<double>(i) * dt);
    const Psd p = welch(x, dt, segment);
    for (std::size_t k = 0; k < p.average.size(); ++k) EXPECT_GE(p.max_hold[k], p.average[k]);
    // A whole segment holding the tone: 0.5 / (1.5 * resolution) at its line
    // (the Hann window's noise bandwidth is 1.5 lines).
    const double resolution = 5.0;
    EXPECT_NEAR(p.max_hold[20], 0.5 / (1.5 * resolution), 0.05 * 0.5 / (1.5 * resolution));
    EXPECT_LT(p.average[20], 0.15 * p.max_hold[20]);
}

}  // namespace
