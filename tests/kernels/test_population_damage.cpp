// Bin-by-bin Dirlik population damage against the cycle-by-cycle inverse
// interpolation it replaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "filter_kernel.h"
#include "population_damage.h"

namespace {

const int kBins = 400;
const double kTolerance = 1e-10;

struct Population {
    std::vector<double> cum_n;
    std::vector<double> range_bin;
    long long total_cycles;
};

// Neumaier's compensated sum.
struct CompensatedSum {
    double sum = 0.0;
    double carry = 0.0;
    void add(double v) {
        const double t = sum + v;
        if (std::fabs(sum) >= std::fabs(v))
            carry += (sum - t) + v;
        else
            carry += (v - t) + sum;
        sum = t;
    }
    // Once a term is infinite the carry is inf - inf; the plain sum is right.
    double value() const { return std::isfinite(sum) ? sum + carry : sum; }
};

// The literal population: every cycle number 1..N-1 interpolated in turn with
// the moving search start, entries 0 and N left at range 0, amplitude = range
// / 2, damage = sum of amplitude^b.  Returns the compensated sums (the plain
// in-order sum of ten million terms carries its own rounding near 1e-10).
std::vector<double> literal_damage(const Population& p, const std::vector<double>& b) {
    const int nbins = static_cast<int>(p.cum_n.size());
    const long long n = p.total_cycles;
    std::vector<CompensatedSum> sums(b.size());
    auto add_cycle = [&](double range) {
        const double amplitude = range / 2.0;
        for (size_t e = 0; e < b.size(); ++e) sums[e].add(std::pow(amplitude, b[e]));
    };
    if (n < 0) return std::vector<double>(b.size(), 0.0);
    add_cycle(0.0);
    int start = 1;
    for (long long j = 1; j <= n - 1; ++j) {
        const double x = static_cast<double>(j);
        double range = 0.0;
        for (int k = start; k < nbins; ++k) {
            if (p.cum_n[k - 1] <= x && x <= p.cum_n[k]) {
                const double t = (x - p.cum_n[k - 1]) / (p.cum_n[k] - p.cum_n[k - 1]);
                range = p.range_bin[k - 1] * (1 - t) + p.range_bin[k] * t;
                start = std::max(k - 1, 1);
                break;
            }
        }
        add_cycle(range);
    }
    if (n >= 1) add_cycle(0.0);
    std::vector<double> out;
    for (const auto& s : sums) out.push_back(s.value());
    return out;
}

std::vector<double> fast_damage(const Population& p, const std::vector<double>& b) {
    std::vector<double> out(b.size(), -1.0);
    population_damage(p.cum_n.data(), p.range_bin.data(), static_cast<int>(p.cum_n.size()),
                      p.total_cycles, b.data(), static_cast<int>(b.size()), out.data());
    return out;
}

// NaN where the literal is NaN, the same infinity, else within kTolerance.
void expect_matches_literal(const Population& p, const std::vector<double>& b,
                            const char* what) {
    const std::vector<double> expected = literal_damage(p, b);
    const std::vector<double> got = fast_damage(p, b);
    for (size_t e = 0; e < b.size(); ++e) {
        SCOPED_TRACE(testing::Message() << what << ", b = " << b[e] << ", N = " << p.total_cycles);
        if (std::isnan(expected[e])) {
            EXPECT_TRUE(std::isnan(got[e])) << got[e];
        } else if (std::isinf(expected[e])) {
            EXPECT_EQ(got[e], expected[e]);
        } else {
            EXPECT_NEAR(got[e], expected[e], kTolerance * std::fabs(expected[e])) << "relative "
                << (got[e] - expected[e]) / expected[e];
        }
    }
}

struct Moments {
    double m0, m1, m2, m4;
};

// The cumulative counts exactly as the Dirlik evaluation builds them: 400
// bins of width 8 rms / 400, density sampled at Z = i / 100.
Population dirlik_population(const Moments& m, double duration) {
    const double rms = std::sqrt(m.m0);
    const double rate = std::sqrt(m.m4 / m.m2);
    const double xm = (m.m1 / m.m0) * std::sqrt(m.m2 / m.m4);
    const double gam = m.m2 / std::sqrt(m.m0 * m.m4);
    const double d1 = 2 * (xm - gam * gam) / (1 + gam * gam);
    const double r = (gam - xm - d1 * d1) / (1 - gam - d1 + d1 * d1);
    const double d2 = (1 - gam - d1 + d1 * d1) / (1 - r);
    const double d3 = 1 - d1 - d2;
    const double qd = 1.25 * (gam - d3 - d2 * r) / d1;
    const double ds = 8 * rms / kBins;
    Population p;
    double sum = 0.0;
    for (int i = 0; i < kBins; ++i) {
        const double s = i * ds;
        const double z = s / (2 * std::sqrt(m.m0));
        const double density = (d1 / qd * std::exp(-z / qd) +
                                d2 * z / (r * r) * std::exp(-z * z / (2 * r * r)) +
                                d3 * z * std::exp(-z * z / 2)) /
                               (2 * std::sqrt(m.m0));
        sum = rate * density * duration * ds + sum;
        p.range_bin.push_back(s);
        p.cum_n.push_back(sum);
    }
    p.total_cycles = static_cast<long long>(p.cum_n.back() + 0.5);
    return p;
}

// Moments of a random response spectrum: one to three resonance peaks of
// random frequency, damping and height over a flat floor, integrated on a
// logarithmic grid from 5 Hz to 5 kHz.
Moments random_response_moments(std::mt19937_64& gen) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int peaks = 1 + static_cast<int>(unit(gen) * 3);
    double fp[3], zeta[3], height[3];
    for (int i = 0; i < peaks; ++i) {
        fp[i] = 20.0 * std::pow(100.0, unit(gen));
        zeta[i] = 0.01 + 0.2 * unit(gen);
        height[i] = std::pow(10.0, 3 * unit(gen));
    }
    const double floor_level = std::pow(10.0, -2 * unit(gen));
    const double level = std::pow(10.0, 6 * unit(gen) - 3);
    Moments m{0, 0, 0, 0};
    const int points = 4000;
    double f_prev = 0, y_prev = 0;
    for (int i = 0; i < points; ++i) {
        const double f = 5.0 * std::pow(1000.0, i / double(points - 1));
        double y = floor_level;
        for (int j = 0; j < peaks; ++j) {
            const double rho = f / fp[j];
            y += height[j] / ((1 - rho * rho) * (1 - rho * rho) + 4 * zeta[j] * zeta[j] * rho * rho);
        }
        y *= level;
        if (i > 0) {
            const double df = f - f_prev;
            m.m0 += 0.5 * df * (y + y_prev);
            m.m1 += 0.5 * df * (f * y + f_prev * y_prev);
            m.m2 += 0.5 * df * (f * f * y + f_prev * f_prev * y_prev);
            m.m4 += 0.5 * df * (std::pow(f, 4) * y + std::pow(f_prev, 4) * y_prev);
        }
        f_prev = f;
        y_prev = y;
    }
    return m;
}

