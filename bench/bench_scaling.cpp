// bench_scaling - wall time, speed-up and efficiency (speed-up / threads) of
// the three parallel parts of a run on 1, 2, 4, 8 and 16 threads (those the
// machine has, and all of its processors):
//   input stage  FDS::history_damage of white noise at 20,000 samples/s,
//                2 M samples (40 M with --long), grid 10 to 2,000 Hz
//                (24 points per octave, 185 points), Q 10, 25 and 50, b 4
//                and 6.4 (555 lanes); best of 3 (of 1 for 40 M);
//   trials       the 1,000 trials of a whole run (forcepsd::derive) of the
//                2 M history, same grid, Q and b, 6 breakpoints, 3,600 s;
//   refinement   the default refinement (7,000 evaluations) of that run.
// The trials are timed from the run's first progress report of a trial to
// its first report of the refinement, the refinement from there to the end
// of the run.  Every table and result is compared with the one-thread one:
// "identical" means byte-identical.  The machine may be shared: the load
// average is printed before and after, and a loaded machine lowers the wall
// figures of many threads.  CPU/CPU(1) is the work the threads add (trials
// evaluated ahead and thrown away, contention for caches and memory); the
// busiest thread's own CPU time (/proc/self/task) beside the wall time shows
// how long the threads went without a processor or without work.
//
//     bench_scaling [--long] [--only input|search]
//
// Measured on a shared 15-processor AMD EPYC (AVX2), never quiet (other
// builds, tests and fuzzers ran beside it); efficiency = speed-up / threads:
//   threads                       1     2     4     8    15
//   input stage, 2 M samples   1.00  0.92  0.81  0.71  0.46   load 12.9 -> 8.7
//                              1.00  0.96  0.88  0.86  0.63   load  5.3 -> 9.5
//   input stage, 40 M samples  1.00  1.03  0.95  0.82  0.59   load  7.7 -> 8.2
//   1,000 trials               1.00  1.05  1.07  1.03  0.75   load 12.9 -> 8.7
//                              1.00  0.99  0.79  0.58  0.33   load  8.2 -> 19.6
//   refinement (7,000)         1.00  1.03  0.99  0.79  0.73   load 12.9 -> 8.7
//                              1.00  1.03  0.93  0.57  0.33   load  8.2 -> 19.6
// The model of the split gives the input stage 0.85 on 8 and on 16 free
// processors.  CPU/CPU(1) of the input stage rose to 1.1-1.5 on 8 threads
// and 1.4-1.7 on 15 with the wall time equal to the busiest thread's: the
// same work took more processor time (likely the clock and caches shared
// with the other jobs), not idle threads.  The one-thread trials ran slower
// per trial than the others (efficiency above 1).  As the load rose to 19.6,
// the trials and the refinement on 8 and 15 threads spent about half their
// wall time without a processor (busiest thread 6.9 s CPU in 12.2 s).
// The same machine with nothing else running, two runs in a row:
//   threads                       1     2     4     8    15
//   input stage, 2 M samples   1.00  0.99  0.87  0.84  0.71   (1 thread 3.43 s)
//                              1.00  0.84  0.64  0.65  0.53   (1 thread 2.54 s)
//   input stage, 40 M samples  1.00  0.96  0.85  0.80  0.68
//   1,000 trials               1.00  0.98  0.70  0.70  0.61
//   refinement (7,000)         1.00  1.05  0.80  0.73  0.67
// The two 2 M runs took the same wall time on 8 threads (0.51 and 0.49 s);
// the one-thread time is what moved, by a third, as the host's clock did.
// Eight single-thread processes of the input stage side by side each ran
// as fast as one alone; where the threads' added CPU (CPU/CPU(1) 1.1-1.4 on
// 8) comes from is not found: this machine exposes no hardware counters.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "fds.h"
#include "forcepsd.h"
#include "thread_pool.h"

