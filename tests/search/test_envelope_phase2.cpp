// Phase-2 candidates: perturbations of the record holder, computed here from
// the generator's draws and the perturbation rules, case by case.
#include <gtest/gtest.h>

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
