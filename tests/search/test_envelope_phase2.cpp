// Phase-2 candidates: perturbations of the record holder, computed here from
// the generator's draws and the perturbation rules, case by case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform.h"
#include "test_envelope_fixture.h"

using envelope_test::Lcg;
using envelope_test::grid;
using envelope_test::make_fds;

namespace {

const int kBreaks = 4;
const int kDraws = 2 * kBreaks + 1;

// The draws of one phase-2 candidate of 4 breakpoints from a generator state
// and what follows from them before sorting and crowding.
struct Phase2Draws {
    int r[kDraws];
    std::uint32_t end_state;
    double w, w_amp;
    double f1, f2;  // perturbed interior frequencies, in draw order
    explicit Phase2Draws(std::uint32_t state, const double* best_freq) {
        Lcg lcg(state);
        for (int& d : r) d = lcg.next();
        end_state = lcg.state;
        w = r[0] / 32767.0 > 0.2 ? std::pow(r[1] / 32767.0, 3) : (r[1] * 0.1) / 32767.0;
        f1 = ((r[2] * w) / 32767.0 + (1 - w / 2)) * best_freq[1];
        f2 = ((r[3] * w) / 32767.0 + (1 - w / 2)) * best_freq[2];
        w_amp = std::pow(r[4] / 32767.0, 3);
    }
    double amp(int i, const double* best_amp) const {
        return ((r[5 + i] * w_amp) / 32767.0 + (1 - w_amp / 2)) * best_amp[i];
    }
};

struct Phase2Case {
    const char* what;
    double best_freq[kBreaks];
    double best_amp[kBreaks];
};

class EnvelopePhase2 : public ::testing::Test {
protected:
    // Grid 10 .. 500 Hz: fn[last_fn - 1] = 10 * 2^(135/24), about 493.6 Hz.
    std::vector<double> fn = grid(10.0, 500.0);
    double below_last = fn[fn.size() - 2];
    double closest = (below_last - fn[0]) / 200;  // crowding distance

    // First generator state from 1 up whose draws satisfy the case's condition.
    template <class Condition>
    std::uint32_t find_state(const Phase2Case& c, Condition cond) {
        for (std::uint32_t s = 1; s < 100000; ++s) {
            if (cond(Phase2Draws(s, c.best_freq))) return s;
        }
        ADD_FAILURE() << "no generator state for " << c.what;
        return 1;
    }

    // Runs the generator from the state; checks the draw count, the title and
    // the values (record holder times the drawn factors; no slope limit).
    void check(const Phase2Case& c, std::uint32_t state, const std::vector<double>& expected_freq) {
        auto f = make_fds(fn, {10.0}, {4.0}, 1.0);
        f->nbreak = kBreaks;
        f->itrial = 31;
        for (int i = 0; i < kBreaks; ++i) {
            f->best_freq[i] = c.best_freq[i];
            f->best_amp[i] = c.best_amp[i];
        }
        crt_rand_reset(state);
        testing::internal::CaptureStdout();
        f->generate_sample_psd2();
        std::string out = testing::internal::GetCapturedStdout();

        Phase2Draws d(state, c.best_freq);
        EXPECT_EQ(crt_rand_state(), d.end_state) << c.what;
        EXPECT_EQ(out, "\n\n Phase 2, Trial 31, PSD Coordinates \n") << c.what;
        ASSERT_EQ(f->sam_freq.size(), expected_freq.size()) << c.what;
        for (int i = 0; i < kBreaks; ++i) {
            EXPECT_DOUBLE_EQ(f->sam_freq[i], expected_freq[i]) << c.what << " freq " << i;
            EXPECT_DOUBLE_EQ(f->amp[i], d.amp(i, c.best_amp)) << c.what << " amp " << i;
        }
    }
};

}  // namespace

TEST_F(EnvelopePhase2, PerturbedRecordHolderWithoutCrowding) {
    // Values above 2000 (a 500 N rms force PSD is about that) are perturbed
    // like any other; the run goes on.
    const Phase2Case c = {"no crowding", {10, 60, 200, 500}, {3000, 5000, 2500, 2800}};
    std::uint32_t s = find_state(c, [&](const Phase2Draws& d) {
        return d.w > 0.3 && d.r[5] > 16384;  // a wide perturbation; amp[0] pushed up
    });
    Phase2Draws d(s, c.best_freq);
    ASSERT_GT(d.f1 - 10, closest);
    ASSERT_GT(d.f2 - d.f1, closest);
    ASSERT_GT(d.amp(0, c.best_amp), 3000.0);
    check(c, s, {10, d.f1, d.f2, 500});
}

TEST_F(EnvelopePhase2, CrowdedBreakpointsSpreadAtTheMeanGridSpacing) {
    const Phase2Case c = {"crowded", {10, 200, 201, 500}, {1, 2, 3, 4}};
    std::uint32_t s = find_state(c, [&](const Phase2Draws& d) {
        return std::fabs(d.f2 - d.f1) < closest && d.f1 != d.f2;
    });
    const double spacing = (below_last - 10) / (fn.size() - 2);
    check(c, s, {10, 10 + spacing, 10 + spacing + spacing, 500});
}

