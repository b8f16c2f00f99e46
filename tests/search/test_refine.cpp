// The CMA-ES refinement: repeatable, every candidate it evaluates obeys the
// search's rules, it never makes the record worse, and the record it leaves
// is what the result files describe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "fds.h"
#include "golden.h"
#include "lookahead_search.h"
#include "platform.h"
#include "refine.h"
#include "test_envelope_fixture.h"
#include "thread_pool.h"

namespace {

using envelope_test::grid;
using envelope_test::make_fds;
using envelope_test::set_candidate;

// 20-400 Hz, Q 10, b 4 and 8, 10 s; the input damage is that of a
// PSD with a peak at 60 Hz over a falling floor, 6 breakpoints searched.
std::unique_ptr<FDS> peaked_input() {
    std::unique_ptr<FDS> f = make_fds(grid(20.0, 400.0), {10.0}, {4.0, 8.0}, 10.0);
    set_candidate(*f, {20.0, 55.0, 60.0, 66.0, 400.0}, {1.0, 0.8, 20.0, 0.6, 0.05});
    f->interp_sam();
    f->fds_sample();
    f->input_damage = f->sam_damage;
    f->nbreak = 6;
    return f;
}

RefineSettings quiet(int budget, std::uint64_t seed) {
    RefineSettings s;
    s.budget = budget;
    s.seed = seed;
    s.progress = false;
    return s;
}

bool same_candidate(const EnvelopeCandidate& a, const EnvelopeCandidate& b, int nbreak) {
    for (int i = 0; i < nbreak; ++i) {
        if (a.freq[i] != b.freq[i] || a.amp[i] != b.amp[i]) return false;
    }
    return a.ratio == b.ratio && a.force_rms == b.force_rms;
}

}  // namespace

// Same seed, same candidates and result to the last bit; another seed draws
// other candidates (the starting points aside, which are the same).
TEST(Refine, RepeatableForOneSeedAndDrivenByIt) {
    std::unique_ptr<FDS> f = peaked_input();
    auto run = [&](std::uint64_t seed, std::vector<EnvelopeCandidate>& seen) {
        RefineSettings settings = quiet(150, seed);
        settings.on_evaluated = [&](const EnvelopeCandidate& e) { seen.push_back(e); };
        return refine_envelope(*f, settings);
    };
    std::vector<EnvelopeCandidate> first_seen, again_seen, other_seen;
    RefineResult first = run(7, first_seen);
    RefineResult again = run(7, again_seen);
    run(8, other_seen);
    EXPECT_EQ(first.evaluations, 150);
    EXPECT_EQ(again.evaluations, 150);
    EXPECT_TRUE(same_candidate(first.best, again.best, f->nbreak));
    EXPECT_TRUE(std::isfinite(first.best.ratio));
    ASSERT_EQ(first_seen.size(), again_seen.size());
    ASSERT_EQ(first_seen.size(), other_seen.size());
    int same_as_again = 0, same_as_other = 0;
    for (std::size_t j = 0; j < first_seen.size(); ++j) {
        same_as_again += same_candidate(first_seen[j], again_seen[j], f->nbreak);
        same_as_other += same_candidate(first_seen[j], other_seen[j], f->nbreak);
    }
    EXPECT_EQ(same_as_again, 150);
    EXPECT_LE(same_as_other, 3);  // the starting points
}

