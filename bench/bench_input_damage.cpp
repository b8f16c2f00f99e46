// bench_input_damage - the input stage (filter, reversals, rainflow count,
// damage sums) against the bare serial filter pass it cannot avoid.
//
// White noise at 20,000 samples/s, grid 10 to 2,000 Hz (24 points per
// octave, 185 points), 3 Q (10, 25, 50).  Measured in one run:
//  - the whole stage (FDS::history_damage, 1 exponent) on every thread of the
//    pool, against the bare serial filter: the literal recurrence
//    x = a1 x1 + a2 x2 + b0 y + b1 y1 + b2 y2, one lane after the other, its
//    output stored into a reused buffer;
//  - one thread: ns per sample and point, and the split of that time into
//    the filter (kernel alone), the counter (stage without exponents minus
//    the filter) and the powers (stage with 1 or 3 exponents minus the stage
//    without);
//  - the CPU time of each lane group, and the speed-up and idle time that the
//    pool's order of groups gives on 2, 8 and 32 threads; the measured
//    scaling from 1 to 2 threads;
//  - peak memory of a process that only makes the history and runs the stage
//    (this program run again with --stage-memory N), against the force array.
// With --long, the 40 M case as well (about 160 MB of force); it times the
// bare filter on every 8th lane and scales it to all lanes.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"
#include "fds.h"
#include "filter_kernel.h"
#include "thread_pool.h"

