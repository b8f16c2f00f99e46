// Tests of the input stage: the vector filter against its scalar reference,
// the streaming rainflow counter against the literal count, and the whole
// stage (history_damage, the run's cases) against the literal filter and
// count, for every vector path and thread count.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fds.h"
#include "filter_kernel.h"
#include "golden.h"
#include "power_kernel.h"
#include "rainflow_counter.h"
#include "rainflow_oracle.h"
#include "thread_pool.h"

namespace {

using rainflow_oracle::Entry;

std::vector<InstructionSet> available_paths() {
    std::vector<InstructionSet> paths = {InstructionSet::portable};
    if (widest_instruction_set() != InstructionSet::portable) paths.push_back(InstructionSet::avx2);
    if (widest_instruction_set() == InstructionSet::avx512) paths.push_back(InstructionSet::avx512);
    return paths;
}

// Restores the process's filter path and pool size after a test.
class KeepsPathAndPool : public ::testing::Test {
protected:
    void SetUp() override { saved_path_ = instruction_set_in_use(); }
    void TearDown() override {
        set_instruction_set(saved_path_);
        configure_thread_pool(0);
    }
    InstructionSet saved_path_ = InstructionSet::portable;
};

// Noise with a quiet start (the output stays at exactly 0: a run of equal
// reversals), a plateau, and a burst far above the rest.
std::vector<float> test_force(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> dist(0.0, 10.0);
    std::vector<float> f(n);
    for (float& v : f) v = static_cast<float>(dist(gen));
    std::fill(f.begin(), f.begin() + std::min(n, 70), 0.0f);
    if (n > 300) std::fill(f.begin() + 200, f.begin() + 260, 3.0f);
    if (n > 1000) f[900] = 500.0f;
    return f;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The filter of one lane written out by hand, every output kept.
std::vector<double> filter_by_hand(const double c[5], const std::vector<float>& force) {
    std::vector<double> out;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (float f : force) {
        double y = f;
        double x = c[0] * x1 + c[1] * x2 + c[2] * y + c[3] * y1 + c[4] * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out.push_back(x);
    }
    return out;
}

// ---- Filter kernel -------------------------------------------------------------

// Lanes with real coefficients (grid points and dampings spread over the
// range the program uses, sample rate 10 kHz) and a few unused lanes.
void fill_lanes(FilterLanes& lanes, std::vector<std::vector<double>>& coefficients) {
    auto fds = std::make_unique<FDS>();
    fds->initialize();
    fds->dt = 1e-4;
    clear_filter_lanes(lanes);
    coefficients.assign(kLanesPerGroup, std::vector<double>(5, 0.0));
    for (int j = 0; j < kLanesPerGroup - 3; ++j) {
        fds->transmitted_force_coefficients(5.0 * std::pow(1.25, j), j % 3 == 0 ? 0.05 : 0.3 / (j + 1));
        coefficients[j] = {fds->a1, fds->a2, fds->b0, fds->b1, fds->b2};
        set_filter_lane(lanes, j, coefficients[j].data());
    }
}

// Runs a filter block function over force in blocks of the given sizes (in
// turn), returning every row's values and the reversal bits per row.
struct KernelRun {
    std::vector<float> value;          // [row][lane]
    std::vector<unsigned char> turn;   // [row][lane]
    FilterLanes end;
};

KernelRun run_kernel(FilterBlockFunction filter, const std::vector<float>& force,
                     const std::vector<std::size_t>& block_sizes, int width = kLanesPerGroup) {
    KernelRun run;
    std::vector<std::vector<double>> coefficients;
    fill_lanes(run.end, coefficients);
    run.end.width = width;
    std::vector<float> value(kMaxBlockSamples * kLanesPerGroup);
    std::uint64_t bits[kLanesPerGroup];
    std::size_t start = 0;
    for (std::size_t b = 0; start < force.size(); ++b) {
        std::size_t rows = std::min(block_sizes[b % block_sizes.size()], force.size() - start);
        double y1 = start >= 1 ? force[start - 1] : 0.0;
        double y2 = start >= 2 ? force[start - 2] : 0.0;
        filter(run.end, force.data() + start, rows, y1, y2, value.data(), bits);
        run.value.insert(run.value.end(), value.begin(), value.begin() + rows * kLanesPerGroup);
        for (std::size_t r = 0; r < rows; ++r) {
            for (int j = 0; j < kLanesPerGroup; ++j) run.turn.push_back((bits[j] >> r) & 1);
        }
        start += rows;
    }
    return run;
}

// The reference does what its contract says: row i holds (float) x[i-1] and
// marks it by the reversal rule; the state ends at the last two outputs; peak
// is the largest |x|.
TEST(FilterKernel, ReferenceIsTheLiteralFilterOfEachLane) {
    std::vector<float> force = test_force(3000, 5);
    KernelRun run = run_kernel(filter_block_reference, force, {64, 1, 37, 2});
    FilterLanes lanes;
    std::vector<std::vector<double>> coefficients;
    fill_lanes(lanes, coefficients);
    for (int j = 0; j < kLanesPerGroup; ++j) {
        std::vector<double> x = filter_by_hand(coefficients[j].data(), force);
        double peak = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            double before = i >= 1 ? x[i - 1] : 0.0;
            double two_before = i >= 2 ? x[i - 2] : 0.0;
            ASSERT_EQ(run.value[i * kLanesPerGroup + j], static_cast<float>(before)) << j << " " << i;
            bool turn = (before - two_before) * (x[i] - before) <= 0.0;
            ASSERT_EQ(run.turn[i * kLanesPerGroup + j], turn ? 1 : 0) << j << " " << i;
            peak = std::max(peak, std::fabs(x[i]));
        }
        EXPECT_TRUE(same_bits(run.end.x1[j], x.back())) << j;
        EXPECT_TRUE(same_bits(run.end.x2[j], x[x.size() - 2])) << j;
        EXPECT_TRUE(same_bits(run.end.peak[j], peak)) << j;
        if (j < kLanesPerGroup - 3) {
            EXPECT_GT(peak, 0.0) << j;
        }
    }
}

// Every vector path the processor has gives the reference's bits: values,
// reversal bits and the state, over blocks of every size.
TEST(FilterKernel, EveryPathMatchesTheReferenceBitForBit) {
    std::vector<float> force = test_force(5000, 9);
    const std::vector<std::size_t> blocks = {kMaxBlockSamples, 1, 63, 2, 17};
    KernelRun want = run_kernel(filter_block_reference, force, blocks);
    for (InstructionSet path : available_paths()) {
        KernelRun got = run_kernel(filter_block_function(path), force, blocks);
        const char* name = instruction_set_name(path);
        ASSERT_EQ(got.value.size(), want.value.size()) << name;
        EXPECT_EQ(std::memcmp(got.value.data(), want.value.data(), want.value.size() * sizeof(float)), 0)
            << name;
        EXPECT_EQ(got.turn, want.turn) << name;
        for (int j = 0; j < kLanesPerGroup; ++j) {
            EXPECT_TRUE(same_bits(got.end.x1[j], want.end.x1[j])) << name << " lane " << j;
            EXPECT_TRUE(same_bits(got.end.x2[j], want.end.x2[j])) << name << " lane " << j;
            EXPECT_TRUE(same_bits(got.end.peak[j], want.end.peak[j])) << name << " lane " << j;
        }
    }
}

// A narrow group (the input stage's groups when the pool has many threads)
// filters its lanes exactly as a full one, with passes of 4, 2 and 1 vectors,
// and leaves the lanes past its width (rounded up to 8, the widest vector)
// at rest.
TEST(FilterKernel, NarrowGroupsFilterTheirLanesAsAFullGroup) {
    std::vector<float> force = test_force(3000, 4);
    const std::vector<std::size_t> blocks = {kMaxBlockSamples, 5};
    KernelRun want = run_kernel(filter_block_reference, force, blocks);
    for (InstructionSet path : available_paths()) {
        for (int width : {1, 3, 4, 8, 12, 20, 24, 31}) {
            KernelRun got = run_kernel(filter_block_function(path), force, blocks, width);
            const std::string where = std::string(instruction_set_name(path)) + " width " +
                                      std::to_string(width);
            const std::size_t rows = force.size();
            ASSERT_EQ(got.value.size(), want.value.size()) << where;
            for (int j = 0; j < width; ++j) {
                for (std::size_t r = 0; r < rows; ++r) {
                    const std::size_t at = r * kLanesPerGroup + j;
                    ASSERT_EQ(std::memcmp(&got.value[at], &want.value[at], sizeof(float)), 0)
                        << where << " lane " << j << " row " << r;
                    ASSERT_EQ(got.turn[at], want.turn[at]) << where << " lane " << j << " row " << r;
                }
                EXPECT_TRUE(same_bits(got.end.x1[j], want.end.x1[j])) << where << " lane " << j;
                EXPECT_TRUE(same_bits(got.end.x2[j], want.end.x2[j])) << where << " lane " << j;
                EXPECT_TRUE(same_bits(got.end.peak[j], want.end.peak[j])) << where << " lane " << j;
            }
            for (int j = (width + 7) / 8 * 8; j < kLanesPerGroup - 3; ++j) {
                EXPECT_EQ(got.end.x1[j], 0.0) << where << " lane " << j;
                EXPECT_EQ(got.end.peak[j], 0.0) << where << " lane " << j;
            }
        }
    }
}

// ---- Streaming rainflow counter --------------------------------------------------

std::vector<Entry> feed_in_chunks(RainflowCounter& counter, const std::vector<float>& r,
                                  std::mt19937& gen) {
    std::vector<Entry> entries;
    std::size_t next = 0;
    while (next < r.size()) {
        std::size_t chunk = std::min<std::size_t>(gen() % 9, r.size() - next);  // 0 included
        std::size_t k = rainflow_feed(counter, r.data() + next, chunk);
        for (std::size_t e = 0; e < k; ++e) entries.push_back({counter.range[e], counter.count[e]});
        next += chunk;
    }
    std::size_t k = rainflow_finalize(counter);
    for (std::size_t e = 0; e < k; ++e) entries.push_back({counter.range[e], counter.count[e]});
    return entries;
}

// Reversal lists that hit the rule's corners (runs of equal values, values
// equal only as floats, +0 and -0, long runs in one direction), fed in chunks
// of random length to one counter used again and again.
TEST(RainflowCounter, StreamingCountMatchesTheLiteralCount) {
    std::mt19937 gen(2024);
    const double levels[] = {-3, -1, -0.0, 0, 0, 1, 1.0000000001, 2, 2.5, 3};
    RainflowCounter counter;
    rainflow_init(counter);
    for (int trial = 0; trial < 4000; ++trial) {
        int n = 1 + static_cast<int>(gen() % 120);
        std::vector<double> y;
        for (int k = 0; k < n; ++k) {
            if (trial % 3 == 0) {
                y.push_back(levels[gen() % 10]);
            } else if (trial % 3 == 1) {
                y.push_back(std::round(std::normal_distribution<double>(0, 3)(gen)));
            } else {
                y.push_back(std::normal_distribution<double>(0, 1)(gen));
            }
        }
        // Reversal lists as the counter gets them, and also raw lists with
        // repeats in any position.
        std::vector<float> r = trial % 2 == 0 ? rainflow_oracle::literal_reversals(y)
                                              : std::vector<float>(y.begin(), y.end());
        std::vector<Entry> want = rainflow_oracle::literal_count(r);
        std::vector<Entry> got = feed_in_chunks(counter, r, gen);
        ASSERT_EQ(got.size(), want.size()) << "trial " << trial;
        for (std::size_t e = 0; e < want.size(); ++e) {
            ASSERT_EQ(got[e].range, want[e].range) << "trial " << trial << " entry " << e;
            ASSERT_EQ(got[e].count, want[e].count) << "trial " << trial << " entry " << e;
        }
        EXPECT_EQ(counter.size, 0u);
    }
}

// A run of equal reversals is one stack entry: a million of them, fed in
// blocks as the stage feeds them, keep the stack and its storage small, and a
// full cycle may still take points off the run one at a time.
TEST(RainflowCounter, RunOfEqualValuesKeepsTheStackSmall) {
    RainflowCounter counter;
    rainflow_init(counter);
    std::vector<float> zeros(64, 0.0f);
    for (int block = 0; block < 15625; ++block) {
        ASSERT_EQ(rainflow_feed(counter, zeros.data(), zeros.size()), 0u);
    }
    EXPECT_EQ(counter.size, 1u);
    EXPECT_EQ(counter.points, 1000000u);
    EXPECT_LE(counter.value.size(), 128u);

    // 0 0 0 0 0 2 -1 3: -1 closes the range 0 .. 2 as a full cycle with one of
    // the zeros, 3 closes 0 .. -1 with another; 0 0 0 3 stays as the residue.
    const float tail[] = {2.0f, -1.0f, 3.0f};
    std::vector<float> r(5, 0.0f);
    r.insert(r.end(), tail, tail + 3);
    std::vector<Entry> want = rainflow_oracle::literal_count(r);
    ASSERT_EQ(want.size(), 3u);
    EXPECT_EQ(want[0].range, 2.0);
    EXPECT_EQ(want[1].range, 1.0);
    EXPECT_EQ(want[2].range, 3.0);
    EXPECT_EQ(want[2].count, 0.5);
    std::mt19937 gen(1);
    rainflow_init(counter);
    std::vector<Entry> got = feed_in_chunks(counter, r, gen);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t e = 0; e < want.size(); ++e) {
        EXPECT_EQ(got[e].range, want[e].range) << e;
        EXPECT_EQ(got[e].count, want[e].count) << e;
    }
}

