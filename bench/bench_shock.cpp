// bench_shock - the shock response spectrum and damage of one shock event.
//
// A 10,000-sample transient (a half-sine of 11 ms, then rest, 20 samples per
// period of the grid's top) on a grid of 185 natural frequencies (24 per
// octave from 10 Hz to 2 kHz), for Q 10, 25 and 50 and b 4, 6.4, 8: the CPU
// time, on one thread, of the SRS (the kernel, its residual run through the
// event's rest until the envelope falls below it) and of the damage (the
// input stage's filter and rainflow count on the 10,000 samples), each the
// best of several repetitions.  The target is under 20 ms for both, all
// three Q; the damage is also timed in wall time on every processor, as a
// run computes it.  For scale, the same event as a run takes it: its damage on the
// transient followed by the whole rest the lowest frequency needs at Q 50.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_util.h"
#include "forcepsd.h"
#include "shock_pulse.h"
#include "shock_response.h"

namespace {

const int kRepeats = 5;
const double kQ[3] = {10.0, 25.0, 50.0};
const std::vector<double> kB = {4.0, 6.4, 8.0};
const std::size_t kSamples = 10000;

std::vector<double> grid_24_per_octave(double start_hz, int points) {
    std::vector<double> fn(points);
    for (int k = 0; k < points; ++k) fn[k] = start_hz * std::pow(2.0, k / 24.0);
    return fn;
}

}  // namespace

int main() {
    const std::vector<double> fn = grid_24_per_octave(10.0, 185);
    const double dt = 1.0 / (20.0 * fn.back());
    ShockPulse pulse{PulseShape::half_sine, 50.0, 0.011, 0.0, 0.0};
    std::vector<double> y(kSamples, 0.0);
    for (std::size_t i = 0; i < kSamples; ++i) y[i] = static_cast<float>(pulse_value(pulse, i * dt));
    const std::size_t n = fn.size();
    std::vector<double> pmax(n), pmin(n), rmax(n), rmin(n);
    double checksum = 0.0;

    double srs_best = HUGE_VAL, damage_best = HUGE_VAL;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        double t0 = bench::cpu_seconds();
        for (double q : kQ) {
            const double zeta = 0.5 / q;
            shock_response_spectrum(y.data(), kSamples, shock_rest_samples(fn.front(), zeta, dt), dt, fn.data(), n,
                                    zeta, forcepsd::ResponseMetric::transmitted_force, pmax.data(), pmin.data(),
                                    rmax.data(), rmin.data());
            checksum += rmax[n / 2];
        }
        srs_best = std::min(srs_best, bench::cpu_seconds() - t0);
        t0 = bench::cpu_seconds();
        for (double q : kQ) {
            const std::vector<double> damage = forcepsd::damage_spectrum(y.data(), kSamples, dt, fn, q, kB, 1);
            checksum += damage[n / 2 * kB.size()];
        }
        damage_best = std::min(damage_best, bench::cpu_seconds() - t0);
    }
    std::printf("shock of %zu samples, dt %.3g s, %zu natural frequencies (%.0f to %.0f Hz), Q 10, 25, 50, "
                "b 4, 6.4, 8; ms CPU, one thread:\n",
                kSamples, dt, n, fn.front(), fn.back());
    std::printf("  SRS (3 Q)            %8.2f\n", 1e3 * srs_best);
    std::printf("  damage (3 Q)         %8.2f\n", 1e3 * damage_best);
    std::printf("  both                 %8.2f   (target < 20 ms)\n", 1e3 * (srs_best + damage_best));
    // The damage as a run computes it, on every processor: wall time.
    double wall_best = HUGE_VAL;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        const double w0 = bench::wall_seconds();
        for (double q : kQ) {
            const std::vector<double> damage = forcepsd::damage_spectrum(y.data(), kSamples, dt, fn, q, kB, 0);
            checksum += damage[n / 2 * kB.size()];
        }
        wall_best = std::min(wall_best, bench::wall_seconds() - w0);
    }
    std::printf("  damage (3 Q), every processor, ms wall: %.2f; with the SRS's CPU time: %.2f\n", 1e3 * wall_best,
                1e3 * (srs_best + wall_best));

    // The event as a run takes it: the damage over the transient and its rest.
    const std::size_t rest = shock_rest_samples(fn.front(), 0.5 / kQ[2], dt);
    std::vector<double> padded = y;
    padded.resize(kSamples + rest, 0.0);
    const double t0 = bench::cpu_seconds();
    for (double q : kQ) {
        const std::vector<double> damage = forcepsd::damage_spectrum(padded.data(), padded.size(), dt, fn, q, kB, 1);
        checksum += damage[n / 2 * kB.size()];
    }
    std::printf("  damage with the whole rest (%zu samples, %.3g s): %.1f ms CPU\n", padded.size(),
                static_cast<double>(rest) * dt, 1e3 * (bench::cpu_seconds() - t0));
    std::printf("  checksum %.6g\n", checksum);
    return 0;
}
