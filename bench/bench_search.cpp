// bench_search - time of one search trial with the literal evaluation (every
// Dirlik cycle built, every logarithm taken) and with the fast one, side by
// side, and a whole 10,000-trial search with its input damage.
//
// Settings (6 breakpoints, slope limit 10, the driver's trial loop with its
// phase choice, printing sent to /dev/null, input damage table from a
// reference PSD):
//   (a) 10 to 2,000 Hz, Q 10, b 4, PSD duration 60 s
//   (b) the same with 600 s
//   (c) 5 to 5,000 Hz, Q 5, 10, 30, b 3, 6, 9, 3,600 s (literal: one trial)
// Then where the fast trial of (a) spends its time, against the bare
// arithmetic of the moment integrals, and the 10,000-trial search of (a) from
// a 60 s white-noise history at 5,000 samples/s, input damage included.
//
// The search on the thread pool (trials evaluated ahead, committed in order), wall
// time on 1, 2 and 4 threads (4 oversubscribes this 2-core machine):
//   (a) and (d) 10 to 2,000 Hz, Q 5, 10, 30, b 3, 6, 9, 3,600 s;
// the share of evaluations done ahead and thrown away on the example's setting
// (input damage of the example from its golden files) and over runs of (a)
// of up to 100,000 trials; the 100,000-trial search of (d), input damage
// included, extrapolated from a shorter measured run.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "fds.h"
#include "platform.h"
#include "population_damage.h"
#include "lookahead_search.h"
#include "thread_pool.h"
#include "bench_util.h"