// ---- The whole stage ---------------------------------------------------------------

// 20 grid points (30 Hz to 800 Hz, 10 kHz sampling) and 2 damping cases: 40
// lanes, a full group and a partial one.
std::unique_ptr<FDS> stage_fds() {
    auto fds = std::make_unique<FDS>();
    fds->initialize();
    fds->dt = 1e-4;
    fds->sr = 1e4;
    fds->fn.clear();
    for (int k = 0; k < 20; ++k) fds->fn.push_back(30.0 * std::pow(2.0, k / 4.0));
    fds->size_damage_tables();
    fds->Q = {10, 3};
    fds->damp = {0.05, 1.0 / 6.0};
    fds->bexp = {3, 6.4};
    return fds;
}

// ---- Powers ------------------------------------------------------------------------

// Amplitudes over the whole double range: random magnitudes, both sides of the
// mantissa of sqrt(2), powers of 2, 1, subnormals, the largest double, inf.
std::vector<double> test_amplitudes() {
    std::mt19937_64 gen(77);
    std::vector<double> a;
    for (int i = 0; i < 20000; ++i) a.push_back(std::exp(std::uniform_real_distribution<double>(-60, 60)(gen)));
    for (int i = 0; i < 200; ++i) a.push_back(std::exp(std::uniform_real_distribution<double>(-700, 700)(gen)));
    const double sqrt2 = std::sqrt(2.0);
    for (double scale : {1.0, 0.5, 1024.0, 1e-3}) {
        a.push_back(scale * sqrt2);
        a.push_back(scale * std::nextafter(sqrt2, 0.0));
        a.push_back(scale * std::nextafter(sqrt2, 4.0));
    }
    for (int e = -20; e <= 20; ++e) a.push_back(std::ldexp(1.0, e));
    a.push_back(1.0);
    a.push_back(std::numeric_limits<double>::denorm_min());
    a.push_back(1e-310);
    a.push_back(std::numeric_limits<double>::max());
    a.push_back(std::numeric_limits<double>::infinity());
    return a;
}