namespace {

const double kSampleRate = 20000.0;
const double kStartHz = 10.0;
const double kEndHz = 2000.0;
const std::vector<double> kQ = {10.0, 25.0, 50.0};
const std::vector<double> kB = {4.0, 6.4};

// Roughly Gaussian white noise: the sum of four uniform draws, centred; a
// 64-bit linear congruential generator, so any length is quick to make.
void fill_white_noise(std::vector<float>& force, std::size_t n) {
    force.resize(n);
    unsigned long long state = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int j = 0; j < 4; ++j) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            sum += static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);
        }
        force[i] = static_cast<float>(100.0 * (sum - 2.0));
    }
}

void set_up(FDS& fds) {
    fds.initialize();
    fds.dt = 1.0 / kSampleRate;
    fds.sr = kSampleRate;
    fds.fn.assign(1, kStartHz);
    fds.fend = kEndHz;
    int saved = bench::silence_stdout();
    fds.frequency();
    bench::restore_stdout(saved);
    fds.Q = kQ;
    fds.damp.clear();
    for (double q : kQ) fds.damp.push_back(1.0 / (2.0 * q));
    fds.bexp = kB;
}

// 1, 2, 4, 8, 16 up to the processors, and the processors themselves.
std::vector<int> thread_counts() {
    const int processors = available_processors();
    std::vector<int> counts;
    for (int t : {1, 2, 4, 8, 16}) {
        if (t <= processors) counts.push_back(t);
    }
    if (counts.back() != processors) counts.push_back(processors);
    return counts;
}

void print_load(const char* when) {
    double load[3] = {0.0, 0.0, 0.0};
    if (getloadavg(load, 3) == 3) {
        std::printf("load average %s: %.2f %.2f %.2f (%d processors)\n", when, load[0], load[1],
                    load[2], available_processors());
    }
}

// The largest CPU time a thread spent between two snapshots.
double busiest_thread(const std::map<int, double>& before, const std::map<int, double>& after) {
    double busiest = 0.0;
    for (const auto& thread : after) {
        auto was = before.find(thread.first);
        busiest = std::max(busiest, thread.second - (was == before.end() ? 0.0 : was->second));
    }
    return busiest;
}

struct Row {
    int threads = 1;
    double seconds = 0.0;   // wall
    double cpu = 0.0;       // CPU of every thread of the process
    double busiest = 0.0;   // CPU of the busiest thread
    bool identical = true;
};

void print_table(const char* title, const std::vector<Row>& rows) {
    // CPU / one thread's CPU above 1 is work the threads add (evaluations
    // thrown away, waiting that spins, contention for memory); wall above
    // CPU / threads is time a thread spent without a processor or idle.
    std::printf("%s\n  threads   wall s   speed-up  efficiency    CPU s  CPU/CPU(1)  busiest thread s  result\n",
                title);
    for (const Row& r : rows) {
        const double speed_up = rows.front().seconds / r.seconds;
        std::printf("  %7d %8.3f %10.2f %11.2f %8.2f %11.2f %17.3f  %s\n", r.threads, r.seconds,
                    speed_up, speed_up / r.threads, r.cpu, r.cpu / rows.front().cpu, r.busiest,
                    r.identical ? "identical" : "DIFFERS");
    }
    std::fflush(stdout);
}

template <typename T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

void input_stage_table(std::size_t n, int repeats) {
    static FDS fds;
    set_up(fds);
    std::vector<float> force;
    fill_white_noise(force, n);
    std::vector<double> want_damage, want_peak;
    std::vector<Row> rows;
    for (int threads : thread_counts()) {
        configure_thread_pool(threads);
        Row row;
        row.threads = threads;
        row.seconds = 1e30;
        std::vector<double> damage, peak;
        for (int r = 0; r < repeats; ++r) {
            const std::map<int, double> before = bench::thread_cpu_seconds();
            const double wall0 = bench::wall_seconds();
            const double cpu0 = bench::cpu_seconds();
            fds.history_damage(force.data(), force.size(), fds.dt, damage, peak);
            const double wall = bench::wall_seconds() - wall0;
            const double cpu = bench::cpu_seconds() - cpu0;
            const std::map<int, double> after = bench::thread_cpu_seconds();
            if (wall < row.seconds) {
                row.seconds = wall;
                row.cpu = cpu;
                row.busiest = busiest_thread(before, after);
            }
        }
        if (threads == 1) {
            want_damage = damage;
            want_peak = peak;
        }
        row.identical = same_bytes(damage, want_damage) && same_bytes(peak, want_peak);
        rows.push_back(row);
    }
    char title[160];
    std::snprintf(title, sizeof title, "input stage, %zu samples x %zu fn x %zu Q, b 4 and 6.4 (best of %d)",
                  n, fds.fn.size(), kQ.size(), repeats);
    print_table(title, rows);
}