std::vector<double> all_exponents() {
    std::vector<double> b;
    for (int i = 1; i <= 20; ++i) b.push_back(i);
    b.push_back(2.5);
    b.push_back(6.4);
    b.push_back(13.7);
    return b;
}

// Population with range values i (force units) and the given counts.
Population hand_made(std::vector<double> cum_n, long long total_cycles) {
    Population p;
    p.cum_n = cum_n;
    for (size_t i = 0; i < cum_n.size(); ++i) p.range_bin.push_back(static_cast<double>(i));
    p.total_cycles = total_cycles;
    return p;
}

Population scaled(Population p, double factor) {
    for (double& c : p.cum_n) c *= factor;
    p.total_cycles = static_cast<long long>(p.cum_n.back() + 0.5);
    return p;
}

}  // namespace

TEST(PopulationDamage, MatchesLiteralOnRandomResponseSpectra) {
    std::mt19937_64 gen(20240611);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double expected_cycles[] = {0.1, 0.7, 3, 12, 60, 450, 3e3, 2.5e4, 2e5, 1.5e6, 1e7};
    const std::vector<double> every = all_exponents();
    const std::vector<double> some = {1, 2.5, 6.4, 11, 20};
    for (double target : expected_cycles) {
        const int spectra = target > 1e6 ? 1 : 3;
        for (int trial = 0; trial < spectra; ++trial) {
            const Moments m = random_response_moments(gen);
            const double rate = std::sqrt(m.m4 / m.m2);
            const double duration = target * (0.5 + unit(gen)) / rate;
            const Population p = dirlik_population(m, duration);
            expect_matches_literal(p, target > 3e5 ? some : every, "response spectrum");
            if (target <= 3e5) {
                // The same counts with unequally spaced range values.
                Population stretched = p;
                for (int i = 0; i < kBins; ++i)
                    stretched.range_bin[i] = p.range_bin[1] * std::pow(i, 1.05);
                expect_matches_literal(stretched, some, "unequal range steps");
            }
        }
    }
}

