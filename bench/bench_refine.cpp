// bench_refine - the record of the random search against that of the same
// search followed by the CMA-ES refinement (--refine, default budget), on
// five histories in six settings, with several seeds of the refinement's
// generator:
//   example  examples/force_history.txt, answered as examples/answers.txt
//            (10-500 Hz, Q 10 and 25, b 4 and 6.4, 6 breakpoints, no slope
//            limit, 2 s)
//   sweep    a logarithmic sine sweep 20-800 Hz with three bursts of white
//            noise (20-800 Hz, Q 10, b 4 and 8, 8 breakpoints, 24 dB/octave
//            limit, last slope falling, 4 s)
//   tone     a 120 Hz tone of 20 N on 10 N rms white noise (20-800 Hz, Q 10,
//            b 4 and 8, 6 breakpoints, no slope limit, 4 s)
//   steep_tone  the same with a slope limit of 120 dB/octave: a PSD that
//            follows a tone needs flanks steeper than the 60 dB/octave that
//            bounds slopes when none is asked for (see the floor below)
//   noise    stationary white Gaussian noise (20-800 Hz, Q 10, b 4,
//            6 breakpoints, no slope limit, 4 s)
//   offset_sweep  a linear sine sweep 20-200 Hz whose amplitude swells and
//            fades, on a constant offset (20-200 Hz, Q 8 and 25, b 3 and 8,
//            4 breakpoints, 12 dB/octave limit, 4 s): few breakpoints under a
//            slope limit
//   offset_log_sweep  the same settings on a logarithmic sweep 20-200 Hz whose
//            amplitude grows from 20 to 80 N, on the same offset, with 20 N rms
//            noise: the input's damage rises with frequency, so the slope
//            limit is not what sets its floor
// Histories are written as text and read by the program's own reader; the
// input damage, the trials (on the thread pool, as a run does them) and the
// refinement are the program's own operations, run in a temporary folder
// with their console sent to /dev/null.  Times are CPU seconds of this
// process, and with "against" wall-clock seconds as well.
//
// Arguments: none (1,000 trials, then the refinement with seeds 1, 2, 3), or
// "against N" (also N trials alone, timed by the wall clock beside the
// trials plus refinement: the refinement's cost in trials), "threads N"
// (the pool's threads; default: one per processor), or
// "reference NAME" (only the 100,000-trial search of one history; several
// minutes each), or any of "seeds N" (N seeds instead of 3), "budget N"
// (N evaluations instead of the default), "only NAME" (one history), "cells"
// (for each refined best: its breakpoints and, per Q and b, the grid points
// of its lowest and highest damage ratio), "progress" (the refinement's
// progress lines on standard error), and, to study a history under
// other settings (after "reference NAME" too), "breakpoints N", "slope DB"
// (dB/octave; 0: the program's 60 dB/octave of unconstrained slopes) and
// "b X" (the one exponent X).
//
// The 100,000-trial references, run once with `bench_refine reference NAME`
// (four at a time, under nice, on a shared and heavily loaded 2-core
// machine; CPU seconds of the trials):
//   sweep    record 7.74439 in 317.0 s     tone   record 120.078 in 322.3 s
//   noise    record 2.94971 in 257.9 s
//   example  stopped at 10,000 trials: record 1158.89 in 49.8 s (the same
//            trials give 1155 at 100,000)
//   tone with "b 4" (b = 4 only): record 6.02159 in 143.9 s
//   steep_tone  record 28.5137 in 247.9 s (idle machine)
//   offset_sweep  record 253.021 in 283.9 s (10,000: 254.664, 40,000:
//            253.126; machine shared with light work)
//
// Measured with `build-bench/bench_refine` (default budget 3000; 2-core
// machine shared with another benchmark, so times are only indicative):
// the record of 1,000 trials + refinement, seeds 1 / 2 / 3, and its fraction
// of the 100,000-trial record
//   example  450.3 / 472.3 / 505.1   0.39 / 0.41 / 0.44   whole run 23-25 s
//   sweep    6.154 / 5.685 / 6.374   0.79 / 0.73 / 0.82
//   tone     121.0 / 114.5 / 114.7   1.01 / 0.95 / 0.96
//   noise    2.455 / 2.388 / 2.477   0.83 / 0.81 / 0.84
//   tone, b 4  5.754 / 5.709 / 5.698  0.96 / 0.95 / 0.95
//   steep_tone  21.83 / 21.40 / 22.70  0.77 / 0.75 / 0.80   whole run 19 s
//               (idle machine; 100,000 trials: 248 s)
// CPU seconds of one refinement of 3000 evaluations, before and after the
// scaled form was evaluated again only for candidates that could be parents
// (same records to the last digit; one run, side by side, machine shared):
// example 24.4 -> 21.1, sweep 15.8 -> 11.8, tone 15.2 -> 11.9,
// steep_tone 15.4 -> 11.6, noise 6.6 -> 4.2, offset_sweep 21.9 -> 15.1.
// The tone has a floor near 113.4 (0.945 of its 100,000-trial record) for
// PSDs of this kind: "budget 20000" ends at 113.4-113.9 for every seed
// tried (5 runs), "breakpoints 10 budget 20000" at 116.0.  In all of them
// (see "cells") the scale is set by b = 4 at 119.9 Hz (the tone) and the
// ratio by b = 8 at 103.7 Hz: the peak's lower flank, from about 88 Hz to
// 120 Hz, rises at the 60 dB/octave that bounds unconstrained slopes, and
// an oscillator at 103.7 Hz sees that flank at its own resonance where the
// input has only the noise.  With "slope 120" the same long refinement ends
// at 21.3, so the slope bound, not the search, sets the floor.
//
// offset_sweep, `bench_refine only offset_sweep against 10000` (2 threads,
// machine shared): 1,000 trials record 288.92; + refinement, seeds 1 / 2 / 3:
// 261.8 / 255.2 / 252.97, i.e. 1.028 / 1.002 / 0.993 x the record of 10,000
// trials alone (254.66), in a wall-clock time of 18-21 s against 37.6 s for
// the 10,000 trials.  The first wide run and its local run (2,115
// evaluations, seed 1) stall at 261.8; "budget 8000" reaches 253.6 only in
// the third wide run (population 128).  Starting with a population of 64 or
// 128 reaches 253-255 for some seeds but ends worse for others (260.7,
// 261.7), so the default sequence of runs stands.
// With local runs from the search's best trials in the last quarter of the
// budget, "budget 4000" (the sequence's first 3000 evaluations unchanged):
// 253.79 / 255.2 / 252.97, i.e. 0.997 / 1.002 / 0.993 x the 10,000 trials'
// record, wall clock 11.7-11.8 s against 16.5 s for the 10,000 trials (one
// run, side by side, both processors free); seed 1 finds 253.8 in the first
// 154 evaluations of those runs.  Every other history ends, on every seed,
// exactly where 3000 evaluations end without them; 3000 split 2250 + 750
// (runs from the trials not capped) ends worse in 14 of those 15 runs
// (example 469.0 / 496.5 / 518.6, steep_tone seed 3 32.7).  The case has a
// floor near 253 set by the 12 dB/octave limit: 20,000 evaluations of the
// sequence alone (seed 1) end at 253.63 with the ratio set by Q 8, b 8 at
// 184.9 Hz ("cells"), on a flank falling from 113 Hz to the band end at the
// limit, where the input, whose sweep passes late and faded, has little
// damage; with "slope 24", 6,000 evaluations end at 52.2.
//
// offset_log_sweep, `bench_refine only offset_log_sweep against 10000
// threads 2` (one run, side by side, machine otherwise idle): 1,000 trials
// 23.77; + the default refinement (4000), seeds 1 / 2 / 3: 21.40 / 21.09 /
// 20.69, i.e. 0.964 / 0.950 / 0.932 x the 10,000 trials' record (22.195), in
// a wall-clock time of 9.6-10.8 s against 17.2 s.  "budget 6500": 0.917 /
// 0.922 / 0.932, but in 14.6-16.4 s against 13.9 s.
//
// Ranking each generation by the estimated ratios and evaluating the scaled
// form again only where it could beat the best so far (31 of 7,000
// candidates, offset_log_sweep seed 1) leaves, at budget 4000, its three
// records as they were, in 10.6-11.7 s of CPU against 16.6-21.6 s (one run
// each, machine shared with a build); with the local runs below added too,
// the other 18 runs at 4000 still end exactly where they did.  Local runs
// again from the best while each gains 0.1 %, and the default budget
// 7000 (`bench_refine threads 2 budget 7000`, machine otherwise idle):
//   example       447.72 / 309.05 / 493.87   (4000 before: 450.26 / 472.26 / 505.14)
//   sweep         6.1168 / 4.3610 / 6.2117   (6.1539 / 5.6849 / 6.3739)
//   tone          118.32 / 114.45 / 113.67   (120.98 / 114.47 / 114.72)
//   steep_tone    21.343 / 21.396 / 21.494   (21.83 / 21.396 / 22.704)
//   noise         2.4546 / 2.3878 / 2.4211   (2.4546 / 2.3878 / 2.4772)
//   offset_sweep  252.94 / 254.08 / 252.97   (253.79 / 255.2 / 252.97)
// offset_log_sweep with "against 10000 threads 2", three times over: 20.287
// / 20.490 / 19.938, i.e. 0.914 / 0.923 / 0.898 x the 10,000 trials' record,
// in 11.0-12.7 s of wall clock against 13.9-14.0 s.  Seeds 4 / 5 / 6: 0.899 /
// 0.905 / 0.918.  Smaller budgets leave no margin or miss: 5000 ends at
// 0.9287 and 0.9295 on seeds 2 and 5, 6500 at 0.931 on seed 1 (the trial
// runs' quarter moves with the budget, so records are not monotone in it).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "fds.h"
#include "lookahead_search.h"
#include "platform.h"
#include "refine.h"
#include "thread_pool.h"

