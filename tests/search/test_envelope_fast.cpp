// The fast evaluation against the literal one (every cycle built, every
// logarithm taken): moments, damage tables, and whole searches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform.h"
#include "test_envelope_fixture.h"

using envelope_test::grid;
using envelope_test::make_fds;

namespace {

double relative_difference(double a, double b) {
    if (a == b) return 0.0;
    return std::fabs(a - b) / std::max(std::fabs(a), std::fabs(b));
}

// A random setting: grid, 1 to 3 damping cases, 1 to 3 exponents in [1, 20].
struct Setting {
    std::vector<double> fn, Q, bexp;
};

Setting random_setting(std::mt19937& rng, double f0_lo, double f0_hi, double fend_lo, double fend_hi) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Setting s;
    double f0 = f0_lo * std::pow(f0_hi / f0_lo, u(rng));
    double fend = fend_lo * std::pow(fend_hi / fend_lo, u(rng));
    s.fn = grid(f0, fend);
    int nq = 1 + static_cast<int>(rng() % 3);
    int nb = 1 + static_cast<int>(rng() % 3);
    for (int i = 0; i < nq; ++i) s.Q.push_back(2.0 + 48.0 * u(rng));
    s.bexp.push_back(rng() % 2 ? 1.0 : 20.0);  // the ends of the exponent range
    for (int i = 1; i < nb; ++i) s.bexp.push_back(1.0 + 19.0 * u(rng));
    return s;
}

// A random candidate: a phase-1 draw from a random generator state, scaled to
// a random level, with a random slope limit and end rules.
void random_candidate(FDS& f, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    f.nbreak = 3 + static_cast<int>(rng() % std::min<std::size_t>(10, f.fn.size() - 2));
    f.slope_limit = rng() % 3 ? 0.5 + 5.0 * u(rng) : 1e9;
    f.init_slope_flag = static_cast<int>(rng() % 2);
    f.final_slope_flag = static_cast<int>(rng() % 2);
    crt_rand_reset(static_cast<std::uint32_t>(rng()));
    testing::internal::CaptureStdout();
    f.generate_sample_psd();
    testing::internal::GetCapturedStdout();
    double level = std::pow(10.0, -3.0 + 8.0 * u(rng));
    for (int i = 0; i < f.nbreak; ++i) f.amp[i] *= level;
}

// The literal population (every cycle built and raised to b) of the moments
// that the fast evaluation computes, for every cell.  It tells the error of
// the fast damage sum apart from the effect of the last bits of the moments.
std::vector<double> literal_damage_of_fast_moments(FDS& f) {
    std::vector<double> table(f.sam_damage.size(), 0.0);
    f.prepare_search_tables();
    f.candidate_log_steps();
    for (std::size_t i = 0; i < f.damp.size(); ++i) {
        for (std::size_t j = 0; j < f.fn.size(); ++j) {
            f.response_psd_of(static_cast<int>(i), static_cast<int>(j));
            f.response_moments(static_cast<int>(i), static_cast<int>(j));
            f.rate = std::sqrt(f.m4 / f.m2);
            f.rms = std::sqrt(f.m0);
            f.Dirlik_core();
            for (std::size_t l = 0; l < f.bexp.size(); ++l) {
                double sum = 0.0;
                for (double a : f.cycle_amp) sum += std::pow(a, f.bexp[l]);
                table[f.cell(static_cast<int>(i), static_cast<int>(l), static_cast<int>(j))] = sum;
            }
        }
    }
    return table;
}

// Compares the damage tables of the fast and the literal evaluation of the
// same candidate, cell by cell:
//  - the fast damage equals the literal population's damage of the same
//    moments within 1e-10 (the error of the fast damage sum);
//  - the fast damage equals the literal evaluation's within 1e-10, or, where
//    the literal damage itself moves by more than that when its moments
//    change in their last bits (populations whose largest cycles lie in a
//    sparse tail of the density, at high b), within twice that movement.
// Returns the largest relative difference to the literal evaluation and
// counts the cells that needed the allowance.
double compare_tables(FDS& fast, FDS& literal, int& sensitive_cells, double& largest_movement) {
    std::vector<double> same_moments = literal_damage_of_fast_moments(fast);
    double worst = 0.0;
    for (std::size_t i = 0; i < fast.damp.size(); ++i) {
        for (std::size_t l = 0; l < fast.bexp.size(); ++l) {
            for (std::size_t k = 0; k < fast.fn.size(); ++k) {
                std::size_t c = fast.cell(static_cast<int>(i), static_cast<int>(l), static_cast<int>(k));
                double d_fast = fast.sam_damage[c];
                double d_literal = literal.sam_damage[c];
                EXPECT_LE(relative_difference(d_fast, same_moments[c]), 1e-10)
                    << "b " << fast.bexp[l] << " fn " << fast.fn[k];
                double d = relative_difference(d_fast, d_literal);
                double movement = relative_difference(same_moments[c], d_literal);
                largest_movement = std::max(largest_movement, movement);
                if (d > 1e-10) {
                    ++sensitive_cells;
                    EXPECT_LE(d, 2.0 * movement) << "b " << fast.bexp[l] << " fn " << fast.fn[k];
                }
                worst = std::max(worst, d);
            }
        }
    }
    return worst;
}

}  // namespace