// Groups taken in ascending order by whichever of `threads` threads is free
// first, as the pool hands them out; the time until the last one ends.
double makespan(const std::vector<double>& group_seconds, int threads) {
    std::vector<double> free_at(static_cast<std::size_t>(threads), 0.0);
    for (double t : group_seconds) *std::min_element(free_at.begin(), free_at.end()) += t;
    return *std::max_element(free_at.begin(), free_at.end());
}

// What the split gives on free processors, from one thread's CPU time per
// group of 32 lanes, each lane a 32nd of it (lanes of a group cost about
// the same): the groups of the width the stage takes on T threads, handed
// out in order to T threads.  Leaves out what threads share (memory, caches)
// and the dearer filter of 4-lane groups.
void input_stage_model(std::size_t n) {
    static FDS fds;
    set_up(fds);
    std::vector<float> force;
    fill_white_noise(force, n);
    configure_thread_pool(1);
    const std::size_t lanes = fds.damp.size() * fds.fn.size();
    std::vector<double> lane_seconds(lanes, 0.0);
    double group_start = bench::cpu_seconds();
    std::size_t group_first = 0;
    const std::size_t width = FDS::lane_group_width(lanes, 1);
    auto lane_done = [&](std::size_t lane) {
        if ((lane + 1) % width != 0 && lane + 1 != lanes) return;
        const double now = bench::cpu_seconds();
        for (std::size_t j = group_first; j <= lane; ++j) {
            lane_seconds[j] = (now - group_start) / static_cast<double>(lane + 1 - group_first);
        }
        group_start = now;
        group_first = lane + 1;
    };
    std::vector<double> damage(static_cast<std::size_t>(kMaxCases) * kMaxCases * fds.fn.size()), peak(lanes);
    fds.run_input_stage(force.data(), force.size(), fds.dt, 0, static_cast<int>(fds.damp.size()), damage,
                        peak, lane_done);
    double total = 0.0;
    for (double t : lane_seconds) total += t;
    std::printf("input stage modelled from one thread's time per group (%zu samples, free processors):\n"
                "  threads  lanes/group  groups  speed-up  efficiency\n", n);
    for (int threads : {1, 2, 4, 8, 16, 32}) {
        const std::size_t w = FDS::lane_group_width(lanes, threads);
        std::vector<double> groups;
        for (std::size_t first = 0; first < lanes; first += w) {
            double sum = 0.0;
            for (std::size_t j = first; j < std::min(lanes, first + w); ++j) sum += lane_seconds[j];
            groups.push_back(sum);
        }
        const double speed_up = total / makespan(groups, threads);
        std::printf("  %7d %12zu %7zu %9.2f %11.2f\n", threads, w, groups.size(), speed_up,
                    speed_up / threads);
    }
    std::fflush(stdout);
}

// Wall, process CPU and thread CPU times at the first progress report of
// each phase (a boundary), and at the end of the run.
struct Boundary {
    double wall = 0.0;
    double cpu = 0.0;
    std::map<int, double> threads;
    void take() {
        threads = bench::thread_cpu_seconds();
        wall = bench::wall_seconds();
        cpu = bench::cpu_seconds();
    }
};

class PhaseClock : public forcepsd::Observer {
public:
    bool wants(forcepsd::Report) const override { return false; }
    void progress(forcepsd::Phase phase, long long, long long, double) override {
        const int p = static_cast<int>(phase);
        if (!seen[p]) {
            seen[p] = true;
            start[p].take();
        }
    }
    bool seen[4] = {false, false, false, false};
    Boundary start[4];
};