namespace {

const double kLog10Of2 = 0.3010299956639812;
const double kHistorySampleRate = 4000.0;  // samples/s of the generated histories
const double kHistorySeconds = 4.0;

struct Setting {
    std::string name;
    std::string history_file;  // read by the program's reader
    double f0, fend;           // Hz
    std::vector<double> Q, b;
    int nbreak;
    double slope_db;           // dB/octave; 0: slopes not constrained (60)
    int init_slope_flag, final_slope_flag;
    double duration;           // s
};

// White Gaussian numbers of a fixed seed (Box-Muller on the 64-bit Mersenne
// twister), so that the histories are the same on every machine.
struct WhiteNoise {
    std::mt19937_64 engine;
    explicit WhiteNoise(std::uint64_t seed) : engine(seed) {}
    double next() {
        double u1 = static_cast<double>((engine() >> 11) + 1) * 0x1.0p-53;
        double u2 = static_cast<double>(engine() >> 11) * 0x1.0p-53;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
};

void write_history(const std::string& path, const std::vector<double>& force) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) std::exit(1);
    std::fprintf(file, "Time (sec), Force (N)\n");
    for (std::size_t i = 0; i < force.size(); ++i) {
        std::fprintf(file, "%.6f, %.5f\n", i / kHistorySampleRate, force[i]);
    }
    std::fclose(file);
}

