// Phase-1 candidates, the slope rules, the candidate on the grid, the
// power-law segment integral and the log-log moments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform.h"
#include "test_envelope_fixture.h"

using envelope_test::Lcg;
using envelope_test::grid;
using envelope_test::make_fds;
using envelope_test::set_candidate;

namespace {

const double kLn2 = std::log(2.0);

// force_rms_sam over a two-breakpoint candidate is the square root of one
// power-law segment integral.
double one_segment_integral(double x1, double y1, double x2, double y2) {
    auto f = make_fds(grid(1.0, 4.0), {10.0}, {4.0}, 1.0);
    set_candidate(*f, {x1, x2}, {y1, y2});
    f->force_rms_sam();
    return f->force_rms * f->force_rms;
}

}  // namespace

TEST(EnvelopePowerLawIntegral, PowerAndLogarithmicForms) {
    struct Case {
        const char* what;
        double x1, y1, x2, y2, expected;
    };
    const double in_band = std::pow(2.0, -1.00005);    // slope -1.00005: logarithmic form
    const double below_band = std::pow(2.0, -1.0002);  // slope -1.0002: power form
    const double above_band = std::pow(2.0, -0.9998);  // slope -0.9998: power form
    const Case cases[] = {
        {"slope -1 exactly", 1, 1, 2, 0.5, kLn2},
        {"flat", 1, 2, 3, 2, 4.0},
        {"slope 2", 1, 1, 2, 4, 7.0 / 3.0},
        {"inside the band", 1, 1, 2, in_band, kLn2},
        {"below the band", 1, 1, 2, below_band, (below_band * 2 - 1) / (-1.0002 + 1)},
        {"above the band", 1, 1, 2, above_band, (above_band * 2 - 1) / (-0.9998 + 1)},
        {"equal frequencies", 2, 1, 2, 1, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(one_segment_integral(c.x1, c.y1, c.x2, c.y2), c.expected, 1e-9) << c.what;
    }
    // The two forms really differ just outside the band.
    EXPECT_GT(std::fabs(one_segment_integral(1, 1, 2, below_band) - kLn2), 1e-5);
}

TEST(EnvelopeInterpSam, PowerLawSegmentsOnTheGrid) {
    auto f = make_fds({10, 15, 20, 30, 40, 50}, {10.0}, {4.0}, 1.0);
    set_candidate(*f, {10, 20, 40}, {1, 4, 4});
    f->interp_sam();
    ASSERT_EQ(f->sam_slope.size(), 2u);
    EXPECT_NEAR(f->sam_slope[0], 2.0, 1e-14);
    EXPECT_NEAR(f->sam_slope[1], 0.0, 1e-14);
    // 50 Hz lies above the last breakpoint: it takes the last value.
    const double expected[] = {1, 2.25, 4, 4, 4, 4};
    ASSERT_EQ(f->sam_psd.size(), 6u);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(f->sam_psd[k], expected[k], 1e-12) << k;

    f->force_rms_sam();
    EXPECT_NEAR(f->force_rms, std::sqrt(70.0 / 3.0 + 80.0), 1e-12);
}

TEST(EnvelopeMoments, ExactForPowerLawSpectra) {
    // resp_psd = c f^p is a power law on every grid segment, so every moment
    // m_q = integral of c f^(p+q) is exact, also where p + q = -1.
    const std::vector<double> fn = grid(10.0, 1000.0);
    const double c = 3.7e-3;
    auto f = make_fds(fn, {10.0}, {4.0}, 1.0);
    for (int p : {0, -1, -2, -3, -5}) {
        f->resp_psd.clear();
        for (double x : fn) f->resp_psd.push_back(c * std::pow(x, p));
        f->cm0();
        f->cm1();
        f->cm2();
        f->cm4();
        const double got[] = {f->m0, f->m1, f->m2, f->m4};
        const int q[] = {0, 1, 2, 4};
        for (int i = 0; i < 4; ++i) {
            int e = p + q[i];
            double exact = e == -1 ? c * std::log(fn.back() / fn[0])
                                   : c * (std::pow(fn.back(), e + 1) - std::pow(fn[0], e + 1)) / (e + 1);
            EXPECT_NEAR(got[i] / exact, 1.0, 1e-11) << "p=" << p << " q=" << q[i];
        }
    }
    // A grid of one point has nothing to integrate.
    f->fn = {10.0};
    f->resp_psd = {1.0};
    f->cm0();
    f->cm4();
    EXPECT_EQ(f->m0, 0.0);
    EXPECT_EQ(f->m4, 0.0);
}

TEST(EnvelopeSlopeRules, LimitPropagatesThenEndsFlatten) {
    struct Case {
        const char* what;
        double limit;
        int init_flag, final_flag;
        double in[3], out[3];
    };
    const Case cases[] = {
        {"limit 0 flattens all", 0.0, 0, 0, {1, 4, 2}, {1, 1, 1}},
        {"rising, limit carried right", 1.0, 0, 0, {1, 8, 8}, {1, 2, 4}},
        {"falling, limit carried right", 1.0, 0, 0, {8, 1, 1}, {8, 4, 2}},
        {"within the limit", 3.0, 0, 0, {1, 4, 2}, {1, 4, 2}},
        {"falling first segment flattened", 9.0, 1, 0, {4, 1, 2}, {1, 1, 2}},
        {"rising first segment kept", 9.0, 1, 0, {1, 4, 2}, {1, 4, 2}},
        {"rising last segment flattened", 9.0, 0, 1, {1, 2, 4}, {1, 2, 2}},
        {"limited, then both ends", 1.0, 1, 1, {8, 1, 16}, {4, 4, 4}},
    };
    for (const Case& c : cases) {
        auto f = make_fds(grid(10, 40), {10.0}, {4.0}, 1.0);
        set_candidate(*f, {10, 20, 40}, {c.in[0], c.in[1], c.in[2]});
        f->slope_limit = c.limit;
        f->init_slope_flag = c.init_flag;
        f->final_slope_flag = c.final_flag;
        f->apply_slope_rules();
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(f->amp[i], c.out[i], 1e-12) << c.what << " " << i;
    }
}

TEST(EnvelopePhase1, DrawsOfAThreePointGrid) {
    // On a grid of 3 points the only interior index is 1: every pass draws
    // until trunc(2 r / 32767) is 1, that is until 16384 <= r <= 32766.
    auto f = make_fds({10.0, 20.0, 40.0}, {10.0}, {4.0}, 1.0);
    f->nbreak = 3;
    f->itrial = 7;
    const std::uint32_t start = 12345;
    Lcg lcg(start);
    for (int pass = 0; pass < 10000; ++pass) {
        int r;
        do r = lcg.next();
        while (!(r >= 16384 && r <= 32766));
    }
    int r_amp[3];
    int largest = 0;
    for (int& r : r_amp) {
        r = lcg.next();
        largest = std::max(largest, r);
    }

    crt_rand_reset(start);
    testing::internal::CaptureStdout();
    f->generate_sample_psd();
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(crt_rand_state(), lcg.state);
    EXPECT_EQ(f->sam_freq, (std::vector<double>{10.0, 20.0, 40.0}));
    for (int i = 0; i < 3; ++i) {
        double expected = std::max(1e-12, (r_amp[i] / 32767.0) * (0.001 / (largest / 32767.0)));
        EXPECT_DOUBLE_EQ(f->amp[i], expected) << i;
    }
    EXPECT_EQ(out, "\n\n Phase 1, Trial 7, PSD Coordinates \n");
}

TEST(EnvelopePhase1, CandidatesKeepTheirShapeRules) {
    // A grid ending above fend (cut by half the sample rate), 12 breakpoints.
    std::vector<double> fn = grid(10.0, 2000.0);
    auto f = make_fds(fn, {10.0}, {4.0}, 1.0);
    f->fend = 0.5 * (fn[fn.size() - 2] + fn.back());
    f->nbreak = 12;
    testing::internal::CaptureStdout();
    for (std::uint32_t seed : {1u, 2u, 99u, 4242u}) {
        crt_rand_reset(seed);
        f->slope_limit = 1e9;
        f->generate_sample_psd();
        ASSERT_EQ(f->sam_freq.size(), 12u);
        EXPECT_EQ(f->sam_freq.front(), fn[0]);
        EXPECT_EQ(f->sam_freq.back(), f->fend);
        for (int i = 1; i < 11; ++i) {
            EXPECT_LT(f->sam_freq[i - 1], f->sam_freq[i]);
            auto at = std::find(fn.begin() + 1, fn.end() - 1, f->sam_freq[i]);
            EXPECT_NE(at, fn.end() - 1) << "interior breakpoint off the inner grid";
        }
        EXPECT_DOUBLE_EQ(*std::max_element(f->amp, f->amp + 12), 0.001);
        EXPECT_GE(*std::min_element(f->amp, f->amp + 12), 1e-12);
    }
    // With a limit of 1 every segment's slope stays within it.
    crt_rand_reset(7);
    f->slope_limit = 1.0;
    f->generate_sample_psd();
    testing::internal::GetCapturedStdout();
    for (int i = 0; i < 11; ++i) {
        double s = std::log(f->amp[i + 1] / f->amp[i]) / std::log(f->sam_freq[i + 1] / f->sam_freq[i]);
        EXPECT_LE(std::fabs(s), 1.0 + 1e-9);
    }
}

TEST(EnvelopePhase1, GridOfExactlyNbreakPointsUsesEveryInteriorPoint) {
    std::vector<double> fn = grid(10.0, 10.0 * std::pow(2.0, 11 / 24.0));  // 12 points
    auto f = make_fds(fn, {10.0}, {4.0}, 1.0);
    f->nbreak = static_cast<int>(fn.size());
    ASSERT_LE(f->nbreak, kMaxBreakpoints);
    crt_rand_reset(3);
    testing::internal::CaptureStdout();
    f->generate_sample_psd();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f->sam_freq, fn);
}