TEST(EnvelopeFast, MomentsMatchTheLiteralIntegrals) {
    std::mt19937 rng(20240611);
    double worst = 0.0;
    for (int trial = 0; trial < 12; ++trial) {
        Setting s = random_setting(rng, 1.0, 50.0, 100.0, 5000.0);
        auto f = make_fds(s.fn, s.Q, s.bexp, 1.0);
        random_candidate(*f, rng);
        f->interp_sam();
        f->prepare_search_tables();
        f->candidate_log_steps();
        for (std::size_t i = 0; i < s.Q.size(); ++i) {
            for (std::size_t j = 0; j < s.fn.size(); ++j) {
                f->response_psd_of(static_cast<int>(i), static_cast<int>(j));
                f->response_moments(static_cast<int>(i), static_cast<int>(j));
                const double fast[] = {f->m0, f->m1, f->m2, f->m4};
                f->cm0();
                f->cm1();
                f->cm2();
                f->cm4();
                const double literal[] = {f->m0, f->m1, f->m2, f->m4};
                for (int m = 0; m < 4; ++m) {
                    double d = relative_difference(fast[m], literal[m]);
                    worst = std::max(worst, d);
                    ASSERT_LE(d, 1e-12) << "trial " << trial << " case " << i << " fn " << s.fn[j]
                                        << " moment " << m;
                }
            }
        }
    }
    std::printf("largest relative difference of a moment: %.3g\n", worst);
}

TEST(EnvelopeFast, DamageTablesMatchTheCycleByCycleSum) {
    // Durations from 0.1 s to populations of about a million cycles per
    // natural frequency over whole grids.
    std::mt19937 rng(777);
    const double durations[] = {0.1, 3.0, 40.0, 600.0};
    double worst = 0.0;
    int sensitive_cells = 0, cells = 0;
    double movement = 0.0;
    for (double duration : durations) {
        for (int trial = 0; trial < 3; ++trial) {
            Setting s = random_setting(rng, 5.0, 40.0, 80.0, 600.0);
            auto literal = make_fds(s.fn, s.Q, s.bexp, duration);
            auto fast = make_fds(s.fn, s.Q, s.bexp, duration);
            literal->literal_evaluation = true;
            std::mt19937 copy = rng;
            random_candidate(*literal, rng);
            random_candidate(*fast, copy);
            for (FDS* f : {literal.get(), fast.get()}) {
                f->interp_sam();
                f->fds_sample();
            }
            ASSERT_EQ(fast->rms_fn.size(), literal->rms_fn.size());
            for (std::size_t k = 0; k < s.fn.size(); ++k) {
                EXPECT_LE(relative_difference(fast->rms_fn[k], literal->rms_fn[k]), 1e-12);
            }
            EXPECT_EQ(fast->resp_psd, literal->resp_psd);
            worst = std::max(worst, compare_tables(*fast, *literal, sensitive_cells, movement));
            cells += static_cast<int>(s.Q.size() * s.bexp.size() * s.fn.size());
        }
    }
    std::printf("largest relative difference of a damage cell: %.3g (%d of %d cells beyond 1e-10);"
                " largest movement of the literal damage under the fast moments: %.3g\n",
                worst, sensitive_cells, cells, movement);
}

TEST(EnvelopeFast, TenMillionCyclePopulations) {
    // Three natural frequencies near 1 kHz, peak rates of about 1.3 kHz:
    // 7,500 s gives populations of about ten million cycles.
    std::vector<double> fn = grid(1000.0, 1059.0);
    ASSERT_EQ(fn.size(), 3u);
    auto literal = make_fds(fn, {30.0}, {1.0, 9.0, 20.0}, 7500.0);
    auto fast = make_fds(fn, {30.0}, {1.0, 9.0, 20.0}, 7500.0);
    literal->literal_evaluation = true;
    for (FDS* f : {literal.get(), fast.get()}) {
        envelope_test::set_candidate(*f, {1000.0, 1030.0, 1059.0}, {2.0, 0.5, 3.0});
        f->interp_sam();
        f->fds_sample();
    }
    EXPECT_GT(literal->cycle_total, 7000000);
    EXPECT_EQ(literal->cycle_total, fast->cycle_total);
    int sensitive_cells = 0;
    double movement = 0.0;
    double worst = compare_tables(*fast, *literal, sensitive_cells, movement);
    std::printf("largest relative difference of a damage cell: %.3g (%d of 9 cells beyond 1e-10);"
                " largest movement of the literal damage under the fast moments: %.3g\n",
                worst, sensitive_cells, movement);
}

