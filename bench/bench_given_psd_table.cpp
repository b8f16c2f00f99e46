// bench_given_psd_table - the damage of a PSD table read as given.
//
// A sampled spectrum of 1,200 points (1 Hz apart from 5 Hz, linear between
// them, a floor with narrow peaks), seen from a grid of 300 natural
// frequencies (39 per octave from 6 Hz) for Q 10, 25 and 50 and b 4 and 8:
// the time of psd_damage for the three Q under each damage model, CPU time on
// one thread and wall time on every processor, each the best of several
// repetitions.
// Beside it, the same grid and cases for a table of 4 breakpoints, and the
// ratio of the two.  The target is under 50 ms for the 1,200-point table.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_util.h"
#include "forcepsd.h"
#include "thread_pool.h"

namespace {

const int kRepeats = 5;
const double kQ[3] = {10.0, 25.0, 50.0};
const std::vector<double> kB = {4.0, 8.0};

struct Table {
    std::vector<double> freq, value;
    forcepsd::Interpolation form;
};

Table sampled_table() {
    Table t;
    t.form = forcepsd::Interpolation::linear;
    for (int k = 0; k < 1200; ++k) {
        const double f = 5.0 + k;
        const bool peak = std::fabs(f - 120.0) < 2.0 || std::fabs(f - 350.0) < 2.0 || std::fabs(f - 811.0) < 2.0;
        t.freq.push_back(f);
        t.value.push_back(0.01 * std::pow(f / 100.0, -0.5) * (peak ? 100.0 : 1.0));
    }
    return t;
}

Table breakpoint_table() {
    Table t;
    t.form = forcepsd::Interpolation::log_log;
    t.freq = {5.0, 40.0, 300.0, 1204.0};
    t.value = {0.002, 0.02, 0.02, 0.005};
    return t;
}

// Best time (s, of `clock`) of psd_damage for the three Q; adds a damage to
// checksum.
double time_table(const Table& t, const std::vector<double>& fn, forcepsd::DamageModel model,
                  double (*clock)(), double& checksum) {
    double best = HUGE_VAL;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        const double t0 = clock();
        for (double q : kQ) {
            const std::vector<double> damage =
                forcepsd::psd_damage(t.freq, t.value, fn, q, kB, 600.0, model, t.form);
            checksum += damage[damage.size() / 2];
        }
        best = std::min(best, clock() - t0);
    }
    return best;
}

}  // namespace

int main() {
    std::vector<double> fn;
    for (int k = 0; k < 300; ++k) fn.push_back(6.0 * std::pow(2.0, k / 39.0));
    const Table sampled = sampled_table();
    const Table breakpoints = breakpoint_table();
    double checksum = 0.0;
    std::printf("PSD table read as given: 300 natural frequencies (6 to %.0f Hz), Q 10, 25, 50, b 4 and 8\n",
                fn.back());
    std::printf("the three Q, best of %d: CPU time on one thread, wall time on every processor\n\n", kRepeats);
    std::printf("%-12s %-8s %16s %16s %8s\n", "model", "threads", "1,200 points ms", "4 breakpoints ms", "ratio");
    for (int threads : {1, 0}) {
        configure_thread_pool(threads);
        for (forcepsd::DamageModel model : {forcepsd::DamageModel::counts, forcepsd::DamageModel::dirlik,
                                            forcepsd::DamageModel::narrowband}) {
            double (*clock)() = threads == 1 ? bench::cpu_seconds : bench::wall_seconds;
            const double table_s = time_table(sampled, fn, model, clock, checksum);
            const double few_s = time_table(breakpoints, fn, model, clock, checksum);
            std::printf("%-12s %-8s %16.2f %16.2f %8.1f\n", forcepsd::damage_model_name(model),
                        threads == 1 ? "1" : "all", 1e3 * table_s, 1e3 * few_s, table_s / few_s);
        }
    }
    std::printf("\n(checksum %.6g)\n", checksum);
    return 0;
}