int history_samples() { return static_cast<int>(kHistorySampleRate * kHistorySeconds); }

// Sweep of 40 N from 20 to 800 Hz, phase 2 pi f0 T (r^(t/T) - 1) / ln r with
// r = 800/20; bursts of 60 N rms white noise, 0.25 s long, at 0.6, 1.9, 3.2 s.
std::vector<double> sweep_with_bursts() {
    const int n = history_samples();
    const double T = kHistorySeconds, f_low = 20.0, r = 800.0 / 20.0;
    WhiteNoise noise(11);
    std::vector<double> x(n);
    const double burst_start[3] = {0.6, 1.9, 3.2};
    for (int i = 0; i < n; ++i) {
        double t = i / kHistorySampleRate;
        double phase = 6.283185307179586 * f_low * T * (std::pow(r, t / T) - 1.0) / std::log(r);
        x[i] = 40.0 * std::sin(phase);
        double w = noise.next();
        for (double s : burst_start) {
            if (t >= s && t < s + 0.25) x[i] += 60.0 * w;
        }
    }
    return x;
}

// 20 N at 120 Hz on 10 N rms white noise.
std::vector<double> tone_on_noise() {
    const int n = history_samples();
    WhiteNoise noise(22);
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) {
        double t = i / kHistorySampleRate;
        x[i] = 20.0 * std::sin(6.283185307179586 * 120.0 * t) + 10.0 * noise.next();
    }
    return x;
}

// Linear sweep 20-200 Hz over the 4 s, phase 2 pi (f0 t + (f1 - f0) t^2 / (2 T)),
// amplitude 20 + 60 sin^2(pi t / T) N (it swells to 80 N mid-sweep, near
// 110 Hz), on an offset of 50 N, with 60 N rms white noise.
std::vector<double> offset_sweep() {
    const int n = history_samples();
    const double T = kHistorySeconds, f0 = 20.0, f1 = 200.0, pi = 3.141592653589793;
    WhiteNoise noise(44);
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) {
        double t = i / kHistorySampleRate;
        double phase = 2.0 * pi * (f0 * t + (f1 - f0) * t * t / (2.0 * T));
        double envelope = std::sin(pi * t / T);
        x[i] = 50.0 + (20.0 + 60.0 * envelope * envelope) * std::sin(phase) + 60.0 * noise.next();
    }
    return x;
}

