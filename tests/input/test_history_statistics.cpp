// The figures of a history's samples against closed forms: a sine (crest
// factor sqrt(2), kurtosis 1.5), the same on a large preload (the kurtosis is
// about the mean, and power sums would lose it), a two-level wave (kurtosis
// 1) and the degenerate histories.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "history_statistics.h"

namespace {

const double kPi = 3.141592653589793;

// `periods` periods of offset + amplitude sin, `per_period` samples each,
// rounded to float as the analysis holds them.
std::vector<float> sine(double offset, double amplitude, int per_period, int periods) {
    std::vector<float> x;
    for (int k = 0; k < per_period * periods; ++k) {
        x.push_back(static_cast<float>(offset + amplitude * std::sin(2 * kPi * k / per_period)));
    }
    return x;
}

TEST(HistoryStatistics, ASineHasCrestFactorRootTwoAndKurtosisOneAndAHalf) {
    const std::vector<float> x = sine(0.0, 3.0, 64, 10);
    const forcepsd::HistoryStatistics s = history_statistics(x.data(), x.size());
    EXPECT_EQ(s.peak, 3.0);  // sin(pi/2) is sampled
    EXPECT_NEAR(s.rms, 3.0 / std::sqrt(2.0), 1e-7 * 3.0);
    EXPECT_NEAR(s.crest_factor, std::sqrt(2.0), 1e-7);
    EXPECT_NEAR(s.kurtosis, 1.5, 1e-7);
}

// On 1e4 the samples keep about 3e-4 of the 3's resolution: the kurtosis of
// the sampled floats is 1.4999 (numpy); power sums about 0 give 1.58.
TEST(HistoryStatistics, APreloadLeavesTheKurtosisOfTheSineAndRaisesTheRms) {
    const double offset = 1e4, amplitude = 3.0;
    const std::vector<float> x = sine(offset, amplitude, 64, 10);
    const forcepsd::HistoryStatistics s = history_statistics(x.data(), x.size());
    const double rms = std::sqrt(offset * offset + amplitude * amplitude / 2);
    EXPECT_EQ(s.peak, offset + amplitude);
    EXPECT_NEAR(s.rms, rms, 1e-7 * rms);
    EXPECT_NEAR(s.crest_factor, (offset + amplitude) / rms, 1e-7);
    EXPECT_NEAR(s.kurtosis, 1.5, 1e-3);
}

TEST(HistoryStatistics, TwoLevelsAndDegenerateHistories) {
    const std::vector<float> square = {-2.0f, 2.0f, 2.0f, -2.0f, -2.0f, 2.0f};
    forcepsd::HistoryStatistics s = history_statistics(square.data(), square.size());
    EXPECT_EQ(s.peak, 2.0);
    EXPECT_EQ(s.rms, 2.0);
    EXPECT_EQ(s.crest_factor, 1.0);
    EXPECT_NEAR(s.kurtosis, 1.0, 1e-15);

    // A constant has no spread: its kurtosis is undefined.
    const std::vector<float> constant(5, -1.5f);
    s = history_statistics(constant.data(), constant.size());
    EXPECT_EQ(s.peak, 1.5);
    EXPECT_EQ(s.crest_factor, 1.0);
    EXPECT_TRUE(std::isnan(s.kurtosis));

    const std::vector<float> zeros(4, 0.0f);
    s = history_statistics(zeros.data(), zeros.size());
    EXPECT_EQ(s.rms, 0.0);
    EXPECT_TRUE(std::isnan(s.crest_factor));
    EXPECT_TRUE(std::isnan(s.kurtosis));

    s = history_statistics(nullptr, 0);
    EXPECT_EQ(s.peak, 0.0);
    EXPECT_EQ(s.rms, 0.0);
    EXPECT_TRUE(std::isnan(s.crest_factor));
}

}  // namespace