// Every evaluated candidate, in the cases of the slope rules: breakpoints at
// the band ends, interior strictly rising inside the band, every segment
// within the slope limit, a first segment that does not fall and a last that
// does not rise when asked; and its ratio is that of its own scaled values
// evaluated again.
TEST(Refine, EveryEvaluatedCandidateObeysTheSearchRules) {
    struct Case {
        double slope_limit;  // |power-law exponent|
        int init_flag, final_flag;
    };
    const Case cases[] = {{1e9, 0, 0}, {24.0 / 10.0 / 0.3010299956639812, 1, 1},
                          {6.0 / 10.0 / 0.3010299956639812, 0, 1}};
    for (const Case& c : cases) {
        std::unique_ptr<FDS> f = peaked_input();
        f->slope_limit = c.slope_limit;
        f->init_slope_flag = c.init_flag;
        f->final_slope_flag = c.final_flag;
        const int nb = f->nbreak;
        std::vector<EnvelopeCandidate> seen;
        RefineSettings settings = quiet(120, 3);
        settings.on_evaluated = [&](const EnvelopeCandidate& e) { seen.push_back(e); };
        RefineResult result = refine_envelope(*f, settings);
        ASSERT_EQ(static_cast<int>(seen.size()), result.evaluations);
        ASSERT_EQ(result.evaluations, 120);

        double lowest = HUGE_VAL;
        for (const EnvelopeCandidate& e : seen) {
            ASSERT_EQ(e.freq[0], f->fn.front());
            ASSERT_EQ(e.freq[nb - 1], f->fend);
            for (int i = 0; i + 1 < nb; ++i) ASSERT_LT(e.freq[i], e.freq[i + 1]);
            for (int i = 0; i + 1 < nb; ++i) {
                double s = std::log(e.amp[i + 1] / e.amp[i]) / std::log(e.freq[i + 1] / e.freq[i]);
                ASSERT_LE(std::fabs(s), c.slope_limit * (1.0 + 1e-9)) << "segment " << i;
            }
            if (c.init_flag == 1) {
                ASSERT_LE(e.amp[0], e.amp[1]);
            }
            if (c.final_flag == 1) {
                ASSERT_LE(e.amp[nb - 1], e.amp[nb - 2]);
            }
            if (e.ratio < lowest) lowest = e.ratio;
        }
        EXPECT_EQ(result.best.ratio, lowest);

        // The best one's ratio, from its scaled values: interp_sam, fds_sample.
        f->sam_freq.assign(result.best.freq, result.best.freq + nb);
        for (int i = 0; i < nb; ++i) f->amp[i] = result.best.amp[i];
        f->interp_sam();
        f->fds_sample();
        EXPECT_EQ(envelope_damage_ratio(*f), result.best.ratio);
        EXPECT_GE(result.best.ratio, 1.0 - 1e-9);  // the scaled form envelops the input
    }
}

// The refinement's best replaces the record holder only when strictly lower.
TEST(Refine, RecordHolderReplacedOnlyByALowerRatio) {
    std::unique_ptr<FDS> f = peaked_input();
    crt_rand_reset();
    for (f->itrial = 0; f->itrial < 30; ++f->itrial) f->run_trial();
    const double search_record = f->record;
    const double search_rms = f->force_rms_best;
    const double search_first_amp = f->best_amp[0];
    ASSERT_TRUE(search_record < kNoRecord);

    EnvelopeCandidate worse = refine_envelope(*f, quiet(1, 1)).best;  // the guess alone
    worse.ratio = search_record;  // equal is not better
    EXPECT_FALSE(adopt_refined_record(*f, worse));
    EXPECT_EQ(f->record, search_record);
    EXPECT_EQ(f->force_rms_best, search_rms);
    EXPECT_EQ(f->best_amp[0], search_first_amp);

    RefineResult refined = refine_envelope(*f, quiet(400, 1));
    ASSERT_LT(refined.best.ratio, search_record);
    EXPECT_TRUE(adopt_refined_record(*f, refined.best));
    EXPECT_EQ(f->record, refined.best.ratio);
    EXPECT_EQ(f->force_rms_best, refined.best.force_rms);
    EXPECT_EQ(f->force_rms_record, refined.best.force_rms);
    for (int i = 0; i < f->nbreak; ++i) {
        EXPECT_EQ(f->best_freq[i], refined.best.freq[i]);
        EXPECT_EQ(f->best_amp[i], refined.best.amp[i]);
    }
}

// The starting guess of an input made by a flat PSD is nearly flat: the
// narrowband level must carry the right power of the natural frequency (one
// power off would tilt it by a factor of 20 over the band; the approximation
// itself is within a factor of 1.5).
TEST(Refine, StartingGuessFollowsTheInputLevel) {
    std::unique_ptr<FDS> f = make_fds(grid(20.0, 400.0), {10.0}, {4.0}, 10.0);
    set_candidate(*f, {20.0, 400.0}, {0.5, 0.5});
    f->interp_sam();
    f->fds_sample();
    f->input_damage = f->sam_damage;
    f->nbreak = 5;
    EnvelopeCandidate guess = starting_guess(*f);
    for (int i = 0; i < f->nbreak; ++i) {
        EXPECT_NEAR(guess.amp[i] / guess.amp[0], 1.0, 0.5) << i;
        // log-uniform breakpoints: 20, 42.3, 89.4, 189.1, 400 Hz
        EXPECT_NEAR(guess.freq[i], 20.0 * std::pow(20.0, i / 4.0), 1e-9 * guess.freq[i]) << i;
    }
    EXPECT_GT(guess.amp[0], 0.5 / 4.0);
    EXPECT_LT(guess.amp[0], 0.5 * 4.0);
}