// Logarithmic sweep 20-200 Hz over the 4 s, phase 2 pi f0 T (r^(t/T) - 1) / ln r
// with r = 10, amplitude growing from 20 to 80 N in proportion to time, on an
// offset of 50 N, with 20 N rms white noise.
std::vector<double> offset_log_sweep() {
    const int n = history_samples();
    const double T = kHistorySeconds, f0 = 20.0, r = 10.0, pi = 3.141592653589793;
    WhiteNoise noise(55);
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) {
        double t = i / kHistorySampleRate;
        double phase = 2.0 * pi * f0 * T * (std::pow(r, t / T) - 1.0) / std::log(r);
        x[i] = 50.0 + (20.0 + 60.0 * t / T) * std::sin(phase) + 20.0 * noise.next();
    }
    return x;
}

// 20 N rms white Gaussian noise.
std::vector<double> stationary_noise() {
    const int n = history_samples();
    WhiteNoise noise(33);
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) x[i] = 20.0 * noise.next();
    return x;
}

std::vector<Setting> settings(const std::string& folder) {
    write_history(folder + "/sweep.txt", sweep_with_bursts());
    write_history(folder + "/tone.txt", tone_on_noise());
    write_history(folder + "/noise.txt", stationary_noise());
    write_history(folder + "/offset_sweep.txt", offset_sweep());
    write_history(folder + "/offset_log_sweep.txt", offset_log_sweep());
    const std::string example = std::string(FORCEPSD_SOURCE_DIR) + "/examples/force_history.txt";
    return {
        {"example", example, 10.0, 500.0, {10.0, 25.0}, {4.0, 6.4}, 6, 0.0, 2, 2, 2.0},
        {"sweep", folder + "/sweep.txt", 20.0, 800.0, {10.0}, {4.0, 8.0}, 8, 24.0, 2, 1, 4.0},
        {"tone", folder + "/tone.txt", 20.0, 800.0, {10.0}, {4.0, 8.0}, 6, 0.0, 2, 2, 4.0},
        {"steep_tone", folder + "/tone.txt", 20.0, 800.0, {10.0}, {4.0, 8.0}, 6, 120.0, 2, 2, 4.0},
        {"noise", folder + "/noise.txt", 20.0, 800.0, {10.0}, {4.0}, 6, 0.0, 2, 2, 4.0},
        {"offset_sweep", folder + "/offset_sweep.txt", 20.0, 200.0, {8.0, 25.0}, {3.0, 8.0}, 4,
         12.0, 2, 2, 4.0},
        {"offset_log_sweep", folder + "/offset_log_sweep.txt", 20.0, 200.0, {8.0, 25.0},
         {3.0, 8.0}, 4, 12.0, 2, 2, 4.0},
    };
}

// The analysis object of a setting after the dialogue and the input damage,
// as the run driver leaves it before the trials.
std::unique_ptr<FDS> prepare(const Setting& s) {
    std::unique_ptr<FDS> f(new FDS());
    f->initialize();
    f->iunit = 2;
    f->progress_mode = 1;
    f->input_file = std::fopen(s.history_file.c_str(), "rb");
    if (f->input_file == nullptr) {
        std::fprintf(stderr, "bench_refine: cannot open %s\n", s.history_file.c_str());
        std::exit(1);
    }
    f->fn.push_back(s.f0);
    f->fend = s.fend;
    f->Q = s.Q;
    for (double q : s.Q) f->damp.push_back(1.0 / (2.0 * q));
    f->bexp = s.b;
    f->header_read(f->nlines, f->dt, f->sr);
    f->frequency();
    f->nbreak = s.nbreak;
    f->fit_breakpoints_to_grid();
    f->slope_flag = s.slope_db > 0.0 ? 1 : 2;
    f->slope_limit = (s.slope_db > 0.0 ? s.slope_db : 60.0) / 10.0 / kLog10Of2;
    f->init_slope_flag = s.init_slope_flag;
    f->final_slope_flag = s.final_slope_flag;
    f->duration = s.duration;
    for (f->iq = 0; f->iq < static_cast<int>(f->damp.size()); ++f->iq) f->SDOF_force_response();
    f->check_input_damage();
    return f;
}