TEST(EnvelopeFast, TablesFollowTheGridAndDampingCases) {
    // One object evaluated on one setting, then on another: the tables must
    // be rebuilt, not reused.
    auto f = make_fds(grid(10.0, 200.0), {10.0}, {4.0}, 5.0);
    auto g = make_fds(grid(20.0, 300.0), {7.0, 15.0}, {4.0}, 5.0);
    for (FDS* h : {f.get(), g.get()}) {
        envelope_test::set_candidate(*h, {h->fn.front(), 100.0, h->fn.back()}, {1.0, 3.0, 0.5});
        h->interp_sam();
    }
    f->fds_sample();
    f->fn = g->fn;
    f->damp = g->damp;
    f->size_damage_tables();
    envelope_test::set_candidate(*f, {g->fn.front(), 100.0, g->fn.back()}, {1.0, 3.0, 0.5});
    f->interp_sam();
    f->fds_sample();
    g->fds_sample();
    EXPECT_EQ(f->sam_damage, g->sam_damage);
    EXPECT_EQ(f->rms_fn, g->rms_fn);
}

namespace {

// What a search prints in its progress lines and writes to best.psd.
struct SearchOutcome {
    std::vector<std::string> record_lines;
    std::string best;
};

// The driver's trial loop on one object, from a given generator state.
SearchOutcome search(FDS& f, std::uint32_t state, int ntrials) {
    SearchOutcome out;
    crt_rand_reset(state);
    testing::internal::CaptureStdout();
    for (f.itrial = 0; f.itrial < ntrials; ++f.itrial) {
        f.run_trial();
        char line[200];
        std::snprintf(line, sizeof line, "%10.4g %10.4g %10.4g %10.4g", f.ratio, f.force_rms, f.record,
                      f.force_rms_record);
        out.record_lines.push_back(line);
    }
    testing::internal::GetCapturedStdout();
    for (int k = 0; k < f.nbreak; ++k) {
        char line[100];
        std::snprintf(line, sizeof line, "%12.5e \t %12.5e\n", f.best_freq[k], f.best_amp[k]);
        out.best += line;
    }
    return out;
}

}  // namespace

TEST(EnvelopeFast, SearchesGiveTheSameRecordsAndOptimum) {
    // Input damage: the damage of a reference PSD with a random factor per
    // cell (a history that is not stationary), on three settings.
    std::mt19937 rng(4321);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const std::vector<double> exponents[] = {{4.0}, {3.0, 6.0}, {5.0, 8.0, 2.0}};
    for (int input = 0; input < 3; ++input) {
        Setting s = random_setting(rng, 5.0, 20.0, 100.0, 400.0);
        s.bexp = exponents[input];
        const double duration = 2.0 + 18.0 * u(rng);
        auto literal = make_fds(s.fn, s.Q, s.bexp, duration);
        auto fast = make_fds(s.fn, s.Q, s.bexp, duration);
        literal->literal_evaluation = true;

        envelope_test::set_candidate(*fast, {s.fn.front(), 60.0, s.fn.back()}, {2.0, 5.0, 0.3});
        fast->interp_sam();
        fast->fds_sample();
        std::vector<double> input_damage = fast->sam_damage;
        for (double& d : input_damage) d *= std::pow(2.0, u(rng));
        for (FDS* f : {literal.get(), fast.get()}) {
            f->input_damage = input_damage;
            f->nbreak = 3 + input;
            f->slope_limit = 3.0;
        }
        const std::uint32_t state = static_cast<std::uint32_t>(rng());
        SearchOutcome a = search(*literal, state, 60);
        SearchOutcome b = search(*fast, state, 60);
        EXPECT_EQ(a.record_lines, b.record_lines) << "input " << input;
        EXPECT_EQ(a.best, b.best) << "input " << input;
        EXPECT_LT(literal->record, kNoRecord);
        std::set<std::string> records;
        for (const std::string& line : a.record_lines) records.insert(line.substr(22));
        EXPECT_GE(records.size(), 2u) << "input " << input;
    }
}