// The bins of a population are summed side by side in vector registers of
// the widths this processor offers; every width must give the same bits.
TEST(PopulationDamage, SameBitsOnEveryVectorPath) {
    std::mt19937_64 gen(77);
    const std::vector<double> b = {3, 4, 6.4, 9, 11};
    std::vector<Population> populations;
    for (double target : {40.0, 3e3, 2e5, 4e6}) {
        for (int trial = 0; trial < 3; ++trial) {
            const Moments m = random_response_moments(gen);
            populations.push_back(dirlik_population(m, target / std::sqrt(m.m4 / m.m2)));
        }
    }
    const InstructionSet saved = instruction_set_in_use();
    std::vector<std::vector<double>> first;
    for (InstructionSet path : {InstructionSet::portable, InstructionSet::avx2, InstructionSet::avx512}) {
        set_instruction_set(path);
        for (size_t i = 0; i < populations.size(); ++i) {
            const std::vector<double> damage = fast_damage(populations[i], b);
            if (path == InstructionSet::portable) {
                first.push_back(damage);
                continue;
            }
            for (size_t e = 0; e < b.size(); ++e)
                EXPECT_EQ(damage[e], first[i][e])
                    << instruction_set_name(path) << ", population " << i << ", b = " << b[e];
        }
    }
    set_instruction_set(saved);
}

// Calls that cycle through more exponents than are ever kept at once, in
// overlapping sets, on one population with range values i x dS.
TEST(PopulationDamage, MatchesLiteralWhateverTheOrderOfExponents) {
    std::mt19937_64 gen(3);
    const Moments m = random_response_moments(gen);
    const Population p = dirlik_population(m, 2e4 / std::sqrt(m.m4 / m.m2));
    const std::vector<std::vector<double>> calls = {
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
        {12, 11, 2.5, 13, 14, 15},
        {16, 17, 18, 19, 20, 1, 2, 3, 4},
        {6.4, 3, 6.4, 20, 1},
        {3, 4, 5, 6, 7, 8, 9, 10},
    };
    for (const auto& b : calls) expect_matches_literal(p, b, "exponent sequence");
}

// Spectral ratios drawn freely rather than from a spectrum: takes in Dirlik
// coefficient sets whose density turns negative, so that the cumulative
// counts fall over some bins.
TEST(PopulationDamage, MatchesLiteralOnFreeSpectralParameters) {
    std::mt19937_64 gen(77);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const std::vector<double> b = {1, 3, 6.4, 12, 20};
    int non_monotone = 0;
    for (int trial = 0; trial < 60; ++trial) {
        // gamma = m2 / sqrt(m0 m4), x_m = m1/m0 sqrt(m2/m4); m0 = m2 = 1.
        const double gam = 0.05 + 0.94 * unit(gen);
        const double xm = gam * gam + (1 - gam * gam) * unit(gen);
        const double m4 = 1.0 / (gam * gam);
        const Moments m{1.0, xm * std::sqrt(m4), 1.0, m4};
        const double rate = std::sqrt(m.m4 / m.m2);
        const double duration = std::pow(10.0, 5 * unit(gen)) / rate;
        const Population p = dirlik_population(m, duration);
        if (!std::isfinite(p.cum_n.back()) || p.cum_n.back() < 0 || p.cum_n.back() > 2e5) continue;
        for (int i = 1; i < kBins; ++i)
            if (p.cum_n[i] < p.cum_n[i - 1]) {
                ++non_monotone;
                break;
            }
        expect_matches_literal(p, b, "free parameters");
    }
    EXPECT_GT(non_monotone, 0) << "no falling cumulative count drawn";
}