namespace {

const int kBreakpoints = 6;
const double kSlopeLimit = 10.0;

// Grid of 24 points per octave from f0 to fend (no sample-rate bound).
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

std::unique_ptr<FDS> make_setting(double f0, double fend, const std::vector<double>& Q,
                                  const std::vector<double>& b, double duration) {
    std::unique_ptr<FDS> f(new FDS());
    f->initialize();
    f->fn = grid(f0, fend);
    f->fend = fend;
    f->last_fn = static_cast<int>(f->fn.size()) - 1;
    f->Q = Q;
    for (double q : Q) f->damp.push_back(1.0 / (2.0 * q));
    f->bexp = b;
    f->duration = duration;
    f->nbreak = kBreakpoints;
    f->slope_limit = kSlopeLimit;
    f->init_slope_flag = 0;
    f->final_slope_flag = 0;
    f->iunit = 2;
    f->size_damage_tables();
    return f;
}

// Input damage: that of a PSD rising to 100 Hz and falling after it.
void reference_input_damage(FDS& f) {
    f.nbreak = 3;
    f.sam_freq = {f.fn.front(), 100.0, f.fend};
    f.amp[0] = 0.1;
    f.amp[1] = 2.0;
    f.amp[2] = 0.05;
    f.interp_sam();
    f.fds_sample();
    f.input_damage = f.sam_damage;
    f.nbreak = kBreakpoints;
}

// The driver's trial loop; returns CPU seconds per trial.
double run_trials(FDS& f, int ntrials) {
    int saved = bench::silence_stdout();
    double start = bench::cpu_seconds();
    for (f.itrial = 0; f.itrial < ntrials; ++f.itrial) {
        f.run_trial();
        std::printf("\n   Trial:  ratio=%10.4g \t        force_rms=%10.4g   ", f.ratio, f.force_rms);
        std::printf("\n  Record: record=%10.4g \t force_rms_record=%10.4g \n", f.record,
                    f.force_rms_record);
    }
    double seconds = bench::cpu_seconds() - start;
    bench::restore_stdout(saved);
    return seconds / ntrials;
}

void compare_case(const char* name, double f0, double fend, const std::vector<double>& Q,
                  const std::vector<double>& b, double duration, int literal_trials, int fast_trials) {
    auto f = make_setting(f0, fend, Q, b, duration);
    reference_input_damage(*f);
    crt_rand_reset();
    f->literal_evaluation = true;
    double literal = run_trials(*f, literal_trials);
    f->record = kNoRecord;
    f->literal_evaluation = false;
    crt_rand_reset();
    double fast = run_trials(*f, fast_trials);
    std::printf("%-4s %4zu points %d Q %d b %6.0f s | literal %10.3f ms (%3d trials) | fast %8.3f ms"
                " (%5d trials) | ratio %8.0f\n",
                name, f->fn.size(), static_cast<int>(Q.size()), static_cast<int>(b.size()), duration,
                1e3 * literal, literal_trials, 1e3 * fast, fast_trials, literal / fast);
}

// Per-trial CPU time of the fast evaluation under each damage model, the
// same trials (same draws) for each; best of three rounds taken in turn, so
// that a busy spell of the shared machine falls on every model alike.
void model_case(const char* name, double f0, double fend, const std::vector<double>& Q,
                const std::vector<double>& b, double duration, int trials) {
    const forcepsd::DamageModel models[] = {forcepsd::DamageModel::counts,
                                            forcepsd::DamageModel::dirlik,
                                            forcepsd::DamageModel::narrowband};
    double best[3] = {1e300, 1e300, 1e300};
    for (int round = 0; round < 3; ++round) {
        for (int m = 0; m < 3; ++m) {
            auto f = make_setting(f0, fend, Q, b, duration);
            reference_input_damage(*f);
            f->damage_model = models[m];
            crt_rand_reset();
            const double seconds = run_trials(*f, trials);
            if (seconds < best[m]) best[m] = seconds;
        }
    }
    std::printf("%-4s %d trials | counts %8.4f ms | dirlik %8.4f ms (%.3f of counts) | narrowband %8.4f ms"
                " (%.3f of counts)\n",
                name, trials, 1e3 * best[0], 1e3 * best[1], best[1] / best[0], 1e3 * best[2],
                best[2] / best[0]);
}

// Where a fast trial of setting (a) goes, in ms per trial, from repeated
// calls of its parts on one candidate.
void breakdown() {
    auto f = make_setting(10.0, 2000.0, {10.0}, {4.0}, 60.0);
    reference_input_damage(*f);
    const int repeats = 200;
    const int ngrid = static_cast<int>(f->fn.size());
    int saved = bench::silence_stdout();
    crt_rand_reset();

    const std::uint32_t draws_start = crt_rand_state();
    double t0 = bench::cpu_seconds();
    for (int r = 0; r < repeats; ++r) f->generate_sample_psd();
    double t_generate = bench::cpu_seconds() - t0;

    // The same number of bare draws: count them by stepping the recurrence
    // from the start state to the end state.
    const std::uint32_t draws_end = crt_rand_state();
    long long draws = 0;
    for (std::uint32_t state = draws_start; state != draws_end; ++draws) {
        state = state * 214013u + 2531011u;
    }
    long long draw_sink = 0;
    t0 = bench::cpu_seconds();
    for (long long d = 0; d < draws; ++d) draw_sink += crt_rand();
    double t_draws = bench::cpu_seconds() - t0;

    t0 = bench::cpu_seconds();
    for (int r = 0; r < repeats; ++r) f->interp_sam();
    double t_interp = bench::cpu_seconds() - t0;

    t0 = bench::cpu_seconds();
    for (int r = 0; r < repeats; ++r) {
        f->candidate_log_steps();
        for (int j = 0; j < ngrid; ++j) f->response_psd_of(0, j);
    }
    double t_response = bench::cpu_seconds() - t0;

    t0 = bench::cpu_seconds();
    for (int r = 0; r < repeats; ++r) {
        for (int j = 0; j < ngrid; ++j) f->response_moments(0, j);
    }
    double t_moments = bench::cpu_seconds() - t0;

    // The moments of every natural frequency, kept for the Dirlik parts.
    std::vector<double> m(4 * ngrid);
    for (int j = 0; j < ngrid; ++j) {
        f->response_psd_of(0, j);
        f->response_moments(0, j);
        m[4 * j] = f->m0, m[4 * j + 1] = f->m1, m[4 * j + 2] = f->m2, m[4 * j + 3] = f->m4;
    }
    std::vector<double> bins_n(ngrid);
    std::vector<std::vector<double>> cum(ngrid), ranges(ngrid);
    t0 = bench::cpu_seconds();
    for (int r = 0; r < repeats; ++r) {
        for (int j = 0; j < ngrid; ++j) {
            f->m0 = m[4 * j], f->m1 = m[4 * j + 1], f->m2 = m[4 * j + 2], f->m4 = m[4 * j + 3];
            f->rate = std::sqrt(f->m4 / f->m2);
            f->rms = std::sqrt(f->m0);
            f->dirlik_bins(1LL << 53, false);
            if (r == 0) {
                cum[j] = f->cum_n;
                ranges[j] = f->range_bin;
                bins_n[j] = static_cast<double>(f->cycle_total);
            }
        }
    }
    double t_bins = bench::cpu_seconds() - t0;

    double damage[1];
    t0 = bench::cpu_seconds();
    for (int r = 0; r < repeats; ++r) {
        for (int j = 0; j < ngrid; ++j) {
            population_damage(cum[j].data(), ranges[j].data(), static_cast<int>(cum[j].size()),
                              static_cast<long long>(bins_n[j]), f->bexp.data(), 1, damage);
        }
    }
    double t_population = bench::cpu_seconds() - t0;

    f->fds_sample();
    t0 = bench::cpu_seconds();
    for (int r = 0; r < repeats; ++r) {
        f->compare();
        f->scalepsd();
        f->force_rms_sam();
    }
    double t_scale = bench::cpu_seconds() - t0;

    // Bare arithmetic of the moments: per segment one slope from two
    // tabulated logarithms and four power-law integrals, no tests.
    const std::size_t segments = static_cast<std::size_t>(ngrid - 1);
    std::vector<double> a(segments), c(segments), inv(segments), w(4 * ngrid);
    for (std::size_t k = 0; k < segments; ++k) {
        a[k] = 0.01 * static_cast<double>(k % 7);
        c[k] = -0.02 * static_cast<double>(k % 5);
        inv[k] = 34.6;
    }
    for (int k = 0; k < 4 * ngrid; ++k) w[k] = 1.0 + 1e-3 * k;
    double sink = 0.0;
    t0 = bench::cpu_seconds();
    for (int r = 0; r < repeats; ++r) {
        for (int j = 0; j < ngrid; ++j) {
            double s0 = 0, s1 = 0, s2 = 0, s4 = 0;
            for (std::size_t k = 0; k < segments; ++k) {
                double n0 = (a[k] + c[k]) * inv[k];
                s0 += (w[4 * k + 4] - w[4 * k]) / (n0 + 1.0);
                s1 += (w[4 * k + 5] - w[4 * k + 1]) / (n0 + 2.0);
                s2 += (w[4 * k + 6] - w[4 * k + 2]) / (n0 + 3.0);
                s4 += (w[4 * k + 7] - w[4 * k + 3]) / (n0 + 5.0);
            }
            sink += s0 + s1 + s2 + s4 + j;
        }
    }
    double t_bare = bench::cpu_seconds() - t0;
    bench::restore_stdout(saved);

    const double per = 1e3 / repeats;
    double total = t_generate + t_interp + t_response + t_moments + t_bins + t_population + t_scale;
    std::printf("\nfast trial of (a), %d grid points, ms per trial:\n", ngrid);
    std::printf("  phase-1 candidate (10,000 passes)  %8.4f   its %lld draws alone %8.4f  (x%.2f)\n",
                per * t_generate, draws / repeats, per * t_draws, t_generate / t_draws);
    std::printf("  interp_sam                         %8.4f\n", per * t_interp);
    std::printf("  response PSDs (+ candidate logs)   %8.4f\n", per * t_response);
    std::printf("  moments                            %8.4f   bare arithmetic %8.4f  (x%.1f)\n",
                per * t_moments, per * t_bare, t_moments / t_bare);
    std::printf("  Dirlik bins (density, counts)      %8.4f\n", per * t_bins);
    std::printf("  population damage                  %8.4f\n", per * t_population);
    std::printf("  compare, scalepsd, force_rms_sam   %8.4f\n", per * t_scale);
    std::printf("  sum                                %8.4f   (sinks %g %d)\n", per * total,
                sink > 0 ? 1.0 : 0.0, draw_sink > 0 ? 1 : 0);
}

// A 10,000-trial search of (a): 60 s of white noise at 5,000 samples/s, its
// input damage (filter, rainflow, files in a temporary folder), then the trials.
void whole_search() {
    const double sample_rate = 5000.0;
    const int samples = 300000;
    const int ntrials = 10000;
    auto f = make_setting(10.0, 2000.0, {10.0}, {4.0}, 60.0);
    f->dt = 1.0 / sample_rate;
    f->sr = sample_rate;
    f->progress_mode = 1;
    f->force.resize(samples);
    crt_rand_reset(12345);
    for (float& x : f->force) {
        double sum = 0.0;
        for (int j = 0; j < 4; ++j) sum += crt_rand() / 32767.0;
        x = static_cast<float>(100.0 * (sum - 2.0));
    }
    f->num_points = samples;

    char folder[] = "/tmp/bench_search_XXXXXX";
    if (!mkdtemp(folder)) return;
    std::string here = getcwd(nullptr, 0);
    if (chdir(folder) != 0) return;

    int saved = bench::silence_stdout();
    double wall0 = bench::wall_seconds();
    double cpu0 = bench::cpu_seconds();
    for (f->iq = 0; f->iq < static_cast<int>(f->damp.size()); ++f->iq) f->SDOF_force_response();
    f->check_input_damage();
    double input_cpu = bench::cpu_seconds() - cpu0;
    crt_rand_reset();
    run_trials(*f, ntrials);
    double cpu = bench::cpu_seconds() - cpu0;
    double wall = bench::wall_seconds() - wall0;
    bench::restore_stdout(saved);

    if (chdir(here.c_str()) != 0) return;
    std::string cleanup = std::string("rm -rf ") + folder;
    if (std::system(cleanup.c_str()) != 0) return;
    std::printf("\n10,000-trial search of (a) with its input damage (60 s at 5,000 samples/s):\n"
                "  input damage %.2f s CPU; whole search %.2f s CPU, %.2f s wall; record %.4g\n",
                input_cpu, cpu, wall, f->record);
}

// ---- The search on the thread pool ---------------------------------------------

struct ParallelRun {
    double wall = 0.0;        // s
    double cpu = 0.0;         // s, every thread of the process
    SearchStatistics stats;
    double record = 0.0;
};

// ntrials trials of `setting` through run_search on `threads` threads.
template <typename MakeSetting>
ParallelRun parallel_run(MakeSetting make, int threads, int ntrials) {
    configure_thread_pool(threads);
    std::unique_ptr<FDS> f = make();
    f->ntrials = ntrials;
    f->prepare_search_tables();
    crt_rand_reset();
    int saved = bench::silence_stdout();
    double t0 = bench::wall_seconds();
    double c0 = bench::cpu_seconds();
    ParallelRun run;
    run.stats = run_search(*f);
    run.wall = bench::wall_seconds() - t0;
    run.cpu = bench::cpu_seconds() - c0;
    bench::restore_stdout(saved);
    run.record = f->record;
    return run;
}

std::unique_ptr<FDS> setting_a() {
    auto f = make_setting(10.0, 2000.0, {10.0}, {4.0}, 60.0);
    reference_input_damage(*f);
    return f;
}

std::unique_ptr<FDS> setting_d() {
    auto f = make_setting(10.0, 2000.0, {5.0, 10.0, 30.0}, {3.0, 6.0, 9.0}, 3600.0);
    reference_input_damage(*f);
    return f;
}

// The example's setting: 10 to 500 Hz, Q 10 and 25, b 4 and 6.4, 2 s,
// 6 breakpoints, slopes free (60 dB/octave), input damage read from the
// golden run's files (6 digits).
std::unique_ptr<FDS> setting_example() {
    auto f = make_setting(10.0, 500.0, {10.0, 25.0}, {4.0, 6.4}, 2.0);
    f->slope_limit = 60.0 / 10.0 / 0.3010299956639812;
    const char* names[2][2] = {{"input_damage_Q10_b4.txt", "input_damage_Q10_b6p4.txt"},
                               {"input_damage_Q25_b4.txt", "input_damage_Q25_b6p4.txt"}};
    for (int i = 0; i < 2; ++i) {
        for (int l = 0; l < 2; ++l) {
            std::string path = std::string(FORCEPSD_SOURCE_DIR) + "/tests/golden/example/expected/" +
                               names[i][l];
            FILE* file = std::fopen(path.c_str(), "r");
            if (file == nullptr) return nullptr;
            double freq, damage;
            for (std::size_t k = 0; k < f->fn.size() && std::fscanf(file, "%lf %lf", &freq, &damage) == 2; ++k)
                f->input_damage[f->cell(i, l, static_cast<int>(k))] = damage;
            std::fclose(file);
        }
    }
    return f;
}

// Trials per second on 1, 2 and 4 threads and the share thrown away.  The
// machine is shared, so the three runs are made in turn three times and the
// fastest of each is kept.
template <typename MakeSetting>
void thread_scaling(const char* name, MakeSetting make, int ntrials) {
    const int thread_counts[] = {1, 2, 4};
    ParallelRun best[3];
    bool same = true;
    for (int round = 0; round < 3; ++round) {
        for (int c = 0; c < 3; ++c) {
            ParallelRun run = parallel_run(make, thread_counts[c], ntrials);
            if (round == 0 || run.wall < best[c].wall) best[c] = run;
            same = same && run.record == best[0].record;
        }
    }
    std::printf("%-9s %6d trials:", name, ntrials);
    for (int c = 0; c < 3; ++c) {
        const double rate = ntrials / best[c].wall;
        std::printf(" | %d thr %7.1f trials/s x%.2f, %4.1f%% thrown away, %.2f ms CPU/trial",
                    thread_counts[c], rate, best[0].wall / best[c].wall,
                    100.0 * best[c].stats.wasted_share(), 1e3 * best[c].cpu / ntrials);
    }
    std::printf(" | records %s\n", same ? "identical" : "DIFFER");
}

// Share thrown away over runs of growing length, up to ntrials.
void long_run_waste(int ntrials) {
    std::printf("\nevaluation ahead over runs of (a), 2 threads, look-ahead %d:\n",
                kTrialsAheadPerThread * 2);
    for (int n : {1000, 5000, 20000, 100000}) {
        if (n > ntrials) break;
        ParallelRun run = parallel_run(setting_a, 2, n);
        std::printf("  %6d trials: %5.2f%% of evaluations thrown away, %lld phase-2 redraws,"
                    " %lld trials discarded at the first record, %.1f s\n",
                    n, 100.0 * run.stats.wasted_share(), run.stats.redrawn, run.stats.discarded,
                    run.wall);
    }
}

// The 100,000-trial search of (d) with its input damage: `history_seconds`
// of white noise at 5,000 samples/s through the input stage, then ntrials
// trials on 2 threads; both extrapolated to a 3,600 s history and 100,000 trials.
void whole_search_d(double history_seconds, int ntrials) {
    const double sample_rate = 5000.0;
    const int samples = static_cast<int>(history_seconds * sample_rate);
    configure_thread_pool(2);
    auto f = make_setting(10.0, 2000.0, {5.0, 10.0, 30.0}, {3.0, 6.0, 9.0}, 3600.0);
    f->dt = 1.0 / sample_rate;
    f->sr = sample_rate;
    f->progress_mode = 1;
    f->force.resize(samples);
    crt_rand_reset(12345);
    for (float& x : f->force) {
        double sum = 0.0;
        for (int j = 0; j < 4; ++j) sum += crt_rand() / 32767.0;
        x = static_cast<float>(100.0 * (sum - 2.0));
    }
    f->num_points = samples;

    char folder[] = "/tmp/bench_search_XXXXXX";
    if (!mkdtemp(folder)) return;
    std::string here = getcwd(nullptr, 0);
    if (chdir(folder) != 0) return;
    int saved = bench::silence_stdout();
    double t0 = bench::wall_seconds();
    for (f->iq = 0; f->iq < static_cast<int>(f->damp.size()); ++f->iq) f->SDOF_force_response();
    f->check_input_damage();
    const double input_wall = bench::wall_seconds() - t0;
    f->ntrials = ntrials;
    crt_rand_reset();
    t0 = bench::wall_seconds();
    SearchStatistics stats = run_search(*f);
    const double search_wall = bench::wall_seconds() - t0;
    bench::restore_stdout(saved);
    if (chdir(here.c_str()) != 0) return;
    std::string cleanup = std::string("rm -rf ") + folder;
    if (std::system(cleanup.c_str()) != 0) return;

    const double input_full = input_wall * 3600.0 / history_seconds;
    const double search_full = search_wall * 100000.0 / ntrials;
    std::printf("\nsearch (d) on 2 threads, measured: input damage of %.0f s of history %.1f s wall,"
                " %d trials %.1f s wall (%.2f ms/trial, %.1f%% thrown away)\n"
                "  extrapolated to a 3,600 s history and 100,000 trials: %.0f s + %.0f s = %.1f minutes\n",
                history_seconds, input_wall, ntrials, search_wall, 1e3 * search_wall / ntrials,
                100.0 * stats.wasted_share(), input_full, search_full,
                (input_full + search_full) / 60.0);
}

void serial_benchmarks(bool quick);
void parallel_benchmarks(bool quick);

}  // namespace