// Every path gives the portable path's bits, and all of them stay within a
// few units of 1e-16 of std::pow; out of the formula's range they are std::pow.
TEST(PowerKernel, EveryPathGivesTheSameCloseApproximationOfPow) {
    const std::vector<double> a = test_amplitudes();
    double worst = 0.0;
    for (double b : {0.0, 1e-7, 0.75, 1.0, 3.0, 4.0, 6.4, 8.0, 10.0, 12.5, -2.0, 3000.0}) {
        std::vector<double> want(a.size());
        power_block_function(InstructionSet::portable)(a.data(), a.size(), b, want.data());
        for (std::size_t i = 0; i < a.size(); ++i) {
            double exact = std::pow(a[i], b);
            if (exact == 0.0 || std::isinf(exact)) {
                EXPECT_EQ(want[i], exact) << a[i] << " ^ " << b;
                continue;
            }
            double relative = std::fabs(want[i] - exact) / exact;
            worst = std::max(worst, relative);
            EXPECT_LE(relative, 1e-14) << a[i] << " ^ " << b;
        }
        for (InstructionSet path : available_paths()) {
            std::vector<double> got(a.size());
            power_block_function(path)(a.data(), a.size(), b, got.data());
            EXPECT_EQ(std::memcmp(got.data(), want.data(), a.size() * sizeof(double)), 0)
                << instruction_set_name(path) << " b " << b;
        }
    }
    std::printf("largest relative difference from std::pow: %.3g\n", worst);
}