TEST(PopulationDamage, MatchesLiteralOnPathologicalCounts) {
    const std::vector<double> b = {1, 2, 3, 6.4, 9, 20};
    struct Case {
        const char* what;
        Population p;
    };
    const Case cases[] = {
        {"flat stretch at an integer level",
         hand_made({0.5, 2.3, 5, 5, 5, 9.7, 14, 20.2}, 20)},
        {"flat stretch at a fractional level",
         hand_made({0.5, 2.3, 5.5, 5.5, 5.5, 9.7, 14, 20.2}, 20)},
        {"integer-valued counts", hand_made({1, 3, 6, 10, 15, 21, 28, 36}, 36)},
        {"first count above one", hand_made({7.5, 9.0, 13.2, 20.0, 21.5}, 22)},
        {"first count above one, many cycles",
         hand_made({7500.5, 9000.0, 13200.2, 20000.0, 21500.7}, 21501)},
        {"zero counts in the first bins", hand_made({0, 0, 0, 3.5, 8.25, 12}, 12)},
        {"decreasing stretch",
         hand_made({0.3, 4.2, 9.1, 7.0, 5.5, 8.0, 12.6, 11.0, 16.3, 30.7}, 31)},
        {"decreasing stretch, many cycles",
         hand_made({30.3, 4200.2, 9100.9, 7000.1, 5500.5, 8000.0, 12600.6, 11000.4, 16300.3,
                    30700.7},
                   30701)},
        {"counts that peak and end lower", hand_made({0.2, 5.5, 40.3, 60.1, 20.0, 35.7}, 36)},
        {"negative counts first", hand_made({-3.2, -1.0, 2.5, 2.0, 6.0, 11.0}, 11)},
        {"cycles without a bin, then a bin from an integer count",
         hand_made({10.5, 8.0, 2000.0, 6000.5}, 6000)},
        {"a drop back to zero", hand_made({0.0, 2000.5, 0.0, 0.0, 3000.25, 5000.0}, 5000)},
        {"more cycles than the last count", hand_made({0.5, 10.5, 20.5}, 40)},
        {"single cycle", hand_made({0.5, 10.5, 20.5}, 1)},
        {"no cycles", hand_made({0.5, 10.5, 20.5}, 0)},
        {"two bins", hand_made({0.25, 1e5}, 100000)},
        // Rising counts walked bin after bin with the fixed-order boundary form.
        {"rising from negative counts, many cycles",
         hand_made({-3000.2, -1000.0, 2500.5, 9000.0, 16000.25, 30000.0, 30000.0, 41000.6}, 41001)},
        {"rising integer-valued counts, many cycles",
         hand_made({1000, 3000, 6000, 10000, 15000, 21000, 28000, 36000}, 36000)},
    };
    for (const Case& c : cases) expect_matches_literal(c.p, b, c.what);
}

// Range values that are not i x dS: unequal steps, falling ranges, and
// negative ranges (real only for whole exponents).
TEST(PopulationDamage, MatchesLiteralOnGeneralRangeValues) {
    Population p = hand_made({0.7, 800.3, 2000.0, 2600.9, 4100.2, 5000.5}, 5001);
    p.range_bin = {0.0, 3.0, 3.5, 9.0, 4.0, 4.0};
    expect_matches_literal(p, {1, 2, 6.4, 15}, "unequal and falling ranges");

    p.range_bin = {-2.0, 3.0, -1.0, -5.0, -4.5, 6.0};
    expect_matches_literal(p, {1, 2, 5, 12}, "negative ranges, whole exponents");
    const std::vector<double> fractional = fast_damage(p, {6.4});
    EXPECT_TRUE(std::isnan(fractional[0]));

    p.range_bin = {1e6, 1e6 + 0.5, 1e6 + 0.75, 1e6 + 2, 1e6 + 4, 1e6 + 5};
    expect_matches_literal(p, {1, 4, 6.4}, "ranges that barely change");
}