// The search's record holder is one of the starting points: it is evaluated
// before any run, and the refinement's best is never worse than its ratio,
// whatever the budget (down to the starting points alone).
TEST(Refine, StartsFromTheSearchRecordHolderAndNeverEndsWorse) {
    std::unique_ptr<FDS> f = peaked_input();
    crt_rand_reset();
    for (f->itrial = 0; f->itrial < 30; ++f->itrial) f->run_trial();
    ASSERT_TRUE(f->record < kNoRecord);
    const int nb = f->nbreak;

    for (int budget : {3, 40, 400}) {
        double holder_ratio = HUGE_VAL;
        int holder_seen = 0;
        RefineSettings settings = quiet(budget, 2);
        settings.on_evaluated = [&](const EnvelopeCandidate& e) {
            bool is_holder = true;
            for (int i = 0; i < nb; ++i) is_holder = is_holder && e.freq[i] == f->best_freq[i];
            if (is_holder) {
                ++holder_seen;
                holder_ratio = std::min(holder_ratio, e.ratio);
            }
        };
        RefineResult result = refine_envelope(*f, settings);
        ASSERT_GE(holder_seen, 1) << "budget " << budget;
        EXPECT_TRUE(std::isfinite(holder_ratio));
        EXPECT_LE(result.best.ratio, holder_ratio) << "budget " << budget;
        EXPECT_EQ(result.evaluations, budget);
    }
}

// The guess on the profile's features puts a breakpoint on the input's
// peak (60 Hz, within a grid step) and one on each side of it, below 55 Hz
// and above 66 Hz being the feet; the log-uniform guess has none near it.
TEST(Refine, FeatureGuessPlacesBreakpointsOnThePeakAndItsFeet) {
    std::unique_ptr<FDS> f = peaked_input();
    EnvelopeCandidate c;
    ASSERT_TRUE(feature_guess(*f, c));
    const int nb = f->nbreak;
    EXPECT_EQ(c.freq[0], f->fn.front());
    EXPECT_EQ(c.freq[nb - 1], f->fend);
    int peak = -1;
    for (int i = 1; i < nb - 1; ++i) {
        ASSERT_LT(c.freq[i - 1], c.freq[i]);
        if (std::fabs(std::log(c.freq[i] / 60.0)) < std::log(2.0) / 24.0) peak = i;
    }
    ASSERT_GT(peak, 1) << "no breakpoint on the 60 Hz peak";
    ASSERT_LT(peak, nb - 2);
    EXPECT_GT(c.freq[peak - 1], 40.0);
    EXPECT_LT(c.freq[peak + 1], 90.0);
    // the peak's value stands above both neighbours
    EXPECT_GT(c.amp[peak], 2.0 * c.amp[peak - 1]);
    EXPECT_GT(c.amp[peak], 2.0 * c.amp[peak + 1]);
}

namespace {

// A short history: a decaying 60 Hz tone on two harmonics, 2000 samples/s.
std::string tone_history() {
    std::string text = "time, force\n";
    char line[64];
    for (int i = 0; i < 2000; ++i) {
        double t = i / 2000.0;
        double f = 30.0 * std::exp(-t) * std::sin(2 * M_PI * 60 * t) +
                   10.0 * std::sin(2 * M_PI * 173 * t + 1.0) + 6.0 * std::sin(2 * M_PI * 311 * t + 2.0);
        std::snprintf(line, sizeof line, "%.6f, %.5f\n", t, f);
        text += line;
    }
    return text;
}

// metric, file, 10-400 Hz, Q 10 and 25, b 4, 40 trials, 5 breakpoints,
// slopes limited to 24 dB/octave, last slope falling, 1 s
const char* const kAnswers = "2\nhist.txt\n10\n400\n2\n10\n25\n1\n4\n40\n5\n1\n24\n2\n1\n1\n";

double number_after(const std::string& text, const std::string& label) {
    std::size_t at = text.rfind(label);
    if (at == std::string::npos) return NAN;
    return std::stod(text.substr(at + label.size()));
}

// Largest envelope / input damage over the grid, from the written files.
double written_ratio(const std::map<std::string, std::string>& files) {
    double worst = 0.0;
    for (const auto& file : files) {
        if (file.first.rfind("input_damage_", 0) != 0) continue;
        auto envelope = files.find("best_envelope_damage_" + file.first.substr(13));
        if (envelope == files.end()) return NAN;
        std::istringstream in(file.second), env(envelope->second);
        double f1, d1, f2, d2;
        while (in >> f1 >> d1 && env >> f2 >> d2) {
            if (d1 > 0.0 && d2 / d1 > worst) worst = d2 / d1;
        }
    }
    return worst;
}

}  // namespace