TEST_F(EnvelopePhase2, FrequencyAboveFendGivesWayToTheSecondLastGridPoint) {
    const Phase2Case c = {"above fend", {10, 100, 480, 500}, {1, 2, 3, 4}};
    std::uint32_t s = find_state(c, [&](const Phase2Draws& d) {
        return d.f2 > 500 + closest && d.f1 - 10 > closest;
    });
    Phase2Draws d(s, c.best_freq);
    ASSERT_LT(d.f1, below_last - closest);
    check(c, s, {10, d.f1, below_last, 500});
}

// Above 12 breakpoints the perturbed interior frequencies go to distinct grid
// points strictly inside the grid, rising, as phase 1 places them: each to
// its nearest grid point in ln f (found here by looking at every point) when
// those are distinct.  The draws are those of the first rule, 2 nbreak + 1
// of them, and the values the record holder's times the drawn factors.
TEST(EnvelopePhase2Many, InteriorFrequenciesGoToDistinctGridPoints) {
    struct Case {
        const char* what;
        std::vector<double> fn;
        int nbreak;
    };
    const Case cases[] = {
        {"40 on 137 points", grid(10.0, 500.0), 40},
        {"13 on 137 points", grid(20.0, 1000.0), 13},
        {"16 on exactly 16 points", grid(10.0, 10.0 * std::pow(2.0, 15.0 / 24.0)), 16},
    };
    for (const Case& c : cases) {
        auto f = make_fds(c.fn, {10.0}, {4.0}, 1.0);
        const int n = c.nbreak;
        const int last = static_cast<int>(c.fn.size()) - 1;
        ASSERT_GE(last + 1, n) << c.what;
        f->nbreak = n;
        // Record holder: breakpoints log-uniform over the band on grid points.
        std::vector<double> best_amp(n);
        for (int i = 0; i < n; ++i) {
            const long k = std::lround(static_cast<double>(i) * last / (n - 1));
            f->best_freq[i] = c.fn[static_cast<std::size_t>(k)];
            f->best_amp[i] = best_amp[i] = 1.0 + i;
        }
        int exact_cases = 0;
        for (std::uint32_t state = 1; state <= 300; ++state) {
            Lcg lcg(state);
            std::vector<int> r(2 * n + 1);
            for (int& d : r) d = lcg.next();
            const double w =
                r[0] / 32767.0 > 0.2 ? std::pow(r[1] / 32767.0, 3) : (r[1] * 0.1) / 32767.0;
            std::vector<double> drawn;
            for (int i = 1; i < n - 1; ++i) {
                drawn.push_back(((r[1 + i] * w) / 32767.0 + (1 - w / 2)) * f->best_freq[i]);
            }
            std::sort(drawn.begin(), drawn.end());
            std::vector<int> nearest;
            for (double x : drawn) {
                int k_best = 1;
                for (int k = 1; k < last; ++k) {
                    const double distance = std::fabs(std::log(x / c.fn[k]));
                    if (distance < std::fabs(std::log(x / c.fn[k_best]))) k_best = k;
                }
                nearest.push_back(k_best);
            }
            const bool distinct =
                std::adjacent_find(nearest.begin(), nearest.end()) == nearest.end();
            const double w_amp = std::pow(r[n] / 32767.0, 3);

            crt_rand_reset(state);
            f->draw_phase2_candidate();
            const std::string label = std::string(c.what) + ", state " + std::to_string(state);
            EXPECT_EQ(crt_rand_state(), lcg.state) << label;
            ASSERT_EQ(f->sam_freq.size(), static_cast<std::size_t>(n)) << label;
            EXPECT_EQ(f->sam_freq.front(), c.fn.front()) << label;
            EXPECT_EQ(f->sam_freq.back(), f->fend) << label;
            for (int i = 1; i < n - 1; ++i) {
                EXPECT_GT(f->sam_freq[i], f->sam_freq[i - 1]) << label << " freq " << i;
                const auto at = std::find(c.fn.begin() + 1, c.fn.begin() + last, f->sam_freq[i]);
                EXPECT_NE(at, c.fn.begin() + last) << label << ": " << f->sam_freq[i] << " Hz";
                if (distinct) {
                    EXPECT_EQ(f->sam_freq[i], c.fn[nearest[i - 1]]) << label << " freq " << i;
                }
            }
            exact_cases += distinct;
            for (int i = 0; i < n; ++i) {
                const double factor = (r[n + 1 + i] * w_amp) / 32767.0 + (1 - w_amp / 2);
                EXPECT_DOUBLE_EQ(f->amp[i], factor * best_amp[i]) << label << " amp " << i;
            }
        }
        if (n < last + 1) {
            EXPECT_GT(exact_cases, 0) << c.what << ": no draw without a collision";
        }
    }
}
