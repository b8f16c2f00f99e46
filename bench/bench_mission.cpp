// bench_mission - the input stage of a mission against the sum of its events'
// own input stages.
//
// Three events on a 10 to 2,000 Hz grid (24 points per octave), two Q (10,
// 25) and two exponents (4, 6.4): white noise of 400,000 samples at 10,000
// samples/s, a logarithmic sine sweep of 300,000 samples at 5,000 samples/s
// and white noise of 200,000 samples at 20,000 samples/s.  "events" is
// history_damage called on each event alone; "mission" is sum_mission_damage
// on the three with repeats 1000, 2.5 and 40 (the same filter passes, the
// repeat-weighted sum and the peak maximum).  The two measurements alternate,
// so that a busy spell of the machine falls on both; each keeps its best.
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_util.h"
#include "fds.h"
#include "platform.h"

namespace {

const int kRepeats = 5;

std::vector<float> white_noise(int n) {
    std::vector<float> force(n);
    for (float& f : force) {
        double sum = 0.0;
        for (int j = 0; j < 4; ++j) sum += crt_rand() / 32767.0;
        f = static_cast<float>(100.0 * (sum - 2.0));
    }
    return force;
}

// Sine of amplitude 100 rising from f0 to f1 Hz at a constant octave rate.
std::vector<float> sine_sweep(int n, double sample_rate, double f0, double f1) {
    const double pi = 3.141592653589793;
    const double seconds_per_octave = (n / sample_rate) / std::log2(f1 / f0);
    std::vector<float> force(n);
    for (int i = 0; i < n; ++i) {
        double t = i / sample_rate;
        double phase = 2.0 * pi * f0 * seconds_per_octave * (std::exp2(t / seconds_per_octave) - 1.0) /
                       std::log(2.0);
        force[i] = static_cast<float>(100.0 * std::sin(phase));
    }
    return force;
}

MissionEvent event_of(double repeats, std::vector<float> force, double sample_rate) {
    MissionEvent e;
    e.repeats = repeats;
    e.force = std::move(force);
    e.sample_rate = sample_rate;
    e.time_step = 1.0 / sample_rate;
    return e;
}

}  // namespace

int main() {
    static FDS fds;
    fds.initialize();
    crt_rand_reset();
    fds.mission_events.push_back(event_of(1000.0, white_noise(400000), 10000.0));
    fds.mission_events.push_back(event_of(2.5, sine_sweep(300000, 5000.0, 10.0, 2000.0), 5000.0));
    fds.mission_events.push_back(event_of(40.0, white_noise(200000), 20000.0));
    fds.dt = 1.0 / 5000.0;  // the slowest event sets the grid
    fds.sr = 5000.0;
    fds.fn.assign(1, 10.0);
    fds.fend = 2000.0;
    fds.Q = {10.0, 25.0};
    fds.damp = {1.0 / 20.0, 1.0 / 50.0};
    fds.bexp = {4.0, 6.4};
    fds.progress_mode = 1;
    int saved = bench::silence_stdout();
    fds.frequency();
    bench::restore_stdout(saved);
    std::printf("mission input stage: 3 events (400,000 + 300,000 + 200,000 samples), %zu grid points,"
                " 2 Q, 2 exponents\n",
                fds.fn.size());

    double events_best = 1e300, mission_best = 1e300, checksum = 0.0;
    std::vector<double> damage, peak;
    for (int rep = 0; rep < kRepeats; ++rep) {
        double start = bench::cpu_seconds();
        for (const MissionEvent& e : fds.mission_events) {
            fds.history_damage(e.force.data(), e.force.size(), e.time_step, damage, peak);
            checksum += damage[fds.cell(0, 0, 0)] + peak[0];
        }
        double t = bench::cpu_seconds() - start;
        if (t < events_best) events_best = t;

        saved = bench::silence_stdout();
        start = bench::cpu_seconds();
        fds.sum_mission_damage();
        t = bench::cpu_seconds() - start;
        bench::restore_stdout(saved);
        if (t < mission_best) mission_best = t;
        checksum += fds.input_damage[fds.cell(0, 0, 0)] + fds.peak_response[0];
    }
    std::printf("  events alone (sum of history_damage)  %8.3f s CPU\n", events_best);
    std::printf("  mission (sum_mission_damage)          %8.3f s CPU\n", mission_best);
    std::printf("  ratio mission / events                %8.4f   (best of %d, checksum %g)\n",
                mission_best / events_best, kRepeats, checksum);
    return 0;
}