// End to end: the search's trials print the same with and without --refine;
// a refined run repeats itself byte for byte; its record is below the
// search's and is what best.psd and the damage files describe.
TEST(Refine, RunWithRefineKeepsTheSearchAndWritesTheRefinedRecord) {
    const std::map<std::string, std::string> history{{"hist.txt", tone_history()}};
    e2e::RunResult plain = e2e::run_forcepsd({}, kAnswers, history);
    e2e::RunResult refined = e2e::run_forcepsd({"--refine=300"}, kAnswers, history);
    // The generation's candidates are evaluated side by side: the run is the
    // same on one thread and on three.
    e2e::RunResult again =
        e2e::run_forcepsd({"--refine=300", "--threads", "3"}, kAnswers, history);
    e2e::RunResult one_thread =
        e2e::run_forcepsd({"--refine=300", "--threads=1"}, kAnswers, history);
    ASSERT_EQ(refined.status, 1);
    ASSERT_EQ(again.status, 1);

    // summary.json names the thread count and the wall time.
    for (e2e::RunResult* r : {&refined, &again, &one_thread}) r->files.erase("summary.json");
    EXPECT_EQ(golden::mask_elapsed(refined.out), golden::mask_elapsed(again.out));
    EXPECT_TRUE(refined.files == again.files);
    EXPECT_EQ(golden::mask_elapsed(refined.out), golden::mask_elapsed(one_thread.out));
    EXPECT_TRUE(refined.files == one_thread.files);

    const std::string trials_end = "\n\n________________";
    const std::size_t plain_end = plain.out.find(trials_end);
    ASSERT_NE(plain_end, std::string::npos);
    EXPECT_EQ(refined.out.substr(0, plain_end), plain.out.substr(0, plain_end));
    EXPECT_NE(refined.out.find("\n Refinement: evaluations="), std::string::npos);

    const double search_record = number_after(plain.out, "Record: record=");
    const double record = number_after(refined.out, "becomes the record holder: record=");
    ASSERT_TRUE(std::isfinite(record)) << refined.out.substr(plain_end, 2000);
    EXPECT_LT(record, search_record);
    EXPECT_NE(refined.files.at("best.psd"), plain.files.at("best.psd"));
    EXPECT_NEAR(written_ratio(refined.files), record, 2e-4 * record);
    const double rms = number_after(refined.out, "force_rms_record=");
    EXPECT_NEAR(number_after(refined.out, "\n force_rms="), rms, 1e-3 * rms);
}

// A scripted run's progress line names the refinement's run and its best
// ratio so far, and summary.json holds its evaluations, runs and best
// ratio: the figures of the console's last refinement line.
TEST(Refine, ScriptedRunReportsTheRunsAndTheBestRatio) {
    const std::map<std::string, std::string> history{{"hist.txt", tone_history()}};
    const e2e::RunResult r = e2e::run_forcepsd_with_links(
        {"hist.txt", "--fmin", "10", "--fmax", "400", "--q", "10", "--b", "4", "--duration", "40",
         "--trials", "5", "--breakpoints", "4", "--refine=300", "--progress"},
        "", history, {}, 300, true);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string out = r.out;
    const double best = number_after(out, "Refinement: best ratio=");
    const int evaluations = static_cast<int>(number_after(out, "after "));
    const int runs = static_cast<int>(number_after(out, "evaluations in "));
    ASSERT_GT(runs, 1) << out;
    ASSERT_LE(evaluations, 300);

    const std::regex progress(
        "\rrefinement ([0-9]+)/300  (start|wide|local|trial) run ([0-9]+)  best ([0-9.e+]+)  record");
    int lines = 0;
    int last_run = 0;
    for (std::sregex_iterator m(out.begin(), out.end(), progress), end; m != end; ++m, ++lines) {
        const int run = std::stoi((*m)[3].str());
        EXPECT_LE(std::stoi((*m)[1].str()), evaluations);
        EXPECT_GE(run, last_run);
        EXPECT_LE(run, runs);
        EXPECT_GE(std::stod((*m)[4].str()), best * (1.0 - 1e-3));
        last_run = run;
    }
    EXPECT_GT(lines, 0) << out;

    ASSERT_TRUE(r.files.count("summary.json"));
    const std::string summary = r.files.at("summary.json");
    const std::regex refinement(
        "\"evaluations\": *([0-9]+),[^}]*\"runs\": *([0-9]+)[^}]*\"best_ratio\": *([0-9.e+]+)");
    std::smatch figures;
    ASSERT_TRUE(std::regex_search(summary, figures, refinement)) << summary;
    EXPECT_EQ(std::stoi(figures[1].str()), evaluations);
    EXPECT_EQ(std::stoi(figures[2].str()), runs);
    EXPECT_NEAR(std::stod(figures[3].str()), best, 1e-3 * best);
}