// The damage sums of a real count (every lane of a small stage, several
// exponents) stay within 1e-13 relative of the serial std::pow sums, and the
// table the stage fills is the float rounding of the same sums.
TEST_F(KeepsPathAndPool, DamageSumsStayWithin1e13OfTheSerialPowSums) {
    auto fds = stage_fds();
    fds->bexp = {0.75, 3, 4, 6.4, 10};
    std::vector<float> force = test_force(40000, 21);
    std::vector<double> table, peak;
    fds->history_damage(force.data(), force.size(), fds->dt, table, peak);
    double worst = 0.0;
    for (int i = 0; i < 2; ++i) {
        for (int k = 0; k < static_cast<int>(fds->fn.size()); ++k) {
            fds->transmitted_force_coefficients(fds->fn[k], fds->damp[i]);
            const double c[5] = {fds->a1, fds->a2, fds->b0, fds->b1, fds->b2};
            std::vector<Entry> entries = rainflow_oracle::literal_rainflow(filter_by_hand(c, force));
            std::vector<double> amplitude, count;
            for (const Entry& e : entries) {
                amplitude.push_back(e.range / 2);
                count.push_back(e.count);
            }
            std::vector<double> sums(fds->bexp.size(), 0.0), power(entries.size());
            add_entry_damage(amplitude.data(), count.data(), nullptr, entries.size(),
                             fds->bexp.data(), fds->bexp.size(), power.data(), sums.data());
            for (std::size_t m = 0; m < fds->bexp.size(); ++m) {
                double serial = 0.0;
                for (const Entry& e : entries) serial += std::pow(e.range / 2, fds->bexp[m]) * e.count;
                ASSERT_GT(serial, 0.0);
                double relative = std::fabs(sums[m] - serial) / serial;
                worst = std::max(worst, relative);
                EXPECT_LE(relative, 1e-13) << "case " << i << " point " << k << " b " << fds->bexp[m];
                if (m < static_cast<std::size_t>(kMaxCases)) {
                    EXPECT_EQ(table[fds->cell(i, static_cast<int>(m), k)],
                              static_cast<double>(static_cast<float>(sums[m])));
                }
            }
        }
    }
    std::printf("largest relative difference of a damage sum: %.3g\n", worst);
}