namespace {

const double kSampleRate = 20000.0;
const double kStartHz = 10.0;
const double kEndHz = 2000.0;
const double kQ[3] = {10.0, 25.0, 50.0};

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

// Grid and cases of the benchmark in fds; num_exponents of 1 (6.4), 3 (4,
// 6.4, 8) or 0.
void set_up(FDS& fds, int num_exponents) {
    fds.initialize();
    fds.dt = 1.0 / kSampleRate;
    fds.sr = kSampleRate;
    fds.fn.assign(1, kStartHz);
    fds.fend = kEndHz;
    int saved = bench::silence_stdout();
    fds.frequency();
    bench::restore_stdout(saved);
    fds.Q.assign(kQ, kQ + 3);
    fds.damp.clear();
    for (double q : kQ) fds.damp.push_back(1.0 / (2.0 * q));
    const double three[3] = {4.0, 6.4, 8.0};
    if (num_exponents == 1) fds.bexp.assign(1, 6.4);
    if (num_exponents == 3) fds.bexp.assign(three, three + 3);
    if (num_exponents == 0) fds.bexp.clear();
}

// The bare serial filter on every `stride`-th lane; returns a checksum so
// that the work cannot be dropped.
double bare_filter_pass(FDS& fds, const std::vector<float>& force, std::size_t stride) {
    std::vector<double> out(4096);
    double checksum = 0.0;
    std::size_t lane = 0;
    for (double zeta : fds.damp) {
        for (double f : fds.fn) {
            if (lane++ % stride != 0) continue;
            fds.transmitted_force_coefficients(f, zeta);
            const double a1 = fds.a1, a2 = fds.a2, b0 = fds.b0, b1 = fds.b1, b2 = fds.b2;
            double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
            for (std::size_t i = 0; i < force.size(); ++i) {
                double y = force[i];
                double x = a1 * x1 + a2 * x2 + b0 * y + b1 * y1 + b2 * y2;
                x2 = x1;
                x1 = x;
                y2 = y1;
                y1 = y;
                out[i & 4095] = x;
            }
            checksum += out[0];
        }
    }
    return checksum;
}

// The vector filter kernel alone over every lane group, block by block.
double kernel_pass(FDS& fds, const std::vector<float>& force) {
    const std::size_t block = kMaxBlockSamples;
    std::vector<float> value(block * kLanesPerGroup);
    std::uint64_t reversal_bits[kLanesPerGroup];
    FilterBlockFunction filter = filter_block_function(instruction_set_in_use());
    const std::size_t lanes = fds.damp.size() * fds.fn.size();
    FilterLanes group;
    double checksum = 0.0;
    for (std::size_t first = 0; first < lanes; first += kLanesPerGroup) {
        clear_filter_lanes(group);
        for (std::size_t j = 0; j < kLanesPerGroup && first + j < lanes; ++j) {
            std::size_t lane = first + j;
            fds.transmitted_force_coefficients(fds.fn[lane % fds.fn.size()],
                                               fds.damp[lane / fds.fn.size()]);
            const double c[5] = {fds.a1, fds.a2, fds.b0, fds.b1, fds.b2};
            set_filter_lane(group, static_cast<int>(j), c);
        }
        for (std::size_t start = 0; start < force.size(); start += block) {
            std::size_t rows = std::min(block, force.size() - start);
            double y1 = start >= 1 ? force[start - 1] : 0.0;
            double y2 = start >= 2 ? force[start - 2] : 0.0;
            filter(group, force.data() + start, rows, y1, y2, value.data(), reversal_bits);
        }
        checksum += group.peak[0];
    }
    return checksum;
}

struct Timing {
    double cpu = 0.0;
    double wall = 0.0;
};

Timing time_stage(FDS& fds, const std::vector<float>& force, std::vector<double>& damage,
                  std::vector<double>& peak) {
    Timing t;
    double cpu0 = bench::cpu_seconds();
    double wall0 = bench::wall_seconds();
    fds.history_damage(force.data(), force.size(), fds.dt, damage, peak);
    t.cpu = bench::cpu_seconds() - cpu0;
    t.wall = bench::wall_seconds() - wall0;
    return t;
}

// Whole stage on `threads` threads against the bare serial filter.
void stage_against_filter(FDS& fds, const std::vector<float>& force, int threads,
                          std::size_t bare_stride) {
    const double lanes = static_cast<double>(fds.damp.size() * fds.fn.size());
    const double work = lanes * static_cast<double>(force.size());
    std::vector<double> damage, peak;
    configure_thread_pool(threads);
    std::map<int, double> before = bench::thread_cpu_seconds();
    Timing stage = time_stage(fds, force, damage, peak);
    std::map<int, double> after = bench::thread_cpu_seconds();
    double busiest = 0.0;
    for (const auto& thread : after) {
        double used = thread.second - (before.count(thread.first) ? before[thread.first] : 0.0);
        busiest = std::max(busiest, used);
    }

    double cpu0 = bench::cpu_seconds();
    double wall0 = bench::wall_seconds();
    double checksum = bare_filter_pass(fds, force, bare_stride);
    double bare_cpu = (bench::cpu_seconds() - cpu0) * static_cast<double>(bare_stride);
    double bare_wall = (bench::wall_seconds() - wall0) * static_cast<double>(bare_stride);

    std::printf("  %zu samples x %.0f lanes, %d threads, path %s\n", force.size(), lanes,
                thread_pool().size(), instruction_set_name(instruction_set_in_use()));
    std::printf("    whole stage        %8.2f s wall  %8.2f s CPU  %6.3f ns CPU per sample and point\n",
                stage.wall, stage.cpu, 1e9 * stage.cpu / work);
    std::printf("    bare serial filter %8.2f s wall  %8.2f s CPU  %6.3f ns per sample and point%s\n",
                bare_wall, bare_cpu, 1e9 * bare_cpu / work,
                bare_stride > 1 ? " (every 8th lane, scaled)" : "");
    std::printf("    ratio stage / bare filter: %.3f wall, %.3f CPU   (checksum %g, D %g)\n",
                stage.wall / bare_wall, stage.cpu / bare_cpu, checksum,
                damage[fds.cell(0, 0, 0)]);
    // On a shared machine the wall times hold other jobs' time too; the
    // busiest thread's own CPU time is what the stage takes on free processors.
    std::printf("    on free processors: busiest thread %.2f s CPU, ratio to the bare filter %.3f\n",
                busiest, busiest / bare_cpu);
}

// Groups of lanes taken in ascending order by whichever of `threads`
// threads is free first, as the pool hands them out; returns the time until
// the last one ends.
double makespan(const std::vector<double>& group_seconds, int threads) {
    std::vector<double> free_at(static_cast<std::size_t>(threads), 0.0);
    for (double t : group_seconds) {
        auto first_free = std::min_element(free_at.begin(), free_at.end());
        *first_free += t;
    }
    return *std::max_element(free_at.begin(), free_at.end());
}

// One-thread split, the groups' own times and what they give on more
// threads, and the measured 1 -> 2 thread scaling, on a shorter history.
void split_and_scaling(const std::vector<float>& force) {
    static FDS fds;
    std::vector<double> damage, peak;
    set_up(fds, 1);
    const double work = static_cast<double>(fds.damp.size() * fds.fn.size() * force.size());
    configure_thread_pool(1);

    double cpu0 = bench::cpu_seconds();
    double checksum = kernel_pass(fds, force);
    double filter_cpu = bench::cpu_seconds() - cpu0;

    set_up(fds, 0);
    Timing counted = time_stage(fds, force, damage, peak);
    set_up(fds, 3);
    Timing three = time_stage(fds, force, damage, peak);
    set_up(fds, 1);
    // With one thread each group reports its lanes as soon as it ends.
    std::vector<double> group_seconds;
    double group_start = bench::cpu_seconds();
    const std::size_t num_lanes = fds.damp.size() * fds.fn.size();
    auto lane_done = [&](std::size_t lane) {
        if (lane % kLanesPerGroup + 1 == kLanesPerGroup || lane + 1 == num_lanes) {
            double now = bench::cpu_seconds();
            group_seconds.push_back(now - group_start);
            group_start = now;
        }
    };
    double wall0 = bench::wall_seconds();
    cpu0 = bench::cpu_seconds();
    damage.assign(static_cast<std::size_t>(kMaxCases) * kMaxCases * fds.fn.size(), 0.0);
    peak.assign(num_lanes, 0.0);
    fds.run_input_stage(force.data(), force.size(), fds.dt, 0, static_cast<int>(fds.damp.size()),
                        damage, peak, lane_done);
    Timing one;
    one.cpu = bench::cpu_seconds() - cpu0;
    one.wall = bench::wall_seconds() - wall0;

    std::printf("  one thread, %zu samples x %.0f lanes (ns per sample and point, CPU)\n",
                force.size(), work / force.size());
    std::printf("    filter kernel alone           %6.3f\n", 1e9 * filter_cpu / work);
    std::printf("    stage, no exponent            %6.3f   (counter and reversals %6.3f)\n",
                1e9 * counted.cpu / work, 1e9 * (counted.cpu - filter_cpu) / work);
    std::printf("    stage, 1 exponent             %6.3f   (powers %6.3f)\n", 1e9 * one.cpu / work,
                1e9 * (one.cpu - counted.cpu) / work);
    std::printf("    stage, 3 exponents            %6.3f   (powers %6.3f)   checksum %g\n",
                1e9 * three.cpu / work, 1e9 * (three.cpu - counted.cpu) / work, checksum);

    double total = 0.0;
    for (double t : group_seconds) total += t;
    std::printf("  %zu groups of %d lanes, one thread's CPU time per group: the pool's order on T"
                " threads gives\n", group_seconds.size(), kLanesPerGroup);
    for (int threads : {2, 8, 32}) {
        double span = makespan(group_seconds, threads);
        std::printf("    T = %2d: speed-up %5.2f, idle %4.1f%% of T x time\n", threads, total / span,
                    100.0 * (threads * span - total) / (threads * span));
    }

    configure_thread_pool(2);
    std::map<int, double> before = bench::thread_cpu_seconds();
    Timing two = time_stage(fds, force, damage, peak);
    std::map<int, double> after = bench::thread_cpu_seconds();
    std::printf("  measured 1 -> 2 threads, 1 exponent: %.2f s -> %.2f s wall (speed-up %.2f),"
                " %.2f s -> %.2f s CPU\n",
                one.wall, two.wall, one.wall / two.wall, one.cpu, two.cpu);
    // The busiest thread bounds the time on two free processors.
    double busiest = 0.0, sum = 0.0;
    for (const auto& thread : after) {
        double used = thread.second - (before.count(thread.first) ? before[thread.first] : 0.0);
        busiest = std::max(busiest, used);
        sum += used;
    }
    std::printf("  the 2 threads' own CPU times: busiest %.2f s of %.2f s in all: speed-up %.2f"
                " over one thread and idle %.1f%% on two free processors\n",
                busiest, sum, one.cpu / busiest, 100.0 * (2.0 * busiest - sum) / (2.0 * busiest));
}

// Child mode: make n samples, run the stage once, print the peak resident
// size against the force array.
int stage_memory(std::size_t n) {
    static FDS fds;
    set_up(fds, 1);
    std::vector<float> force;
    fill_white_noise(force, n);
    std::vector<double> damage, peak;
    fds.history_damage(force.data(), force.size(), fds.dt, damage, peak);
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    double maxrss_mb = usage.ru_maxrss / 1024.0;
    double force_mb = n * sizeof(float) / (1024.0 * 1024.0);
    std::printf("  peak memory, %zu samples: %.1f MB resident, force array %.1f MB,"
                " beyond it %.1f MB\n",
                n, maxrss_mb, force_mb, maxrss_mb - force_mb);
    return 0;
}

void measure_memory(const char* self, std::size_t n) {
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        std::string count = std::to_string(n);
        execl("/proc/self/exe", self, "--stage-memory", count.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 3 && std::strcmp(argv[1], "--stage-memory") == 0) {
        return stage_memory(std::strtoull(argv[2], nullptr, 10));
    }
    // --long: the 40 M case too; --split: only the one-thread split and the
    // scaling, on 1 M samples.
    const bool long_case = argc == 2 && std::strcmp(argv[1], "--long") == 0;
    const bool split_only = argc == 2 && std::strcmp(argv[1], "--split") == 0;
    static FDS fds;
    set_up(fds, 1);
    std::printf("input stage: white noise at %g samples/s, %zu grid points (%g to %g Hz), 3 Q,"
                " %d processors\n",
                kSampleRate, fds.fn.size(), fds.fn.front(), fds.fn.back(), available_processors());

    std::vector<float> force;
    fill_white_noise(force, split_only ? 1000000 : 2000000);
    split_and_scaling(force);
    if (split_only) return 0;

    fill_white_noise(force, 8000000);
    stage_against_filter(fds, force, 0, 1);
    if (long_case) {
        fill_white_noise(force, 40000000);
        stage_against_filter(fds, force, 0, 8);
    }
    force.clear();
    force.shrink_to_fit();
    measure_memory(argv[0], 8000000);
    if (long_case) measure_memory(argv[0], 40000000);
    return 0;
}
