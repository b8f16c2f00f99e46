// The search on several threads: trials evaluated ahead and committed in
// order must print, keep and leave exactly what the one-trial-at-a-time loop
// does, for any thread count and look-ahead; batches of candidates give the
// same results on any pool; golden runs stay byte-identical with --threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "golden.h"
#include "platform.h"
#include "lookahead_search.h"
#include "test_envelope_fixture.h"
#include "thread_pool.h"
#include "trial_evaluation.h"

using envelope_test::grid;
using envelope_test::make_fds;

namespace {

// Equal bit for bit (not-a-number values included).
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A search setting on the 10-40 Hz grid: input damage of a three-point
// reference PSD, PSD duration, generator start state, trials.
struct SearchCase {
    const char* name;
    double peak_hz;                 // middle breakpoint of the reference PSD
    double reference_amp[3];        // its values
    double duration;                // PSD duration, s
    std::uint32_t seed;             // generator state at the start
    int ntrials;
    int first_record_after;         // the first record comes at or after this trial
    int least_records;              // the run sets at least this many records
};

// Early and often: every candidate can be scaled, the first trial sets the
// first record and phase 2 keeps finding better ones.  Late: at 0.047 s most
// candidates leave some input cell without a single cycle (infinite ratio),
// so the first record holder appears only after many phase-1 trials.
const SearchCase kCases[] = {
    {"early_and_often", 20.0, {2.0, 5.0, 0.3}, 0.2, 1u, 300, 0, 15},
    {"first_record_late", 38.0, {0.01, 5.0, 4.0}, 0.047, 8u, 300, 40, 5},
};

std::unique_ptr<FDS> make_search(const SearchCase& c) {
    auto f = make_fds(grid(10.0, 40.0), {10.0}, {4.0}, c.duration);
    envelope_test::set_candidate(*f, {f->fn.front(), c.peak_hz, f->fn.back()},
                                 {c.reference_amp[0], c.reference_amp[1], c.reference_amp[2]});
    f->interp_sam();
    f->fds_sample();
    f->input_damage = f->sam_damage;
    f->nbreak = 4;
    f->slope_limit = 3.0;
    f->ntrials = c.ntrials;
    return f;
}

// Everything a search leaves that the rest of the run can see.
struct SearchResult {
    std::string console;
    std::vector<double> best_freq, best_amp;
    double record = 0.0, force_rms_best = 0.0;
    std::uint32_t generator_state = 0;
    std::vector<int> record_trials;   // trials that set a record (serial run)
};

SearchResult finish(FDS& f, const std::string& console) {
    SearchResult r;
    r.console = console;
    r.best_freq.assign(f.best_freq, f.best_freq + f.nbreak);
    r.best_amp.assign(f.best_amp, f.best_amp + f.nbreak);
    r.record = f.record;
    r.force_rms_best = f.force_rms_best;
    r.generator_state = crt_rand_state();
    return r;
}

// The reference: one trial after the other through FDS::run_trial.
SearchResult serial_search(const SearchCase& c) {
    auto f = make_search(c);
    crt_rand_reset(c.seed);
    testing::internal::CaptureStdout();
    std::vector<int> record_trials;
    for (f->itrial = 0; f->itrial < f->ntrials; ++f->itrial) {
        const double before = f->record;
        f->run_trial();
        if (f->record < before) record_trials.push_back(f->itrial);
        std::printf("\n   Trial:  ratio=%10.4g \t        force_rms=%10.4g   ", f->ratio, f->force_rms);
        std::printf("\n  Record: record=%10.4g \t force_rms_record=%10.4g \n", f->record,
                    f->force_rms_record);
    }
    SearchResult r = finish(*f, testing::internal::GetCapturedStdout());
    r.record_trials = record_trials;
    return r;
}

SearchResult lookahead_search(const SearchCase& c, int threads, int lookahead,
                                SearchStatistics& stats) {
    configure_thread_pool(threads);
    auto f = make_search(c);
    crt_rand_reset(c.seed);
    testing::internal::CaptureStdout();
    stats = run_search(*f, lookahead);
    SearchResult r = finish(*f, testing::internal::GetCapturedStdout());
    configure_thread_pool(1);
    return r;
}

class LookaheadSearchCase : public ::testing::TestWithParam<SearchCase> {};

TEST_P(LookaheadSearchCase, AnyThreadCountAndLookAheadGivesTheSerialRun) {
    const SearchCase& c = GetParam();
    const SearchResult serial = serial_search(c);

    // The setting does what it is meant to show.
    const std::vector<int>& records = serial.record_trials;
    ASSERT_GE(static_cast<int>(records.size()), c.least_records);
    EXPECT_GE(records.front(), c.first_record_after);
    EXPECT_GT(records.back(), c.ntrials / 2) << "no record in the second half";
    EXPECT_NE(serial.console.find("Phase 2, Trial"), std::string::npos);

    struct Run {
        int threads, lookahead;
    };
    // 0: the default look-ahead of the pool; 1 thread with look-ahead 5
    // evaluates ahead without a second thread.
    const Run runs[] = {{1, 0}, {1, 5}, {2, 0}, {3, 0}, {8, 0}, {16, 0}, {3, 2}, {2, 17}};
    long long redrawn = 0, discarded = 0;
    for (const Run& run : runs) {
        SearchStatistics stats;
        const SearchResult r = lookahead_search(c, run.threads, run.lookahead, stats);
        const std::string label =
            std::to_string(run.threads) + " threads, look-ahead " + std::to_string(run.lookahead);
        EXPECT_EQ(r.console, serial.console) << label;
        EXPECT_EQ(r.best_freq, serial.best_freq) << label;
        EXPECT_EQ(r.best_amp, serial.best_amp) << label;
        EXPECT_EQ(r.record, serial.record) << label;
        EXPECT_EQ(r.force_rms_best, serial.force_rms_best) << label;
        EXPECT_EQ(r.generator_state, serial.generator_state) << label;
        EXPECT_EQ(stats.trials, c.ntrials) << label;
        EXPECT_GE(stats.evaluations, stats.trials) << label;
        redrawn += stats.redrawn;
        discarded += stats.discarded;
    }
    // The runs went through the paths that undo work done ahead.
    EXPECT_GT(redrawn, 0);
    if (c.first_record_after > 0) {
        EXPECT_GT(discarded, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Records, LookaheadSearchCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SearchCase>& info) {
                             return std::string(info.param.name);
                         });

// The cells of a few candidates shared out over pools larger than the batch
// give each candidate's whole evaluation bit for bit: damage table, rms per
// grid point, outcome, and the refused count of the first refused cell (a
// PSD duration too long to count), under the counts and the Dirlik models.
TEST(CandidateBatch, CellsSharedOutGiveTheWholeEvaluation) {
    struct Setting {
        forcepsd::DamageModel model;
        double duration;
    };
    for (const Setting& setting : {Setting{forcepsd::DamageModel::counts, 20.0},
                                   Setting{forcepsd::DamageModel::dirlik, 20.0},
                                   Setting{forcepsd::DamageModel::counts, 1e15}}) {
        auto f = make_fds(grid(10.0, 200.0), {8.0, 30.0}, {3.0, 7.5}, 20.0);
        envelope_test::set_candidate(*f, {f->fn.front(), 60.0, f->fn.back()}, {1.0, 4.0, 0.2});
        f->interp_sam();
        f->fds_sample();
        f->input_damage = f->sam_damage;
        f->duration = setting.duration;
        f->damage_model = setting.model;
        f->prepare_search_tables();
        std::vector<Candidate> batch(3);
        for (int n = 0; n < 3; ++n) {
            batch[n].nbreak = 4;
            const double freq[4] = {f->fn.front(), 25.0 + 10.0 * n, 90.0 - 5.0 * n, f->fn.back()};
            const double amp[4] = {0.5, 3.0 + n, 0.8, 0.05 * (n + 1)};
            for (int k = 0; k < 4; ++k) {
                batch[n].freq[k] = freq[k];
                batch[n].amp[k] = amp[k];
            }
        }
        for (int threads : {1, 3, 16}) {
            configure_thread_pool(threads);
            std::vector<TrialEvaluation> held;
            std::vector<TrialOutcome> outcomes;
            evaluate_in_cells(*f, batch, held, outcomes);
            for (int n = 0; n < 3; ++n) {
                const std::string where = std::string(forcepsd::damage_model_name(setting.model)) +
                                          " duration " + std::to_string(setting.duration) + ", " +
                                          std::to_string(threads) + " threads, candidate " +
                                          std::to_string(n);
                TrialEvaluation whole;
                TrialOutcome want;
                whole.evaluate(*f, batch[n], want);
                EXPECT_TRUE(whole.damage() == held[n].damage()) << where;
                EXPECT_TRUE(whole.rms_fn == held[n].rms_fn) << where;
                EXPECT_TRUE(same_bits(outcomes[n].ratio, want.ratio)) << where;
                EXPECT_TRUE(same_bits(outcomes[n].psd_factor, want.psd_factor)) << where;
                EXPECT_TRUE(same_bits(outcomes[n].force_rms, want.force_rms)) << where;
                EXPECT_TRUE(same_bits(outcomes[n].refused_cycles, want.refused_cycles)) << where;
                for (int k = 0; k < 4; ++k) EXPECT_TRUE(same_bits(outcomes[n].amp[k], want.amp[k])) << where;
                if (setting.duration > 1e12) {
                    EXPECT_GT(want.refused_cycles, 0.0) << where;
                } else {
                    EXPECT_EQ(want.refused_cycles, 0.0) << where;
                    EXPECT_GT(want.ratio, 0.0) << where;
                }
            }
        }
    }
    configure_thread_pool(1);
}

// A batch evaluates each candidate as the search does, and the same on any pool.
TEST(CandidateBatch, MatchesTheSerialEvaluationOnAnyPool) {
    auto f = make_fds(grid(10.0, 200.0), {8.0, 30.0}, {3.0, 7.5}, 20.0);
    envelope_test::set_candidate(*f, {f->fn.front(), 60.0, f->fn.back()}, {1.0, 4.0, 0.2});
    f->interp_sam();
    f->fds_sample();
    f->input_damage = f->sam_damage;
    f->input_damage[f->cell(1, 0, 5)] = 0.0;   // a cell without input damage is left out

    std::mt19937 rng(99);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Candidate> batch(11);
    for (Candidate& c : batch) {
        c.nbreak = 5;
        c.freq[0] = f->fn.front();
        c.freq[4] = f->fn.back();
        for (int k = 1; k < 4; ++k) c.freq[k] = 15.0 + 45.0 * (k - 1) + 40.0 * u(rng);
        for (int k = 0; k < 5; ++k) c.amp[k] = std::pow(10.0, -3.0 + 4.0 * u(rng));
    }
    // One candidate that cannot be scaled: no damage anywhere.
    batch[7].amp[0] = batch[7].amp[1] = batch[7].amp[2] = batch[7].amp[3] = batch[7].amp[4] = 0.0;

    std::vector<CandidateEvaluation> one, three;
    configure_thread_pool(1);
    evaluate_candidates(*f, batch, one);
    configure_thread_pool(3);
    evaluate_candidates(*f, batch, three);
    configure_thread_pool(1);
    ASSERT_EQ(one.size(), batch.size());
    ASSERT_EQ(three.size(), batch.size());

    for (std::size_t n = 0; n < batch.size(); ++n) {
        const CandidateEvaluation& a = one[n];
        const CandidateEvaluation& b = three[n];
        EXPECT_TRUE(same_bits(a.ratio, b.ratio)) << n;
        EXPECT_TRUE(same_bits(a.rescaled_ratio, b.rescaled_ratio)) << n;
        EXPECT_TRUE(same_bits(a.force_rms, b.force_rms)) << n;
        for (int k = 0; k < batch[n].nbreak; ++k) EXPECT_TRUE(same_bits(a.amp[k], b.amp[k])) << n;

        // The search's own operations on the same candidate.
        const Candidate& c = batch[n];
        f->nbreak = c.nbreak;
        f->sam_freq.assign(c.freq, c.freq + c.nbreak);
        for (int k = 0; k < c.nbreak; ++k) f->amp[k] = c.amp[k];
        f->interp_sam();
        f->fds_sample();
        f->compare();
        testing::internal::CaptureStdout();
        f->scalepsd();
        testing::internal::GetCapturedStdout();
        f->force_rms_sam();
        if (n == 7) {
            EXPECT_TRUE(std::isinf(a.ratio));
            EXPECT_TRUE(std::isinf(a.rescaled_ratio));
            continue;
        }
        EXPECT_EQ(a.ratio, f->ratio) << n;
        EXPECT_EQ(a.force_rms, f->force_rms) << n;
        for (int k = 0; k < c.nbreak; ++k) EXPECT_EQ(a.amp[k], f->amp[k]) << n;

        // The scaled values evaluated again: their largest damage ratio.
        f->interp_sam();
        f->fds_sample();
        double largest = 0.0;
        for (int i = 0; i < 2; ++i)
            for (int l = 0; l < 2; ++l)
                for (std::size_t k = 0; k < f->fn.size(); ++k) {
                    const std::size_t cell = f->cell(i, l, static_cast<int>(k));
                    if (f->input_damage[cell] != 0.0)
                        largest = std::max(largest, f->sam_damage[cell] / f->input_damage[cell]);
                }
        EXPECT_EQ(a.rescaled_ratio, largest) << n;
        // Scaling by s^2 multiplies every damage by s^b: both ratios agree
        // up to the numerics of the Dirlik bins.
        EXPECT_NEAR(a.rescaled_ratio, a.ratio, 1e-6 * a.ratio) << n;
        EXPECT_GE(a.ratio, 1.0 - 1e-12) << n;
    }
}

// The committed golden runs on several threads.
TEST(GoldenThreads, ExampleOnTwoThreeEightAndSixteenThreads) {
    for (const char* threads : {"2", "3", "8", "16"}) golden::expect_identical("example", {"--threads", threads});
}

TEST(GoldenThreads, ThreeByThreeOnThreeThreads) {
    golden::expect_identical("three_by_three", {"--threads=3"});
}

TEST(GoldenThreads, SlopesPhase2OnEightThreads) {
    golden::expect_identical("slopes_phase2", {"--threads", "8"});
}

}  // namespace