// history_damage against the filter written out and the literal count, for
// histories from empty to long enough for many blocks.
TEST_F(KeepsPathAndPool, HistoryDamageIsTheLiteralCountOfEveryLane) {
    auto fds = stage_fds();
    configure_thread_pool(2);
    for (int n : {0, 1, 2, 3, 64, 65, 4000}) {
        std::vector<float> force = test_force(n, 17 + n);
        std::vector<double> damage = {1.0}, peak;
        fds->history_damage(force.data(), force.size(), fds->dt, damage, peak);
        ASSERT_EQ(damage.size(), static_cast<std::size_t>(kMaxCases) * kMaxCases * fds->fn.size());
        ASSERT_EQ(peak.size(), 2 * fds->fn.size());
        for (int i = 0; i < 2; ++i) {
            for (int k = 0; k < static_cast<int>(fds->fn.size()); ++k) {
                fds->transmitted_force_coefficients(fds->fn[k], fds->damp[i]);
                const double c[5] = {fds->a1, fds->a2, fds->b0, fds->b1, fds->b2};
                std::vector<double> x = filter_by_hand(c, force);
                std::vector<float> row(2, 0.0f);
                double largest = 0.0;
                if (n > 0) row = rainflow_oracle::literal_damage_row(rainflow_oracle::literal_rainflow(x), fds->bexp);
                for (double v : x) largest = std::max(largest, std::fabs(v));
                const std::string where = "n " + std::to_string(n) + " case " + std::to_string(i) +
                                          " point " + std::to_string(k);
                EXPECT_EQ(damage[fds->cell(i, 0, k)], static_cast<double>(row[0])) << where;
                EXPECT_EQ(damage[fds->cell(i, 1, k)], static_cast<double>(row[1])) << where;
                EXPECT_EQ(peak[i * fds->fn.size() + k], largest) << where;
                if (n > 1000) {  // past the quiet start
                    EXPECT_GT(damage[fds->cell(i, 1, k)], 0.0) << where;
                }
            }
        }
        // Cells of other cases and exponents stay 0.
        EXPECT_EQ(damage[fds->cell(2, 0, 0)], 0.0);
        EXPECT_EQ(damage[fds->cell(0, 2, 0)], 0.0);
    }
}