// With the argument "quick" the literal side of (c) (minutes) and the
// 10,000-trial search are left out, and the runs on the thread pool are
// shorter; with "parallel" only the runs on the thread pool are made, at
// full length.
int main(int argc, char* argv[]) {
    const bool quick = argc > 1 && std::string(argv[1]) == "quick";
    const bool parallel_only = argc > 1 && std::string(argv[1]) == "parallel";
    if (!parallel_only) serial_benchmarks(quick);
    parallel_benchmarks(quick);
    return 0;
}

namespace {

void serial_benchmarks(bool quick) {
    std::printf("per-trial time, literal against fast evaluation (CPU time)\n");
    compare_case("(a)", 10.0, 2000.0, {10.0}, {4.0}, 60.0, 5, 500);
    compare_case("(b)", 10.0, 2000.0, {10.0}, {4.0}, 600.0, 2, 500);
    if (!quick) compare_case("(c)", 5.0, 5000.0, {5.0, 10.0, 30.0}, {3.0, 6.0, 9.0}, 3600.0, 1, 100);
    std::printf("\nper-trial time by damage model, one thread (CPU time, best of 3)\n");
    model_case("(a)", 10.0, 2000.0, {10.0}, {4.0}, 60.0, quick ? 200 : 1000);
    if (!quick) model_case("(c)", 5.0, 5000.0, {5.0, 10.0, 30.0}, {3.0, 6.0, 9.0}, 3600.0, 100);
    breakdown();
    if (!quick) whole_search();
}

void parallel_benchmarks(bool quick) {
    std::printf("\nthe search on the thread pool, wall time (machine shared: see the load):\n");
    thread_scaling("(a)", setting_a, quick ? 300 : 1000);
    thread_scaling("(d)", setting_d, quick ? 40 : 1000);
    if (setting_example()) {
        thread_scaling("example", setting_example, 100);
    } else {
        std::printf("example: golden files not found\n");
    }
    long_run_waste(quick ? 5000 : 100000);
    whole_search_d(quick ? 60.0 : 300.0, quick ? 200 : 2000);
    std::FILE* load = std::fopen("/proc/loadavg", "r");
    char text[128] = {};
    if (load != nullptr && std::fgets(text, sizeof text, load) != nullptr) {
        std::printf("\nload average at the end: %s", text);
    }
    if (load != nullptr) std::fclose(load);
}

}  // namespace