struct RunFigures {
    Row trials;
    Row refinement;
    forcepsd::Result result;
};

Row between(int threads, const Boundary& from, const Boundary& to) {
    Row row;
    row.threads = threads;
    row.seconds = to.wall - from.wall;
    row.cpu = to.cpu - from.cpu;
    row.busiest = busiest_thread(from.threads, to.threads);
    return row;
}

RunFigures timed_run(const forcepsd::Input& input, int threads, const std::string& folder) {
    forcepsd::Settings settings;
    settings.fmin = kStartHz;
    settings.fmax = kEndHz;
    settings.q = kQ;
    settings.b = kB;
    settings.duration = 3600.0;
    settings.trials = 1000;
#ifdef FORCEPSD_WITH_REFINE
    settings.refine = forcepsd::kDefaultRefineEvaluations;
#endif
    settings.threads = threads;
    settings.output_dir = folder;
    PhaseClock clock;
    RunFigures figures;
    figures.result = forcepsd::derive(settings, input, clock);
    Boundary end;
    end.take();
    const Boundary& trials = clock.start[static_cast<int>(forcepsd::Phase::trials)];
    const Boundary& refinement = clock.seen[static_cast<int>(forcepsd::Phase::refinement)]
                                     ? clock.start[static_cast<int>(forcepsd::Phase::refinement)]
                                     : end;
    figures.trials = between(threads, trials, refinement);
    figures.refinement = between(threads, refinement, end);
    return figures;
}

bool same_result(const forcepsd::Result& a, const forcepsd::Result& b) {
    return a.record == b.record && a.force_rms == b.force_rms && a.trials_done == b.trials_done &&
           a.refine_evaluations == b.refine_evaluations && same_bytes(a.breakpoint_freq, b.breakpoint_freq) &&
           same_bytes(a.breakpoint_psd, b.breakpoint_psd);
}

void search_tables() {
    std::vector<float> samples;
    fill_white_noise(samples, 2000000);
    forcepsd::Input input;
    input.name = "white noise";
    input.force.assign(samples.begin(), samples.end());
    input.time.resize(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) input.time[i] = static_cast<double>(i) / kSampleRate;
    char pattern[] = "/tmp/bench_scaling_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::printf("no temporary folder\n");
        return;
    }
    std::vector<Row> trial_rows, refine_rows;
    forcepsd::Result want;
    for (int threads : thread_counts()) {
        RunFigures f = timed_run(input, threads, pattern);
        if (threads == 1) want = f.result;
        const bool identical = same_result(f.result, want);
        f.trials.identical = identical;
        f.refinement.identical = identical;
        trial_rows.push_back(f.trials);
        refine_rows.push_back(f.refinement);
    }
    std::string remove = std::string("rm -rf '") + pattern + "'";
    if (std::system(remove.c_str()) != 0) std::printf("could not remove %s\n", pattern);
    print_table("trials, 1,000 of a run of the 2 M history (6 breakpoints, 3,600 s)", trial_rows);
#ifdef FORCEPSD_WITH_REFINE
    print_table("refinement, the default 7,000 evaluations of the same run", refine_rows);
#else
    std::printf("refinement: not built (no Eigen)\n");
#endif
}

}  // namespace

int main(int argc, char* argv[]) {
    bool long_case = false;
    std::string only;
    for (int a = 1; a < argc; ++a) {
        if (std::strcmp(argv[a], "--long") == 0) long_case = true;
        if (std::strcmp(argv[a], "--only") == 0 && a + 1 < argc) only = argv[++a];
    }
    print_load("at the start");
    if (only.empty() || only == "input") {
        input_stage_model(2000000);
        input_stage_table(2000000, 3);
        if (long_case) input_stage_table(40000000, 1);
    }
    if (only.empty() || only == "search") search_tables();
    print_load("at the end");
    return 0;
}
