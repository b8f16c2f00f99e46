// bench_breakpoints - CPU time of one search trial at 12, 24 and 40
// breakpoints on the example's setting, side by side as ratios to 12.
//
// The example: 10 to 500 Hz (137 grid points), Q 10 and 25, b 4 and 6.4, 2 s,
// slopes free (60 dB/octave), the input damage of examples/force_history.txt
// read from the golden run's files (6 digits).  Each count runs the driver's
// trial loop (phase choice, phase 1 and phase 2, printing sent to /dev/null)
// from the same generator state; the three counts are run in turn three
// times and the fastest of each is kept, so that a busy spell of the shared
// machine falls on all of them alike.  Then the phase-1 draw alone (10,000
// passes of nbreak-2 index draws), the part of a trial that grows with the
// breakpoints.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.h"
#include "fds.h"
#include "platform.h"

namespace {

const int kCounts[] = {12, 24, 40};
const int kNumCounts = 3;
const int kTrials = 300;       // per count and round: 20 phase-1 trials, then both phases
const int kRounds = 3;
const int kDraws = 100;        // phase-1 draws timed alone, per count

// Grid of 24 points per octave from f0 to fend (the example's history has no
// Nyquist bound below 500 Hz).
std::vector<double> grid(double f0, double fend) {
    std::vector<double> g{f0};
    for (int j = 1;; ++j) {
        double f = f0 * std::pow(2.0, j / 24.0);
        if (f >= fend) {
            g.push_back(fend);
            break;
        }
        g.push_back(f);
    }
    return g;
}

// The example's setting with nbreak breakpoints; null when the golden files
// are missing.
std::unique_ptr<FDS> example_setting(int nbreak) {
    std::unique_ptr<FDS> f(new FDS());
    f->initialize();
    f->fn = grid(10.0, 500.0);
    f->fend = 500.0;
    f->last_fn = static_cast<int>(f->fn.size()) - 1;
    f->Q = {10.0, 25.0};
    for (double q : f->Q) f->damp.push_back(1.0 / (2.0 * q));
    f->bexp = {4.0, 6.4};
    f->duration = 2.0;
    f->nbreak = nbreak;
    f->set_slope_limit(kDefaultSlopeLimit);
    f->init_slope_flag = 0;
    f->final_slope_flag = 0;
    f->iunit = 2;
    f->size_damage_tables();
    const char* names[2][2] = {{"input_damage_Q10_b4.txt", "input_damage_Q10_b6p4.txt"},
                               {"input_damage_Q25_b4.txt", "input_damage_Q25_b6p4.txt"}};
    for (int i = 0; i < 2; ++i) {
        for (int l = 0; l < 2; ++l) {
            const std::string path = std::string(FORCEPSD_SOURCE_DIR) +
                                     "/tests/golden/example/expected/" + names[i][l];
            FILE* file = std::fopen(path.c_str(), "r");
            if (file == nullptr) return nullptr;
            double freq, damage;
            for (int k = 0; k < static_cast<int>(f->fn.size()) &&
                            std::fscanf(file, "%lf %lf", &freq, &damage) == 2;
                 ++k) {
                f->input_damage[f->cell(i, l, k)] = damage;
            }
            std::fclose(file);
        }
    }
    f->prepare_search_tables();
    return f;
}

struct TrialCost {
    double seconds = 1e300;  // CPU s per trial, fastest round
    double record = 0.0;     // the loop's record (the same every round)
    int phase2 = 0;          // trials of phase 2
};

// The driver's trial loop, kTrials trials from the generator's start.
void run_trials(FDS& f, TrialCost& cost) {
    f.record = kNoRecord;
    f.force_rms_record = kNoRecord;
    crt_rand_reset();
    int phase2 = 0;
    const int saved = bench::silence_stdout();
    const double start = bench::cpu_seconds();
    for (f.itrial = 0; f.itrial < kTrials; ++f.itrial) {
        const double record_before = f.record;
        Candidate candidate;
        const bool phase2_trial = f.draw_trial(f.itrial, candidate);
        if (phase2_trial) ++phase2;
        f.print_trial_heading(f.itrial, phase2_trial);
        TrialOutcome outcome;
        f.evaluate_candidate(candidate, outcome);
        f.commit_trial(f.itrial, candidate, outcome);
        std::printf("\n   Trial:  ratio=%10.4g \t        force_rms=%10.4g   ", f.ratio, f.force_rms);
        std::printf("\n  Record: record=%10.4g %d\n", f.record, f.record < record_before);
    }
    const double seconds = (bench::cpu_seconds() - start) / kTrials;
    bench::restore_stdout(saved);
    if (seconds < cost.seconds) cost.seconds = seconds;
    cost.record = f.record;
    cost.phase2 = phase2;
}

// CPU s of one phase-1 draw (no evaluation).
double phase1_draw_seconds(FDS& f) {
    crt_rand_reset();
    const double start = bench::cpu_seconds();
    for (int d = 0; d < kDraws; ++d) f.draw_phase1_candidate();
    return (bench::cpu_seconds() - start) / kDraws;
}

}  // namespace

int main() {
    std::unique_ptr<FDS> settings[kNumCounts];
    for (int c = 0; c < kNumCounts; ++c) {
        settings[c] = example_setting(kCounts[c]);
        if (!settings[c]) {
            std::printf("bench_breakpoints: the example's golden files were not found\n");
            return 1;
        }
    }
    TrialCost cost[kNumCounts];
    for (int round = 0; round < kRounds; ++round) {
        for (int c = 0; c < kNumCounts; ++c) run_trials(*settings[c], cost[c]);
    }
    double draw[kNumCounts];
    for (int c = 0; c < kNumCounts; ++c) draw[c] = phase1_draw_seconds(*settings[c]);

    std::printf("one search trial on the example's setting (%zu grid points, 2 Q x 2 b, %d trials,"
                " CPU time, best of %d), against 12 breakpoints:\n",
                settings[0]->fn.size(), kTrials, kRounds);
    std::printf("  breakpoints        ");
    for (int c = 0; c < kNumCounts; ++c) std::printf(" | %12d", kCounts[c]);
    std::printf("\n  ms per trial       ");
    for (int c = 0; c < kNumCounts; ++c) std::printf(" | %12.4f", 1e3 * cost[c].seconds);
    std::printf("\n  ratio to 12        ");
    for (int c = 0; c < kNumCounts; ++c) std::printf(" | %12.3f", cost[c].seconds / cost[0].seconds);
    std::printf("\n  phase-1 draw, ms   ");
    for (int c = 0; c < kNumCounts; ++c) std::printf(" | %12.4f", 1e3 * draw[c]);
    std::printf("\n  draw / mean trial  ");
    for (int c = 0; c < kNumCounts; ++c) std::printf(" | %12.3f", draw[c] / cost[c].seconds);
    std::printf("\n  phase-2 trials     ");
    for (int c = 0; c < kNumCounts; ++c) std::printf(" | %12d", cost[c].phase2);
    std::printf("\n  record             ");
    for (int c = 0; c < kNumCounts; ++c) std::printf(" | %12.5g", cost[c].record);
    std::printf("\n");
    return 0;
}
