// bench_event_damage - the quasi-static damage of a sine sweep on the run's
// grid.
//
// A logarithmic sweep over two decades (20 to 2,000 Hz, 1 octave per minute,
// constant amplitude) on a grid of 185 natural frequencies (24 per octave
// from 10 Hz), for Q 10, 25, 50 and b 4, 6.4, 8: the CPU time of
// sweep_damage per (Q, b) case and of all nine cases (one event), each the
// best of several repetitions, and sweep_peaks per Q; then the same for a
// linear sweep of the same band and duration and for the log sweep with a
// tabulated amplitude.  The target is under 50 ms per event.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_util.h"
#include "event_damage.h"

namespace {

const int kRepeats = 5;
const double kQ[3] = {10.0, 25.0, 50.0};
const double kB[3] = {4.0, 6.4, 8.0};

std::vector<double> grid_24_per_octave(double start_hz, int points) {
    std::vector<double> fn(points);
    for (int k = 0; k < points; ++k) fn[k] = start_hz * std::pow(2.0, k / 24.0);
    return fn;
}

// Best CPU time of sweep_damage for one (Q, b) case, s; adds the damage at
// the grid's middle to checksum so that the work is kept.
double time_case(const SweepEvent& sweep, const std::vector<double>& fn, double Q, double b,
                 std::vector<double>& damage, double& checksum) {
    double best = HUGE_VAL;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        double t0 = bench::cpu_seconds();
        sweep_damage(sweep, fn.data(), fn.size(), 1.0 / (2.0 * Q), b, damage.data());
        best = std::min(best, bench::cpu_seconds() - t0);
    }
    checksum += damage[fn.size() / 2];
    return best;
}

void time_event(const char* name, const SweepEvent& sweep, const std::vector<double>& fn) {
    std::vector<double> damage(fn.size());
    double checksum = 0.0, all_cases = 0.0;
    std::printf("%s sweep %.0f to %.0f Hz, %zu natural frequencies (%.0f s of sweep)\n", name,
                sweep.from, sweep.to, fn.size(), sweep_duration(sweep));
    std::printf("  sweep_damage, ms CPU per case:\n");
    for (double Q : kQ) {
        std::printf("    Q %4.0f:", Q);
        for (double b : kB) {
            double seconds = time_case(sweep, fn, Q, b, damage, checksum);
            all_cases += seconds;
            std::printf("   b %3.1f %7.3f", b, 1e3 * seconds);
        }
        std::printf("\n");
    }
    std::printf("  all nine cases (one event): %.2f ms CPU (target < 50 ms)   checksum %.6g\n",
                1e3 * all_cases, checksum);

    std::vector<double> peak(fn.size());
    std::printf("  sweep_peaks, ms CPU per Q:");
    for (double Q : kQ) {
        double best = HUGE_VAL;
        for (int repeat = 0; repeat < kRepeats; ++repeat) {
            double t0 = bench::cpu_seconds();
            sweep_peaks(sweep, fn.data(), fn.size(), 1.0 / (2.0 * Q), peak.data());
            best = std::min(best, bench::cpu_seconds() - t0);
        }
        std::printf("   Q %.0f %.3f", Q, 1e3 * best);
    }
    std::printf("\n");
}

}  // namespace

int main() {
    const std::vector<double> fn = grid_24_per_octave(10.0, 185);

    SweepEvent log_sweep;
    log_sweep.from = 20.0;
    log_sweep.to = 2000.0;
    log_sweep.amp_value = {100.0};
    log_sweep.log_spacing = true;
    log_sweep.rate = 1.0;  // octaves per minute
    time_event("log", log_sweep, fn);

    SweepEvent linear_sweep = log_sweep;
    linear_sweep.log_spacing = false;
    linear_sweep.rate = (linear_sweep.to - linear_sweep.from) / sweep_duration(log_sweep);  // Hz/s
    time_event("linear", linear_sweep, fn);

    // A tabulated amplitude: the peaks are searched, not taken at fn r*.
    SweepEvent tabulated_sweep = log_sweep;
    tabulated_sweep.amp_freq = {20.0, 100.0, 400.0, 2000.0};
    tabulated_sweep.amp_value = {50.0, 200.0, 150.0, 40.0};
    time_event("log, tabulated amplitude,", tabulated_sweep, fn);
    return 0;
}
