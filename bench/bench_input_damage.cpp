// bench_input_damage - time of the input damage spectrum against the bare
// filter pass it cannot avoid.
//
// A 1,000,000-sample force history at 10,000 samples/s on a 10 to 2,000 Hz
// grid (24 points per octave), one Q (10) and one exponent (6.4), for two
// histories: white noise, whose transmitted force has a reversal every few
// samples at every grid point (the hard case for the counter), and a
// logarithmic sine sweep over the grid's band.  "full" is SDOF_force_response (filter, rainflow count, damage sums,
// table and file), with its file written into a temporary folder and the
// progress dots sent to /dev/null; "filter" is only the recursive filter, five
// multiply-adds per sample into a reused buffer, over the same grid points.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fds.h"
#include "platform.h"
#include "bench_util.h"

namespace {

const int kSamples = 1000000;
const double kSampleRate = 10000.0;
const double kStartHz = 10.0;
const double kEndHz = 2000.0;
const int kRepeats = 5;

// Roughly Gaussian white noise: the sum of four uniform draws, centred.
void fill_white_noise(std::vector<float>& force) {
    crt_rand_reset();
    force.resize(kSamples);
    for (float& f : force) {
        double sum = 0.0;
        for (int j = 0; j < 4; ++j) sum += crt_rand() / 32767.0;
        f = static_cast<float>(100.0 * (sum - 2.0));
    }
}

// Sine of amplitude 100 whose frequency rises from kStartHz to kEndHz at a
// constant number of octaves per second: phase 2 pi f0 T (2^(t/T) - 1) / ln 2
// with T the sweep time per octave.
void fill_sine_sweep(std::vector<float>& force) {
    const double pi = 3.141592653589793;
    const double duration = kSamples / kSampleRate;
    const double seconds_per_octave = duration / std::log2(kEndHz / kStartHz);
    force.resize(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        double t = i / kSampleRate;
        double phase = 2.0 * pi * kStartHz * seconds_per_octave *
                       (std::exp2(t / seconds_per_octave) - 1.0) / std::log(2.0);
        force[i] = static_cast<float>(100.0 * std::sin(phase));
    }
}

// The bare filter over every grid point; returns a checksum so that the work
// cannot be dropped.
double bare_filter_pass(FDS& fds, std::vector<double>& out) {
    double checksum = 0.0;
    out.resize(fds.force.size());
    for (double f : fds.fn) {
        fds.transmitted_force_coefficients(f, fds.damp[0]);
        const double a1 = fds.a1, a2 = fds.a2, b0 = fds.b0, b1 = fds.b1, b2 = fds.b2;
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (std::size_t i = 0; i < fds.force.size(); ++i) {
            double y = fds.force[i];
            double x = a1 * x1 + a2 * x2 + b0 * y + b1 * y1 + b2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            out[i] = x;
        }
        checksum += out[out.size() / 2];
    }
    return checksum;
}

// Times SDOF_force_response and the bare filter pass on the history in
// fds.force and prints both with their ratio.  The two measurements alternate,
// so that a busy spell of the machine falls on both; each keeps its best.
void measure(FDS& fds, const char* history) {
    double full_best = 1e300;
    double filter_best = 1e300;
    double checksum = 0.0;
    std::vector<double> out;
    for (int rep = 0; rep < kRepeats; ++rep) {
        fds.nfiles = 0;
        int saved = bench::silence_stdout();
        double start = bench::cpu_seconds();
        fds.SDOF_force_response();
        double t = bench::cpu_seconds() - start;
        bench::restore_stdout(saved);
        if (t < full_best) full_best = t;
        checksum += fds.input_damage[fds.cell(0, 0, 0)];

        start = bench::cpu_seconds();
        checksum += bare_filter_pass(fds, out);
        t = bench::cpu_seconds() - start;
        if (t < filter_best) filter_best = t;
    }
    std::remove(fds.input_damage_names[0]);

    std::printf("%s, %zu cycles counted at the last grid point\n", history,
                fds.rainflow_ranges.size());
    std::printf("  full (SDOF_force_response)  %8.3f s CPU\n", full_best);
    std::printf("  bare filter pass            %8.3f s CPU\n", filter_best);
    std::printf("  ratio full / filter         %8.2f   (best of %d, checksum %g)\n",
                full_best / filter_best, kRepeats, checksum);
}

}  // namespace

int main() {
    static FDS fds;
    fds.initialize();
    fds.num_points = kSamples;
    fds.dt = 1.0 / kSampleRate;
    fds.sr = kSampleRate;
    fds.fn.assign(1, kStartHz);
    fds.fend = kEndHz;
    fds.Q.assign(1, 10.0);
    fds.damp.assign(1, 1.0 / (2.0 * 10.0));
    fds.bexp.assign(1, 6.4);
    fds.iq = 0;
    fds.progress_mode = 1;

    char folder[] = "/tmp/bench_input_damage_XXXXXX";
    if (mkdtemp(folder) == nullptr || chdir(folder) != 0) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    int saved = bench::silence_stdout();
    fds.frequency();
    bench::restore_stdout(saved);

    std::printf("input damage spectrum: %d samples, %zu grid points (%g to %g Hz), 1 Q, 1 exponent\n",
                kSamples, fds.fn.size(), fds.fn.front(), fds.fn.back());
    fill_white_noise(fds.force);
    measure(fds, "white noise");
    fill_sine_sweep(fds.force);
    measure(fds, "logarithmic sine sweep");
    rmdir(folder);
    return 0;
}