// Screening a generation changes nothing that counts.  Against a best so
// far b, the candidates evaluated again have the ratios of the full
// evaluation, the lowest ratio of the batch among them when it is below b;
// every screened candidate's own ratio is at least min(b, that lowest), so
// it could not have become the best.  Estimates, scaled values and rms
// forces are those of the full evaluation, and an estimate is its ratio but
// for rounding.
TEST(Refine, ScreenedGenerationKeepsWhatCouldBeTheBest) {
    std::unique_ptr<FDS> f = peaked_input();
    const int nb = f->nbreak;
    std::vector<EnvelopeCandidate> seen;
    RefineSettings settings = quiet(60, 5);
    settings.on_evaluated = [&](const EnvelopeCandidate& e) { seen.push_back(e); };
    refine_envelope(*f, settings);
    // The drawn breakpoints of the refinement's candidates, unscaled again.
    std::vector<EnvelopeCandidate> drawn;
    for (std::size_t j = 0; j < seen.size(); j += 2) {
        EnvelopeCandidate c = seen[j];
        for (int i = 0; i < nb; ++i) c.amp[i] *= 1.0 + 0.1 * i;  // not scaled, not all alike
        drawn.push_back(c);
    }
    std::vector<EnvelopeCandidate> full = drawn;
    evaluate_generation(*f, full);
    std::vector<double> sorted;
    for (const EnvelopeCandidate& c : full) {
        ASSERT_FALSE(c.screened_out);
        ASSERT_NEAR(c.estimate, c.ratio, 1e-9 * c.ratio);
        sorted.push_back(c.ratio);
    }
    std::sort(sorted.begin(), sorted.end());
    ASSERT_LT(sorted.front(), sorted.back());
    const double lowest = sorted.front();
    for (double best : {HUGE_VAL, sorted[sorted.size() / 2], 0.5 * lowest}) {
        std::vector<EnvelopeCandidate> screened = drawn;
        evaluate_generation(*f, screened, true, best);
        const double bar = std::min(best, lowest);
        int kept = 0;
        bool lowest_kept = false;
        for (std::size_t j = 0; j < drawn.size(); ++j) {
            for (int i = 0; i < nb; ++i) ASSERT_EQ(screened[j].amp[i], full[j].amp[i]);
            ASSERT_EQ(screened[j].force_rms, full[j].force_rms);
            ASSERT_EQ(screened[j].estimate, full[j].estimate);
            if (screened[j].screened_out) {
                EXPECT_EQ(screened[j].ratio, HUGE_VAL);
                EXPECT_GE(full[j].ratio, bar) << "best " << best;
            } else {
                ++kept;
                EXPECT_EQ(screened[j].ratio, full[j].ratio);
                lowest_kept = lowest_kept || full[j].ratio == lowest;
            }
        }
        EXPECT_EQ(lowest_kept, lowest < best) << "best " << best;
        EXPECT_LT(kept, static_cast<int>(drawn.size())) << "nothing saved, best " << best;
        if (best < lowest) {
            EXPECT_EQ(kept, 0);
        }
    }
}