// The driver's trial loop from the generator's start, on the thread pool
// (the records of the one-thread loop); returns CPU seconds and leaves the
// wall-clock seconds in *wall.
double search(FDS& f, int ntrials, double* wall) {
    crt_rand_reset();
    f.record = kNoRecord;
    f.force_rms_record = kNoRecord;
    f.ntrials = ntrials;
    double start = bench::cpu_seconds();
    double wall_start = bench::wall_seconds();
    run_search(f);
    *wall = bench::wall_seconds() - wall_start;
    return bench::cpu_seconds() - start;
}

// The 100,000-trial search; the record at 1,000 trials and every 10,000 goes
// to standard error as it comes.
void reference(const Setting& s) {
    int saved = bench::silence_stdout();
    std::unique_ptr<FDS> f = prepare(s);
    crt_rand_reset();
    f->record = kNoRecord;
    f->force_rms_record = kNoRecord;
    f->ntrials = 100000;
    double start = bench::cpu_seconds();
    for (f->itrial = 0; f->itrial < f->ntrials; ++f->itrial) {
        f->run_trial();
        std::printf("\n   Trial:  ratio=%10.4g \t        force_rms=%10.4g   ", f->ratio, f->force_rms);
        std::printf("\n  Record: record=%10.4g \t force_rms_record=%10.4g \n", f->record,
                    f->force_rms_record);
        const int done = f->itrial + 1;
        if (done == 1000 || done % 10000 == 0) {
            std::fprintf(stderr, "%-8s %6d trials: record %.6g in %.1f s CPU\n", s.name.c_str(), done,
                         f->record, bench::cpu_seconds() - start);
        }
    }
    bench::restore_stdout(saved);
}

// Where the ratio of a scaled candidate comes from: per Q and b, the grid
// point of the lowest damage ratio (the one the scaling brings to 1 in the
// binding cell) and of the highest (the ratio itself).
void print_cells(FDS& f, const EnvelopeCandidate& c) {
    const int nb = f.nbreak;
    f.sam_freq.assign(c.freq, c.freq + nb);
    for (int i = 0; i < nb; ++i) f.amp[i] = c.amp[i];
    f.interp_sam();
    f.fds_sample();
    std::printf("           breakpoints:");
    for (int i = 0; i < nb; ++i) std::printf(" %.4g Hz %.4g;", c.freq[i], c.amp[i]);
    std::printf("\n");
    for (int i = 0; i < static_cast<int>(f.damp.size()); ++i) {
        for (int l = 0; l < static_cast<int>(f.bexp.size()); ++l) {
            double lo = HUGE_VAL, hi = 0.0;
            int klo = -1, khi = -1;
            for (int k = 0; k < static_cast<int>(f.fn.size()); ++k) {
                double input = f.input_damage[f.cell(i, l, k)];
                if (input == 0.0) continue;
                double r = f.sam_damage[f.cell(i, l, k)] / input;
                if (r < lo) lo = r, klo = k;
                if (r > hi) hi = r, khi = k;
            }
            std::printf("           Q %g b %g: lowest %.4g at %.4g Hz, highest %.4g at %.4g Hz\n",
                        f.Q[i], f.bexp[l], lo, f.fn[klo], hi, f.fn[khi]);
        }
    }
}

// The refinement's progress lines, on standard error.
class ProgressToStandardError : public forcepsd::Observer {
public:
    void text(forcepsd::Report kind, const std::string& line) override {
        if (kind == forcepsd::Report::refinement) std::fputs(line.c_str(), stderr);
    }
};