// Same tables, bit for bit, for 1, 2, 3, 8 and 16 threads and every vector
// path; the pool's size sets the groups' width (32 lanes on one thread, 8 on
// two and three, 4 from eight on), the last group of each partial.
TEST_F(KeepsPathAndPool, TablesDoNotDependOnThreadsOrVectorPath) {
    auto fds = stage_fds();
    fds->fn.resize(113);  // 226 lanes
    for (int k = 20; k < 113; ++k) fds->fn[k] = 30.0 * std::pow(2.0, k / 16.0) / 1.7;
    for (int threads : {1, 2, 3, 8, 16}) {
        const std::size_t want = threads == 1 ? 32 : threads < 8 ? 8 : 4;
        EXPECT_EQ(FDS::lane_group_width(226, threads), want) << threads << " threads";
    }
    fds->bexp = {0.75, 4, 8};
    std::vector<float> force = test_force(20000, 3);

    set_instruction_set(InstructionSet::portable);
    configure_thread_pool(1);
    std::vector<double> want_damage, want_peak;
    fds->history_damage(force.data(), force.size(), fds->dt, want_damage, want_peak);
    for (InstructionSet path : available_paths()) {
        for (int threads : {1, 2, 3, 8, 16}) {
            set_instruction_set(path);
            configure_thread_pool(threads);
            std::vector<double> damage, peak;
            fds->history_damage(force.data(), force.size(), fds->dt, damage, peak);
            const std::string where = std::string(instruction_set_name(path)) + ", " +
                                      std::to_string(threads) + " threads";
            ASSERT_EQ(damage.size(), want_damage.size()) << where;
            EXPECT_EQ(std::memcmp(damage.data(), want_damage.data(), damage.size() * sizeof(double)), 0)
                << where;
            ASSERT_EQ(peak.size(), want_peak.size()) << where;
            EXPECT_EQ(std::memcmp(peak.data(), want_peak.data(), peak.size() * sizeof(double)), 0)
                << where;
        }
    }
}

// The run's stage on two threads: the console shows each case's dots, then
// that case's file errors, then the next case, exactly as one case after the
// other would; the tables match history_damage.
TEST_F(KeepsPathAndPool, RunShowsEachCaseInOrderWhileThreadsWork) {
    char pattern[] = "/tmp/input_stage_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(pattern), 0);
    ASSERT_EQ(mkdir("input_damage_Q10_b6p4.txt", 0755), 0);  // case 0 cannot write one file

    auto fds = stage_fds();
    fds->force = test_force(3000, 8);
    fds->num_points = 3000;
    fds->progress_mode = 1;
    configure_thread_pool(2);
    testing::internal::CaptureStdout();
    fds->input_damage_spectrum();
    std::string out = testing::internal::GetCapturedStdout();

    const std::string dots(fds->fn.size(), '.');
    EXPECT_EQ(out, "\n\n calculating" + dots +
                       "\n Error: cannot create the input damage file input_damage_Q10_b6p4.txt \n" +
                       "\n\n calculating" + dots);
    EXPECT_EQ(fds->iq, 2);
    EXPECT_EQ(fds->nfiles, 4);
    EXPECT_STREQ(fds->input_damage_names[3], "input_damage_Q3_b6p4.txt");

    std::vector<double> damage, peak;
    fds->history_damage(fds->force.data(), fds->force.size(), fds->dt, damage, peak);
    EXPECT_EQ(fds->input_damage, damage);
    EXPECT_EQ(fds->peak_response, peak);

    ASSERT_EQ(chdir(cwd), 0);
    std::string cmd = std::string("rm -rf '") + pattern + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

// Whole runs with other thread counts and the portable path reproduce the
// committed golden runs byte for byte.
struct GoldenVariant {
    const char* name;
    std::vector<std::string> args;
    const char* path;  // FORCEPSD_FILTER_PATH, or nullptr
};

TEST(InputStageGolden, ThreadCountsAndPortablePathGiveTheCommittedRuns) {
    const GoldenVariant variants[] = {
        {"example", {"--threads", "1"}, nullptr},
        {"three_by_three", {"--threads", "3"}, nullptr},
        {"three_by_three", {"--threads", "16"}, nullptr},
        {"slopes_phase2", {"--threads=2"}, "portable"},
    };
    for (const GoldenVariant& v : variants) {
        SCOPED_TRACE(v.name);
        if (v.path != nullptr) setenv("FORCEPSD_FILTER_PATH", v.path, 1);
        golden::expect_identical(v.name, v.args);
        unsetenv("FORCEPSD_FILTER_PATH");
    }
}

}  // namespace
