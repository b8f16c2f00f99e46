// Tests of the oversampling of a history: the straight-line correction
// against the sinc^2 it undoes, the blocks against one pass of libsamplerate
// over the whole history, whatever the thread count, and a build without
// the library.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "resampled_history.h"
#include "thread_pool.h"

#ifdef FORCEPSD_WITH_SAMPLERATE
#include <samplerate.h>
#endif

namespace {

const double kPi = 3.141592653589793;

// A steady cosine of f dt cycles per sample, corrected, gains G(f) away
// from the record's ends; the straight lines through its samples then pass f
// with G sinc^2(f dt), which should be 1 but for about 0.11 u^6, u = pi f dt.
TEST(StraightLineCorrection, UndoesTheStraightLinesSincSquaredToTheSixthPower) {
    for (double cycles : {0.01, 0.05, 0.0625, 0.1, 0.125}) {
        const std::size_t n = 4000;
        std::vector<float> x(n);
        for (std::size_t k = 0; k < n; ++k) x[k] = static_cast<float>(std::cos(2.0 * kPi * cycles * k));
        straight_line_correction(x.data(), n);
        // Sample 2000 lies on a crest of every frequency here, far from the ends.
        const double gain = x[2000] / std::cos(2.0 * kPi * cycles * 2000.0);
        const double u = kPi * cycles;
        const double sinc2 = std::sin(u) * std::sin(u) / (u * u);
        EXPECT_NEAR(gain * sinc2, 1.0, 0.12 * std::pow(u, 6) + 1e-6) << "f dt = " << cycles;
        // Uncorrected, the lines fall short by 1 - sinc^2, about u^2 / 3.
        EXPECT_GT(1.0 - sinc2, 0.3 * u * u) << "f dt = " << cycles;
    }
}

#ifdef FORCEPSD_WITH_SAMPLERATE

// Three and a half blocks of the resampler's layout, a noise the full band wide.
std::vector<float> noise(std::size_t n) {
    std::vector<float> x(n);
    unsigned state = 12345u;
    for (float& value : x) {
        state = state * 1103515245u + 12345u;
        value = static_cast<float>((state >> 8) / 16777216.0 - 0.5);
    }
    return x;
}

TEST(OversampleHistory, BlocksGiveOnePassOverTheWholeHistoryForAnyThreadCount) {
    const std::vector<float> x = noise(229376);
    const int factor = 3;  // odd, so that no index works by chance
    std::vector<float> one_pass(x.size() * factor);
    SRC_DATA data{};
    data.data_in = x.data();
    data.input_frames = static_cast<long>(x.size());
    data.data_out = one_pass.data();
    data.output_frames = static_cast<long>(one_pass.size());
    data.src_ratio = factor;
    data.end_of_input = 1;
    ASSERT_EQ(src_simple(&data, SRC_SINC_BEST_QUALITY, 1), 0);
    ASSERT_EQ(data.output_frames_gen, data.output_frames);
    straight_line_correction(one_pass.data(), one_pass.size());
    for (int threads : {1, 3}) {
        configure_thread_pool(threads);
        std::vector<float> blocks;
        ASSERT_EQ(oversample_history(x.data(), x.size(), factor, blocks), "");
        EXPECT_TRUE(blocks == one_pass) << "factor " << factor << ", " << threads << " threads";
    }
    configure_thread_pool(0);
}

TEST(OversampleHistory, FactorOneCopiesAndTheRateRisesWithoutDelay) {
    const std::vector<float> x = noise(1000);
    std::vector<float> out;
    ASSERT_EQ(oversample_history(x.data(), x.size(), 1, out), "");
    EXPECT_TRUE(out == x);
    // A slow sine: sample 4 k of the resampled history is sample k (to the
    // correction's gain, 1 + 1.3e-5 here; a delay of one new sample would be
    // off by 1e-2).
    std::vector<float> sine(4000);
    for (std::size_t k = 0; k < sine.size(); ++k) sine[k] = static_cast<float>(std::sin(0.05 * k));
    ASSERT_EQ(oversample_history(sine.data(), sine.size(), 4, out), "");
    ASSERT_EQ(out.size(), 16000u);
    for (std::size_t k = 500; k < 3500; k += 97) EXPECT_NEAR(out[4 * k], sine[k], 5e-5) << k;
}

#else

TEST(OversampleHistory, ABuildWithoutLibsamplerateSaysWhatItLacks) {
    const std::vector<float> x(100, 1.0f);
    std::vector<float> out;
    EXPECT_FALSE(resampler_available());
    EXPECT_EQ(oversample_history(x.data(), x.size(), 1, out), "");
    EXPECT_EQ(oversample_history(x.data(), x.size(), 2, out), resampler_missing_text());
}

#endif

}  // namespace