void compare(const Setting& s, int seeds, int budget, bool cells, bool progress, int against) {
    int saved = bench::silence_stdout();
    double against_wall = 0.0, against_record = 0.0, against_seconds = 0.0;
    if (against > 0) {
        std::unique_ptr<FDS> g = prepare(s);
        against_seconds = search(*g, against, &against_wall);
        against_record = g->record;
    }
    std::unique_ptr<FDS> f = prepare(s);
    const int grid = static_cast<int>(f->fn.size());
    double search_wall = 0.0;
    const double search_seconds = search(*f, 1000, &search_wall);
    const double search_record = f->record;
    std::vector<double> records, refined, seconds, walls;
    std::vector<EnvelopeCandidate> bests;
    std::vector<int> evaluated_again;
    for (int seed = 1; seed <= seeds; ++seed) {
        RefineSettings settings;
        settings.budget = budget;
        settings.seed = static_cast<std::uint64_t>(seed);
        settings.progress = progress;
        int again = 0;  // candidates whose scaled form was evaluated again
        settings.on_evaluated = [&again](const EnvelopeCandidate& c) {
            if (!c.screened_out && std::isfinite(c.estimate)) ++again;
        };
        ProgressToStandardError to_stderr;
        forcepsd::Observer* observer = f->observer;
        if (progress) f->observer = &to_stderr;
        double start = bench::cpu_seconds();
        double wall_start = bench::wall_seconds();
        RefineResult result = refine_envelope(*f, settings);
        seconds.push_back(bench::cpu_seconds() - start);
        walls.push_back(bench::wall_seconds() - wall_start);
        f->observer = observer;
        // The run's record: the refined one only when strictly lower.
        refined.push_back(result.best.ratio);
        records.push_back(std::min(result.best.ratio, search_record));
        bests.push_back(result.best);
        evaluated_again.push_back(again);
    }
    bench::restore_stdout(saved);

    std::printf("%-8s %3d grid points, %d Q x %d b, %2d breakpoints | 1,000 trials: record %9.5g"
                " in %5.1f s\n",
                s.name.c_str(), grid, static_cast<int>(s.Q.size()), static_cast<int>(s.b.size()),
                s.nbreak, search_record, search_seconds);
    for (int i = 0; i < seeds; ++i) {
        std::printf("         seed %d: + refinement of %d evaluations (its best %9.5g): record %9.5g"
                    " (%.3f x the search's) in %5.1f s; whole run %5.1f s; %d evaluated again\n",
                    i + 1, budget, refined[i], records[i], records[i] / search_record,
                    seconds[i], search_seconds + seconds[i], evaluated_again[i]);
        if (against > 0) {
            std::printf("                 wall clock %5.1f s; %.3f x the record of %d trials"
                        " alone (%9.5g, wall clock %5.1f s, %5.1f s CPU)\n",
                        search_wall + walls[i], records[i] / against_record, against,
                        against_record, against_wall, against_seconds);
        }
        if (cells) print_cells(*f, bests[i]);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
    char folder[] = "/tmp/bench_refine_XXXXXX";
    if (!mkdtemp(folder)) return 1;
    std::string here = getcwd(nullptr, 0);
    if (chdir(folder) != 0) return 1;  // the input damage files go here
    const std::vector<Setting> all = settings(folder);

    int seeds = 3;
    int budget = forcepsd::kDefaultRefineEvaluations;
    bool cells = false;
    bool progress = false;
    int against = 0;
    std::string only;
    int breakpoints = 0;      // 0: each history's own
    double slope_db = -1.0;   // < 0: each history's own
    double exponent = 0.0;    // 0: each history's own exponents
    const bool references = argc > 2 && std::strcmp(argv[1], "reference") == 0;
    if (references) only = argv[2];
    for (int a = references ? 3 : 1; a < argc; ++a) {
        const std::string word = argv[a];
        const char* value = a + 1 < argc ? argv[a + 1] : nullptr;
        if (word == "cells") {
            cells = true;
            continue;
        }
        if (word == "progress") {
            progress = true;
            continue;
        }
        if (value == nullptr) break;
        if (word == "seeds") seeds = std::atoi(value);
        if (word == "against") against = std::atoi(value);
        if (word == "threads") configure_thread_pool(std::atoi(value));
        if (word == "budget") budget = std::atoi(value);
        if (word == "only") only = value;
        if (word == "breakpoints") breakpoints = std::atoi(value);
        if (word == "slope") slope_db = std::atof(value);
        if (word == "b") exponent = std::atof(value);
        ++a;
    }
    if (!references) std::printf("random search, 1,000 trials, then the refinement (CPU time)\n");
    for (Setting s : all) {
        if (!only.empty() && s.name != only) continue;
        if (breakpoints > 0) s.nbreak = breakpoints;
        if (slope_db >= 0.0) s.slope_db = slope_db;
        if (exponent > 0.0) s.b = {exponent};
        if (references) {
            reference(s);
        } else {
            compare(s, seeds, budget, cells, progress, against);
        }
    }

    if (chdir(here.c_str()) != 0) return 1;
    std::string cleanup = std::string("rm -rf ") + folder;
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