// The search and the refinement on 1, 2, 3, 8 and 16 threads (the cells of
// a generation's damage tables shared out in parts of other sizes): the same
// trials kept as starting points, the same candidates in the same order with
// the same ratios (local runs from those trials included), the same best.
TEST(Refine, SameForAnyThreadCount) {
    struct Outcome {
        std::unique_ptr<FDS> f;
        std::vector<EnvelopeCandidate> seen;
        RefineResult result;
    };
    auto run = [&](int threads) {
        configure_thread_pool(threads);
        Outcome o;
        o.f = peaked_input();
        crt_rand_reset();
        o.f->ntrials = 80;
        run_search(*o.f);
        RefineSettings settings = quiet(400, 4);
        settings.on_evaluated = [&](const EnvelopeCandidate& e) { o.seen.push_back(e); };
        o.result = refine_envelope(*o.f, settings);
        return o;
    };
    Outcome one = run(1);
    std::vector<Outcome> others;
    for (int threads : {2, 3, 8, 16}) others.push_back(run(threads));
    configure_thread_pool(0);
    const int nb = one.f->nbreak;
    ASSERT_GE(one.f->best_trials.size(), 2u);  // local runs from trials take part
    for (const Outcome* o = others.data(); o != others.data() + others.size(); ++o) {
        ASSERT_EQ(o->f->best_trial_ratios, one.f->best_trial_ratios);
        ASSERT_EQ(o->seen.size(), one.seen.size());
        for (std::size_t j = 0; j < one.seen.size(); ++j) {
            ASSERT_TRUE(same_candidate(one.seen[j], o->seen[j], nb)) << "candidate " << j;
            ASSERT_EQ(one.seen[j].screened_out, o->seen[j].screened_out);
        }
        EXPECT_TRUE(same_candidate(one.result.best, o->result.best, nb));
        EXPECT_EQ(one.result.runs, o->result.runs);
    }
}

// The search keeps its lowest-ratio trials in distinct places, lowest first:
// a trial within 10 % (every interior breakpoint) of a kept one replaces it
// only with a lower ratio, and a full list drops its highest.
TEST(Refine, SearchKeepsItsBestTrialsInDistinctPlaces) {
    std::unique_ptr<FDS> f = peaked_input();
    auto trial = [](double f1, double f2) {
        Candidate c;
        c.nbreak = 4;
        const double freq[4] = {20.0, f1, f2, 400.0};
        for (int i = 0; i < 4; ++i) {
            c.freq[i] = freq[i];
            c.amp[i] = 1.0;
        }
        return c;
    };
    struct Step {
        double f1, f2, ratio;
        std::vector<double> kept;  // ratios after it
    };
    const std::vector<Step> steps = {
        {50.0, 100.0, 5.0, {5.0}},
        {52.0, 104.0, 6.0, {5.0}},             // same place, higher: ignored
        {52.0, 120.0, 7.0, {5.0, 7.0}},        // f2 20 % away: another place
        {51.0, 103.0, 4.0, {4.0, 7.0}},        // same place, lower: replaces it
        {30.0, 300.0, 4.0, {4.0, 4.0, 7.0}},   // a tie goes after the kept one
        {51.0, 110.0, 3.0, {3.0, 4.0}},        // near both earlier ones: both go
        {25.0, 60.0, HUGE_VAL, {3.0, 4.0}},    // not scaled: never kept
        {25.0, 60.0, std::nan(""), {3.0, 4.0}},
    };
    for (const Step& step : steps) {
        f->keep_best_trial(trial(step.f1, step.f2), step.ratio);
        ASSERT_EQ(f->best_trial_ratios, step.kept) << "trial at " << step.f1 << ", " << step.f2;
        ASSERT_EQ(f->best_trials.size(), step.kept.size());
    }
    EXPECT_EQ(f->best_trials[0].freq[2], 110.0);
    // Twelve trials in distinct places: the eight lowest stay.
    for (int j = 0; j < 12; ++j) {
        f->keep_best_trial(trial(21.0 * std::pow(1.3, j), 390.0), 10.0 - 0.5 * j);
    }
    std::vector<double> expected = {3.0, 4.0, 4.5, 5.0, 5.5, 6.0, 6.5, 7.0};
    EXPECT_EQ(f->best_trial_ratios, expected);
}

// A budget of N evaluations is never exceeded, whether it ends among the
// starting points, inside a generation or between runs, and every
// evaluation is reported.
TEST(Refine, NeverExceedsItsBudget) {
    std::unique_ptr<FDS> f = peaked_input();
    for (int budget : {1, 2, 3, 4, 11, 37, 250}) {
        int seen = 0;
        RefineSettings settings = quiet(budget, 6);
        settings.on_evaluated = [&](const EnvelopeCandidate&) { ++seen; };
        RefineResult result = refine_envelope(*f, settings);
        EXPECT_LE(result.evaluations, budget) << "budget " << budget;
        EXPECT_EQ(seen, result.evaluations) << "budget " << budget;
        EXPECT_TRUE(std::isfinite(result.best.ratio)) << "budget " << budget;
    }
}