// The index draws against a literal copy of the rule: index trunc(last_fn r /
// 32767.0) in floating point, drawn again while it is 0, last_fn or already
// in the pass's taken list, 10,000 passes of which the first places the
// breakpoints.  Two grids in turn, so that the run's index table must follow
// the grid.
TEST(EnvelopePhase1, IndexDrawsFollowTheLiteralRuleOnRealGrids) {
    for (double end_hz : {2000.0, 150.0}) {
        std::vector<double> fn = grid(10.0, end_hz);
        const int last_fn = static_cast<int>(fn.size()) - 1;
        auto f = make_fds(fn, {10.0}, {4.0}, 1.0);
        f->nbreak = 12;
        f->slope_limit = 1e9;
        const std::uint32_t start = 2024u + static_cast<std::uint32_t>(last_fn);

        Lcg lcg(start);
        std::vector<double> expected = {fn[0], f->fend};
        for (int pass = 0; pass < 10000; ++pass) {
            std::vector<int> taken = {0, last_fn};
            for (int slot = 2; slot < 12; ++slot) {
                int index;
                do {
                    index = static_cast<int>(last_fn * lcg.next() / 32767.0);
                } while (std::find(taken.begin(), taken.end(), index) != taken.end());
                taken.push_back(index);
                if (pass == 0) expected.push_back(fn[index]);
            }
        }
        std::sort(expected.begin() + 1, expected.end());
        for (int i = 0; i < 12; ++i) lcg.next();  // the amplitude draws

        crt_rand_reset(start);
        testing::internal::CaptureStdout();
        f->generate_sample_psd();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(f->sam_freq, expected) << end_hz;
        EXPECT_EQ(crt_rand_state(), lcg.state) << end_hz;
    }
}