TEST(PopulationDamage, NonFiniteInputsGiveTheLiteralResult) {
    const std::vector<double> b = {1, 4, 6.4};
    // cum_n[0] == cum_n[1] == 2: cycle 2 gets t = 0/0.
    expect_matches_literal(hand_made({2.0, 2.0, 7.5, 30.2}, 30), b, "flat first bin at an integer");

    Population nan_count = hand_made({0.5, 40.5, NAN, 90.3, 140.6, 300.2}, 300);
    expect_matches_literal(nan_count, b, "NaN count");

    Population nan_range = hand_made({0.5, 40.5, 60.0, 90.3, 140.6, 300.2}, 300);
    nan_range.range_bin[3] = NAN;
    expect_matches_literal(nan_range, b, "NaN range");
    EXPECT_TRUE(std::isnan(fast_damage(nan_range, b)[0]));

    Population infinite_range = nan_range;
    infinite_range.range_bin[3] = INFINITY;
    expect_matches_literal(infinite_range, b, "infinite range");

    // Cycles 1..5 find no bin; the next number some bin holds is the level of
    // the flat bin [6, 6], which gives cycle 6 a 0/0.
    expect_matches_literal(hand_made({7.5, 10.0, 6.0, 6.0, 3.0}, 11), b,
                           "isolated flat level after cycles without a bin");

    Population huge_range = hand_made({0.5, 4000.5, 9000.0, 12000.3}, 12000);
    huge_range.range_bin = {0.0, 1e15, 1e16, 2e16};
    expect_matches_literal(huge_range, {1, 20}, "amplitudes whose powers overflow");
    EXPECT_TRUE(std::isinf(fast_damage(huge_range, {20})[0]));

    Population infinite_count = hand_made({0.5, 40.5, 60.0, INFINITY}, 5000);
    expect_matches_literal(infinite_count, b, "infinite last count");
}

// At a fixed response spectrum the count of every bin grows with the duration,
// so the damage does too, up to the discreteness of the population: for b = 20
// the single top-amplitude cycle that the population leaves out or keeps is
// worth about 1e-6 of the damage at 1e9 cycles.  Checked at ten billion
// cycles and more against the continuous population, whose damage is the
// integral of u^b over the counts: per bin (c1 - c0) (u1^(b+1) - u0^(b+1)) /
// ((b + 1) (u1 - u0)).
TEST(PopulationDamage, GrowsInProportionToDuration) {
    std::mt19937_64 gen(5);
    const std::vector<double> b = {1, 3, 6.4, 10, 20};
    for (int trial = 0; trial < 3; ++trial) {
        const Moments m = random_response_moments(gen);
        const double rate = std::sqrt(m.m4 / m.m2);
        const Population unit_population = dirlik_population(m, 1.0 / rate);   // ~1 cycle
        std::vector<double> continuous(b.size(), 0.0);
        for (size_t e = 0; e < b.size(); ++e)
            for (int k = 1; k < kBins; ++k) {
                const double u0 = unit_population.range_bin[k - 1] / 2;
                const double u1 = unit_population.range_bin[k] / 2;
                continuous[e] += (unit_population.cum_n[k] - unit_population.cum_n[k - 1]) *
                                 (std::pow(u1, b[e] + 1) - std::pow(u0, b[e] + 1)) /
                                 ((b[e] + 1) * (u1 - u0));
            }
        for (double lambda : {1e10, 3e10}) {
            const Population p = scaled(unit_population, lambda);
            const std::vector<double> got = fast_damage(p, b);
            for (size_t e = 0; e < b.size(); ++e)
                EXPECT_NEAR(got[e] / lambda, continuous[e], 1e-6 * continuous[e])
                    << "lambda " << lambda << " b " << b[e];
        }
    }
}
