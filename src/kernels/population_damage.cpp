// population_damage.cpp - damage of a Dirlik cycle population, bin by bin.
//
// Cycle numbers x in bin k (cum_n[k-1] <= x <= cum_n[k]) receive the amplitude
//   u(x) = (r0 (1 - t) + r1 t) / 2,   t = (x - c0) / (c1 - c0),
// (c0, c1 = cum_n[k-1], cum_n[k]; r0, r1 = range_bin[k-1], range_bin[k]), which
// is linear in x: over the consecutive cycle numbers of a bin the amplitudes
// form an arithmetic progression u0, u0 + s, ..., u0 + s (count - 1) with
// s = (r1 - r0) / (2 (c1 - c0)) force units per cycle.  The damage of the bin,
// sum of u^b over the progression, is taken by the Euler-Maclaurin formula
// where the progression is long and far from u = 0, and term by term elsewhere.
//
// A bin whose cycles are exactly the integers in (c0, c1] (the common case) is
// summed by the Euler-Maclaurin formula with the bin's own fractional bounds,
// which needs u^b only at the bin boundaries, where u = range_bin / 2:
// adjacent bins share that power, one pow() per bin and exponent.  When the
// range values are k x w, as the Dirlik bins are, u^b = (w/2)^b k^b and the
// k^b come from tables kept for the exponents in use: no pow() per bin.
#include "population_damage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "power_kernel.h"
#include "uniform_bin_kernel.h"

namespace {

// B_2j / (2j)!, j = 1, 2, ...: weights of the odd-derivative corrections of the
// Euler-Maclaurin formula.  They fall like 2 / (2 pi)^(2j).
const double kEulerMaclaurin[] = {
    8.33333333333333287e-02,  -1.38888888888888894e-03, 3.30687830687830710e-05,
    -8.26719576719576754e-07, 2.08767569878681002e-08,  -5.28419013868749322e-10,
    1.33825365306846789e-11,  -3.38968029632258272e-13, 8.58606205627784517e-15,
    -2.17486869855806192e-16, 5.50900282836022953e-18,  -1.39544646858125223e-19,
    3.53470703962946728e-21,  -8.95351742703754628e-23, 2.26795245233768293e-24,
    -5.74479066887220246e-26, 1.45517247561486496e-27,  -3.68599494066531029e-29,
};
const int kMaxCorrections = sizeof(kEulerMaclaurin) / sizeof(kEulerMaclaurin[0]);

// The expansion of sum (u0 + s m)^b is used only from u0 / s >= kMinShift
// steps away from u = 0.  There the j-th correction shrinks by about
// (b - 2j)^2 / (2 pi kMinShift)^2 <= 0.07 per term for b <= 20, so a handful
// of terms reach double precision; nearer to 0 the terms are summed one by one.
const double kMinShift = 12.0;
// Most terms nearer than that: ceil(kMinShift - u0 / s) with u0 >= 0.
const int kNearZeroTerms = 12;

// A correction below this fraction of the running sum ends the expansion.
const double kNegligible = 1e-16;

// When the progression spans less than this fraction of its start, the
// integral u1^(b+1) - u0^(b+1) would lose digits to cancellation and is taken
// as u0^(b+1) expm1((b+1) log1p(span / u0)) instead.
const double kSmallSpan = 1e-3;

// Relative accuracy asked of the boundary expansion of a bin with range
// values k x w (bins sum positive terms, so it holds for the total as well).
const double kBoundaryTolerance = 1e-15;

// Highest order of the boundary expansion (periodic Bernoulli functions B_r).
const int kMaxOrder = 24;

// The boundary expansion is tried on bins whose amplitude stays at least
// shift = kBoundaryShiftPerOrder x (b + kBoundaryShiftOrders) steps away from
// u = 0: the r-th term then shrinks by about |b - r| / (2 pi shift) per order,
// below 1/10 over the orders that matter; nearer bins take the integer form.
const double kBoundaryShiftPerOrder = 2.0;
const double kBoundaryShiftOrders = 8.0;

// Exponents summed together in one walk over the bins (stack storage).
const int kExponentsPerWalk = 8;

const double kInverseTwoPi = 0.15915494309189533577;

// 1/n for n = 0 .. kMaxOrder (entry 0 unused).
const double kInverseOrder[kMaxOrder + 1] = {
    0.0,      1.0,      1.0 / 2,  1.0 / 3,  1.0 / 4,  1.0 / 5,  1.0 / 6,  1.0 / 7,  1.0 / 8,
    1.0 / 9,  1.0 / 10, 1.0 / 11, 1.0 / 12, 1.0 / 13, 1.0 / 14, 1.0 / 15, 1.0 / 16, 1.0 / 17,
    1.0 / 18, 1.0 / 19, 1.0 / 20, 1.0 / 21, 1.0 / 22, 1.0 / 23, 1.0 / 24,
};

// Amplitude that inverse interpolation gives cycle number x in the bin with
// cumulative counts [c0, c1] and range values r0, r1 (force units).
double interpolated_amplitude(double x, double c0, double c1, double r0, double r1) {
    const double t = (x - c0) / (c1 - c0);
    return (r0 * (1.0 - t) + r1 * t) / 2.0;
}

// Sum of f(m) = (u0 + s m)^b over m = 0 .. count-1 by Euler-Maclaurin:
//   sum = integral_0^(count-1) f + (f(0) + f(count-1)) / 2
//         + sum_j B_2j/(2j)! (f^(2j-1)(count-1) - f^(2j-1)(0)),
//   f^(r)(m) = b (b-1) ... (b-r+1) u^b (s/u)^r.
// Requires s > 0, u0 >= kMinShift * s, count >= 2.
double expansion_power_sum(double u0, double s, long long count, double b) {
    const double span = s * static_cast<double>(count - 1);
    const double u1 = u0 + span;
    const double p0 = std::pow(u0, b);
    const double p1 = std::pow(u1, b);
    if (std::isinf(p1)) return p1;   // terms beyond the double range, as one by one

    // integral = (u1^(b+1) - u0^(b+1)) / ((b + 1) s)
    double integral;
    if (span < kSmallSpan * u0)
        integral = p0 * u0 * std::expm1((b + 1.0) * std::log1p(span / u0)) / ((b + 1.0) * s);
    else
        integral = (p1 * u1 - p0 * u0) / ((b + 1.0) * s);
    double sum = integral + 0.5 * (p0 + p1);

    const double q0 = s / u0;
    const double q1 = s / u1;
    double g0 = p0 * q0;   // u0^b (s/u0)^(2j-1)
    double g1 = p1 * q1;   // u1^b (s/u1)^(2j-1)
    double falling = b;    // b (b-1) ... (b-2j+2)
    for (int j = 0; j < kMaxCorrections; ++j) {
        const double term = kEulerMaclaurin[j] * falling * (g1 - g0);
        sum += term;
        if (std::fabs(term) <= kNegligible * std::fabs(sum)) break;
        falling *= (b - (2 * j + 1)) * (b - (2 * j + 2));
        g0 *= q0 * q0;
        g1 *= q1 * q1;
    }
    return sum;
}

// Sum of (u0 + s m)^b over m = 0 .. count-1, for u0 >= 0 and s > 0.
double progression_power_sum(double u0, double s, long long count, double b) {
    double sum = 0.0;
    long long m = 0;
    if (u0 < kMinShift * s) {
        // Terms within kMinShift steps of u = 0, one by one, their powers
        // from the vector power kernel.
        const long long near_zero = std::min(
            std::min(count, static_cast<long long>(std::ceil(kMinShift - u0 / s))),
            static_cast<long long>(kNearZeroTerms));
        double amplitude[kNearZeroTerms];
        double power[kNearZeroTerms];
        for (long long i = 0; i < near_zero; ++i) amplitude[i] = u0 + s * static_cast<double>(i);
        power_block_function(instruction_set_in_use())(amplitude, static_cast<std::size_t>(near_zero), b,
                                                   power);
        for (; m < near_zero; ++m) sum += power[m];
    }
    if (count - m <= 2) {
        for (; m < count; ++m) sum += std::pow(u0 + s * static_cast<double>(m), b);
        return sum;
    }
    return sum + expansion_power_sum(u0 + s * static_cast<double>(m), s, count - m, b);
}

// As progression_power_sum, but u0 < 0: the terms below zero are
// (-1)^b |u|^b, a real number for whole b only.
double signed_progression_power_sum(double u0, double s, long long count, double b) {
    if (b != std::floor(b)) return std::numeric_limits<double>::quiet_NaN();
    // u0 + s m < 0 for m < -u0 / s
    const double below = std::ceil(-u0 / s);
    const long long negative =
        below >= static_cast<double>(count) ? count : static_cast<long long>(below);
    const double smallest_magnitude = std::max(0.0, -(u0 + s * static_cast<double>(negative - 1)));
    double negative_part = progression_power_sum(smallest_magnitude, s, negative, b);
    if (std::fmod(b, 2.0) != 0.0) negative_part = -negative_part;
    if (negative == count) return negative_part;
    const double first_positive = std::max(0.0, u0 + s * static_cast<double>(negative));
    return negative_part + progression_power_sum(first_positive, s, count - negative, b);
}

// Damage sum for exponent b of cycle numbers first .. last, all assigned to
// the bin with cumulative counts [c0, c1] and range values r0, r1.
double bin_damage(double c0, double c1, double r0, double r1, long long first, long long last,
                  double b) {
    const long long count = last - first + 1;
    const double x0 = static_cast<double>(first);

    // An infinite bound gives every cycle the same t (0 for c1 = inf, NaN for
    // c0 = -inf); a flat bin holds one cycle, whose t is 0/0.
    if (!std::isfinite(c0) || !std::isfinite(c1) || c1 == c0)
        return static_cast<double>(count) * std::pow(interpolated_amplitude(x0, c0, c1, r0, r1), b);

    // Short runs term by term.  With a non-finite range value every term is
    // infinite or NaN; the first, the last and one interior term carry every
    // kind that occurs, so their sum is what the whole sum would be.
    if (count <= 2 || !std::isfinite(r0) || !std::isfinite(r1)) {
        double sum = std::pow(interpolated_amplitude(x0, c0, c1, r0, r1), b);
        if (count >= 2)
            sum += std::pow(interpolated_amplitude(static_cast<double>(last), c0, c1, r0, r1), b);
        if (count >= 3) sum += std::pow(interpolated_amplitude(x0 + 1.0, c0, c1, r0, r1), b);
        return sum;
    }

    const double first_amplitude = interpolated_amplitude(x0, c0, c1, r0, r1);
    const double step = (r1 - r0) / (2.0 * (c1 - c0));   // force units per cycle
    if (step == 0.0) return static_cast<double>(count) * std::pow(first_amplitude, b);

    // Sum in ascending amplitude.
    double u0 = first_amplitude;
    double s = step;
    if (s < 0.0) {
        u0 = first_amplitude + s * static_cast<double>(count - 1);
        s = -s;
    }
    if (u0 >= 0.0) return progression_power_sum(u0, s, count, b);
    return signed_progression_power_sum(u0, s, count, b);
}

// Periodic Bernoulli functions at a bin boundary c, as they enter the
// boundary expansion: h_r = (-1)^r B_r({c}) / r!, r = 1 .. kMaxOrder, filled on
// demand.  From B_n(t) = sum_j C(n,j) B_j t^(n-j):
//   B_n(t) / n! = sum_j (B_j / j!) t^(n-j) / (n-j)!,  B_1 = -1/2, B_j = 0 for odd j >= 3.
struct BoundaryBernoulli {
    double t;                        // fractional part of the boundary count
    double power[kMaxOrder + 1];     // t^n / n!
    double value[kMaxOrder + 1];     // h_n
    int filled;

    void reset(double c) {
        t = c - std::floor(c);
        power[0] = 1.0;
        value[0] = 1.0;
        filled = 0;
    }
    void extend(int order) {
        while (filled < order) {
            const int n = ++filled;
            power[n] = power[n - 1] * t * kInverseOrder[n];
            double g = power[n] - 0.5 * power[n - 1];
            for (int j = 2; j <= n; j += 2) g += kEulerMaclaurin[j / 2 - 1] * power[n - j];
            value[n] = (n % 2 == 1) ? -g : g;
        }
    }
    double at(int r) {
        extend(r);
        return value[r];
    }
};

// Orders of the fixed-length boundary expansion of uniform bins: where its
// bound allows, the first kShortOrder terms are summed, else the first
// kFixedOrder, whatever the order the bin needs (2 to 7 for Dirlik bins), in
// loops of constant length that the compiler unrolls.  Bins that need more
// take the variable-order form.
const int kShortOrder = 4;
const int kFixedOrder = 6;

// floor(c), by conversion where c is well inside the range of long long.
inline double whole_part(double c) {
    if (!(std::fabs(c) < 4.0e15)) return std::floor(c);
    double whole = static_cast<double>(static_cast<long long>(c));   // toward 0
    if (whole > c) whole -= 1.0;
    return whole;
}

// h_r(c) = (-1)^r B_r({c}) / r!, r = 1 .. 6, into h[1 ..] (the Bernoulli
// polynomials written out, as the bin kernel evaluates them).
void fixed_order_bernoulli(double c, double* h) {
    static_assert(kFixedOrder == kUniformBinTerms, "the kernel's orders are those of the fixed form");
    periodic_bernoulli_values(c, h);
}

// sum_(r=1..terms) a[r] w[r], terms even, in two interleaved partial sums
// (odd and even r) added at the end: a fixed order, whatever the instruction set.
inline double fixed_order_dot(const double* a, const double* w, int terms) {
    static_assert(kFixedOrder % 2 == 0 && kShortOrder % 2 == 0, "odd and even terms in pairs");
    double odd = 0.0;
    double even = 0.0;
    for (int r = 1; r < terms; r += 2) {
        odd += a[r] * w[r];
        even += a[r + 1] * w[r + 1];
    }
    return odd + even;
}

// Sum of f(n) = u(n)^b over the integers n in (c0, c1], u linear in n, from
// the integral of f over (c0, c1] and the boundary values p0 = u(c0)^b,
// p1 = u(c1)^b, q0 = D / u(c0), q1 = D / u(c1), D = du/dn:
//   sum = integral + sum_r [h_r(c1) f^(r-1)(c1) - h_r(c0) f^(r-1)(c0)],
//   f^(r-1)(c) = b (b-1) ... (b-r+2) u^b (D/u)^(r-1).
// Stops once a bound of the next term, |h_r| <= 4 (2 pi)^-r, is negligible;
// returns false if that has not happened by kMaxOrder.
bool boundary_power_sum(double integral, double p0, double p1, double q0, double q1, double b,
                        BoundaryBernoulli& left, BoundaryBernoulli& right, double& sum) {
    double s = integral;
    double d0 = p0;          // u(c0)^b (D/u(c0))^(r-1)
    double d1 = p1;          // u(c1)^b (D/u(c1))^(r-1)
    double falling = 1.0;    // b (b-1) ... (b-r+2)
    double scale = kInverseTwoPi;
    for (int r = 1; r <= kMaxOrder; ++r) {
        s += falling * (right.at(r) * d1 - left.at(r) * d0);
        falling *= b - (r - 1);
        d0 *= q0;
        d1 *= q1;
        scale *= kInverseTwoPi;
        if (4.0 * scale * std::fabs(falling) * (std::fabs(d0) + std::fabs(d1)) <=
            kNegligible * std::fabs(s)) {
            sum = s;
            return true;
        }
    }
    return false;
}

// Bin indices raised to one exponent, for range values k x w:
// u_k^b = (w/2)^b k^b, and the integral of u^b over bin k, whose amplitude
// rises by w/2 over n_k cycles, is (w/2)^b n_k (k^(b+1) - (k-1)^(b+1)) / (b+1).
struct IndexPowers {
    double b = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> power;   // k^b
    std::vector<double> rise;    // (k^(b+1) - (k-1)^(b+1)) / (b+1), k >= 1
    std::vector<double> bound_start;    // 4/(2 pi) (k^b / (k-1)^b + 1), k >= 2: the bound
                                        // of the boundary expansion before its q0 factors
    std::vector<double> inverse_index;  // 1 / k, k >= 1
};

void fill_index_powers(IndexPowers& table, double b, int nbins) {
    table.b = b;
    table.power.assign(nbins, 0.0);
    table.rise.assign(nbins, 0.0);
    table.bound_start.assign(nbins, 0.0);
    table.inverse_index.assign(nbins, 0.0);
    for (int k = 1; k < nbins; ++k) {
        table.inverse_index[k] = 1.0 / k;
        table.power[k] = std::pow(static_cast<double>(k), b);
        // (k-1)^(b+1) ((k / (k-1))^(b+1) - 1) / (b+1), free of cancellation
        table.rise[k] = k == 1 ? 1.0 / (b + 1.0)
                               : table.power[k - 1] * (k - 1) *
                                     std::expm1((b + 1.0) * std::log1p(1.0 / (k - 1))) / (b + 1.0);
        if (k >= 2)
            table.bound_start[k] = 4.0 * kInverseTwoPi * (table.power[k] / table.power[k - 1] + 1.0);
    }
}

// The search calls this for the same few exponents over and over, so the
// index powers of the kCachedExponents exponents used last are kept: the
// tables cost nbins pow() once per exponent instead of once per call.  A new
// exponent replaces the least recently used table, never one looked up for
// the same walk (at most kExponentsPerWalk <= kCachedExponents of them).
const int kCachedExponents = 8;
static_assert(kExponentsPerWalk <= kCachedExponents, "a walk's tables must stay cached");

const IndexPowers& index_powers(double b, int nbins) {
    thread_local IndexPowers cache[kCachedExponents];
    thread_local long long last_use[kCachedExponents] = {};
    thread_local long long uses = 0;
    ++uses;
    int oldest = 0;
    for (int i = 0; i < kCachedExponents; ++i) {
        if (cache[i].b == b && static_cast<int>(cache[i].power.size()) >= nbins) {
            last_use[i] = uses;
            return cache[i];
        }
        if (last_use[i] < last_use[oldest]) oldest = i;
    }
    fill_index_powers(cache[oldest], b, nbins);
    last_use[oldest] = uses;
    return cache[oldest];
}

// Range values k x w with w = range_bin[1] > 0: then w, else 0.
double uniform_bin_width(const double* range_bin, int nbins) {
    const double w = range_bin[1];
    if (!(w > 0.0) || !std::isfinite(w) || range_bin[0] != 0.0) return 0.0;
    for (int k = 2; k < nbins; ++k)
        if (range_bin[k] != static_cast<double>(k) * w) return 0.0;
    return w;
}

// True when cycle numbers first..last are exactly the integers in (c0, c1].
bool run_is_whole_bin(double c0, double c1, long long first, long long last) {
    const double x0 = static_cast<double>(first);
    const double x1 = static_cast<double>(last);
    return x0 - 1.0 <= c0 && c0 < x0 && x1 <= c1 && c1 < x1 + 1.0;
}

// First bin k >= start whose inclusive bounds hold cycle number x, 0 if none.
int find_bin(const double* cum_n, int nbins, int start, double x) {
    for (int k = start; k < nbins; ++k)
        if (cum_n[k - 1] <= x && x <= cum_n[k]) return k;
    return 0;
}

// Smallest cycle number above x, up to last_cycle, that some bin k >= start
// holds; -1 if there is none.
long long next_held_cycle(const double* cum_n, int nbins, int start, long long x,
                          long long last_cycle) {
    const double limit = static_cast<double>(last_cycle);
    double best = limit + 1.0;
    for (int k = start; k < nbins; ++k) {
        const double lo = cum_n[k - 1];
        const double hi = cum_n[k];
        if (!(lo <= hi)) continue;   // decreasing or NaN: holds nothing
        const double first = std::max(static_cast<double>(x + 1), std::ceil(lo));
        if (first <= hi && first < best) best = first;
    }
    return best <= limit ? static_cast<long long>(best) : -1;
}

// Last cycle number, up to last_cycle, not above the bin's upper count c1.
long long last_cycle_in_bin(double c1, long long last_cycle) {
    if (c1 >= static_cast<double>(last_cycle)) return last_cycle;
    return static_cast<long long>(std::floor(c1));
}

// Boundary form of the damage of bin k for every exponent, where it applies:
// the run must be the bin's whole integer set (c0, c1] and the amplitude far
// enough from 0 on the scale of one cycle.  Keeps the boundary powers u^b and
// Bernoulli values of the bin's upper boundary for the next bin.
class BoundarySummer {
public:
    BoundarySummer(const double* cum_n, const double* range_bin, int nbins, const double* b,
                   int nb)
        : cum_n_(cum_n), range_bin_(range_bin), b_(b), nb_(nb) {
        int largest = 0;
        for (int e = 0; e < nb; ++e)
            if (b[e] > b[largest]) largest = e;
        shift_ = kBoundaryShiftPerOrder * (std::max(b[largest], 0.0) + kBoundaryShiftOrders);
        const double w = uniform_bin_width(range_bin, nbins);
        uniform_ = w > 0.0;
        for (int e = 0; e < nb && uniform_; ++e) {
            tables_[e] = &index_powers(b[e], nbins);
            width_power_[e] = std::pow(w / 2.0, b[e]);
            // (w/2)^b k^b must neither underflow nor overflow where u^b does not
            const double top = width_power_[e] * tables_[e]->power[nbins - 1];
            if (!(width_power_[e] > 1e-280) || !std::isfinite(top)) uniform_ = false;
        }
        if (!uniform_) return;
        steepest_ = tables_[largest];
        for (int r = 1; r <= kMaxOrder; ++r) largest_falling_[r] = 0.0;
        for (int e = 0; e < nb; ++e) {
            double falling = 1.0;   // b (b-1) ... (b-r+2)
            for (int r = 1; r <= kMaxOrder; ++r) {
                falling_[e][r] = falling;
                largest_falling_[r] = std::max(largest_falling_[r], std::fabs(falling));
                falling *= b[e] - (r - 1);
            }
        }
    }

    // Adds the damage of cycles first..last of bin k for the exponents it can
    // sum; bit e of the result tells which.  With range values k w the sums
    // are kept without the factor (w/2)^b until finish().
    unsigned sum_bin(int k, long long first, long long last, double* damage) {
        if (!uniform_) {
            const double c0 = cum_n_[k - 1];
            const double c1 = cum_n_[k];
            if (!run_is_whole_bin(c0, c1, first, last) || !std::isfinite(c1)) return 0;
            return sum_general_bin(k, c0, c1, damage);
        }
        double term[kExponentsPerWalk];
        if (!uniform_run_terms(k, first, last, term, 1)) return 0;
        for (int e = 0; e < nb_; ++e) unscaled_[e] += term[e];
        return (1u << nb_) - 1;
    }

    bool uniform() const { return uniform_; }

    // The fixed-order form of every bin at once (uniform range values).
    void fill_uniform_table(const double* cum_n, int nbins, UniformBinTable& table) const {
        UniformBinSetting setting;
        setting.nbins = nbins;
        setting.shift = shift_;
        setting.tolerance = kBoundaryTolerance;
        setting.bound_start = steepest_->bound_start.data();
        for (int r = 1; r <= kUniformBinTerms + 1; ++r)
            setting.largest_falling[r] = largest_falling_[r];
        setting.nb = nb_;
        for (int e = 0; e < nb_; ++e) {
            setting.power[e] = tables_[e]->power.data();
            setting.rise[e] = tables_[e]->rise.data();
            for (int r = 1; r <= kUniformBinTerms; ++r) setting.falling[e][r] = falling_[e][r];
        }
        uniform_bin_terms(cum_n, setting, table);
    }

    // The whole-bin run of bin k (uniform range values) by the boundary
    // form, when it applies: term[e * stride] = its sum in units of (w/2)^b_e.
    bool uniform_run_terms(int k, long long first, long long last, double* term, long stride) {
        const double c0 = cum_n_[k - 1];
        const double c1 = cum_n_[k];
        if (!uniform_ || k < 2 || !run_is_whole_bin(c0, c1, first, last) || !std::isfinite(c1))
            return false;
        return sum_uniform_bin(k, c0, c1, term, stride);
    }

    // unscaled_[e] += term[e * stride + k] for the bins k = bins[0 .. count),
    // in that order.  Four exponents at a time, each its own chain of
    // additions, so that the chains overlap (a fourth row repeats the last
    // exponent where fewer are left, and its sum is dropped).
    void add_uniform_terms(const double* term, long stride, const int* bins, int count) {
        for (int e0 = 0; e0 < nb_; e0 += 4) {
            const double* row[4];
            double sum[4];
            for (int j = 0; j < 4; ++j) {
                const int e = std::min(e0 + j, nb_ - 1);
                row[j] = term + e * stride;
                sum[j] = unscaled_[e];
            }
            for (int i = 0; i < count; ++i) {
                const int k = bins[i];
                sum[0] += row[0][k];
                sum[1] += row[1][k];
                sum[2] += row[2][k];
                sum[3] += row[3][k];
            }
            for (int j = 0; j < 4 && e0 + j < nb_; ++j) unscaled_[e0 + j] = sum[j];
        }
    }

    void finish(double* damage) const {
        if (!uniform_) return;
        for (int e = 0; e < nb_; ++e) damage[e] += width_power_[e] * unscaled_[e];
    }

private:
    // Range values k w, u = k w/2: in units of (w/2)^b, u(c0)^b = (k-1)^b and
    // u(c1)^b = k^b come from the table, D/u(c0) = 1 / ((k-1) n_k),
    // D/u(c1) = 1 / (k n_k), and the integral is n_k (k^(b+1) - (k-1)^(b+1)) / (b+1).
    // The order is chosen once for all exponents so that the bound of the
    // first term left out, 4 (2 pi)^-r max|b (b-1) ... (b-r+2)| (k^b + (k-1)^b)
    // (D/u(c0))^(r-1), is below kBoundaryTolerance of the least the bin's
    // cycles can add up to: max(1, n_k - 1) cycles of at least (k-1)^b.
    // The bin's sum in units of (w/2)^b_e goes to term[e * stride]; false
    // when the form does not apply.
    bool sum_uniform_bin(int k, double c0, double c1, double* term, long stride) {
        const double cycles = c1 - c0;   // n_k
        const double lower_shift = static_cast<double>(k - 1) * cycles;   // u(c0) / D
        if (lower_shift < shift_) return false;
        const double q0 = 1.0 / lower_shift;
        const double q1 = 1.0 / (static_cast<double>(k) * cycles);

        const double least_cycles = std::max(1.0, cycles - 1.0);   // the bin holds at least
        double bound = 4.0 * kInverseTwoPi * (steepest_->power[k] / steepest_->power[k - 1] + 1.0);
        if (fixed_order_suffices(bound, q0, least_cycles, kFixedOrder)) {
            sum_fixed_order_bin(k, cycles, c0, c1, q0, q1,
                                fixed_order_suffices(bound, q0, least_cycles, kShortOrder)
                                    ? kShortOrder
                                    : kFixedOrder,
                                term, stride);
            return true;
        }
        int order = 1;
        for (;; ++order) {
            if (order == kMaxOrder) return false;
            bound *= q0 * kInverseTwoPi;
            if (bound * largest_falling_[order + 1] <= least_cycles * kBoundaryTolerance) break;
        }

        BoundaryBernoulli& left = lower_bernoulli(k, c0);
        BoundaryBernoulli& right = upper_bernoulli(c1);
        left.extend(order);
        right.extend(order);
        double upper_weight[kMaxOrder + 1];   // h_r(c1) (D/u(c1))^(r-1)
        double lower_weight[kMaxOrder + 1];   // h_r(c0) (D/u(c0))^(r-1)
        double g0 = 1.0;
        double g1 = 1.0;
        for (int r = 1; r <= order; ++r) {
            upper_weight[r] = right.value[r] * g1;
            lower_weight[r] = left.value[r] * g0;
            g0 *= q0;
            g1 *= q1;
        }
        for (int e = 0; e < nb_; ++e) {
            const IndexPowers& table = *tables_[e];
            const double* falling = falling_[e];
            double upper = 0.0;
            double lower = 0.0;
            for (int r = 1; r <= order; ++r) {
                upper += falling[r] * upper_weight[r];
                lower += falling[r] * lower_weight[r];
            }
            term[e * stride] =
                cycles * table.rise[k] + table.power[k] * upper - table.power[k - 1] * lower;
        }
        bernoulli_boundary_ = k;
        return true;
    }

    // The bound of the first term left out after `terms` terms,
    // bound (q0 / (2 pi))^terms max|b (b-1) ... (b-terms+1)|, below
    // kBoundaryTolerance of the least the bin's cycles add up to.
    bool fixed_order_suffices(double bound, double q0, double least_cycles, int terms) const {
        const double x = q0 * kInverseTwoPi;
        double x_power = 1.0;   // x^terms
        for (int r = 0; r < terms; ++r) x_power *= x;
        return bound * x_power * largest_falling_[terms + 1] <= least_cycles * kBoundaryTolerance;
    }

    // The boundary form of a uniform bin with `terms` (<= kFixedOrder) terms at
    // both ends; the Bernoulli values of the upper boundary are kept for the
    // next bin.
    void sum_fixed_order_bin(int k, double cycles, double c0, double c1, double q0, double q1,
                             int terms, double* term, long stride) {
        // The upper row of the previous bin is this bin's lower row.
        double* lower_h = fixed_rows_[fixed_upper_];
        double* upper_h = fixed_rows_[1 - fixed_upper_];
        if (fixed_boundary_ != k - 1) fixed_order_bernoulli(c0, lower_h);
        fixed_order_bernoulli(c1, upper_h);
        fixed_upper_ = 1 - fixed_upper_;
        fixed_boundary_ = k;

        double upper_weight[kFixedOrder + 1];   // h_r(c1) (D/u(c1))^(r-1)
        double lower_weight[kFixedOrder + 1];   // h_r(c0) (D/u(c0))^(r-1)
        double g0 = 1.0;
        double g1 = 1.0;
        for (int r = 1; r <= terms; ++r) {
            upper_weight[r] = upper_h[r] * g1;
            lower_weight[r] = lower_h[r] * g0;
            g0 *= q0;
            g1 *= q1;
        }
        for (int e = 0; e < nb_; ++e) {
            const IndexPowers& table = *tables_[e];
            const double upper = fixed_order_dot(falling_[e], upper_weight, terms);
            const double lower = fixed_order_dot(falling_[e], lower_weight, terms);
            term[e * stride] =
                cycles * table.rise[k] + table.power[k] * upper - table.power[k - 1] * lower;
        }
    }

    // Any positive finite range values: u^b by pow() at each boundary, shared
    // with the neighbouring bin.
    unsigned sum_general_bin(int k, double c0, double c1, double* damage) {
        const double u0 = range_bin_[k - 1] / 2.0;
        const double u1 = range_bin_[k] / 2.0;
        if (!(u0 > 0.0) || !(u1 > 0.0) || !std::isfinite(u0) || !std::isfinite(u1)) return 0;
        const double rise = u1 - u0;
        const double step = rise / (c1 - c0);   // D, force units per cycle
        if (!(std::fabs(step) > 0.0) || std::min(u0, u1) < shift_ * std::fabs(step)) return 0;

        double lower_power[kExponentsPerWalk];
        for (int e = 0; e < nb_; ++e)
            lower_power[e] = powered_boundary_ == k - 1 ? upper_power_[e] : std::pow(u0, b_[e]);
        for (int e = 0; e < nb_; ++e) upper_power_[e] = std::pow(u1, b_[e]);
        powered_boundary_ = k;

        BoundaryBernoulli& left = lower_bernoulli(k, c0);
        BoundaryBernoulli& right = upper_bernoulli(c1);
        unsigned summed = 0;
        for (int e = 0; e < nb_; ++e) {
            const double b = b_[e];
            const double p0 = lower_power[e];
            const double p1 = upper_power_[e];
            // integral = (u1^(b+1) - u0^(b+1)) / ((b + 1) D)
            const double integral =
                std::fabs(rise) < kSmallSpan * u0
                    ? p0 * u0 * std::expm1((b + 1.0) * std::log1p(rise / u0)) / ((b + 1.0) * step)
                    : (p1 * u1 - p0 * u0) / ((b + 1.0) * step);
            double sum;
            if (boundary_power_sum(integral, p0, p1, step / u0, step / u1, b, left, right, sum)) {
                damage[e] += sum;
                summed |= 1u << e;
            }
        }
        bernoulli_boundary_ = k;
        return summed;
    }

    // Bernoulli values at c0, taken over from the previous bin when that was k-1.
    BoundaryBernoulli& lower_bernoulli(int k, double c0) {
        if (bernoulli_boundary_ == k - 1) {
            upper_ = 1 - upper_;
            return bernoulli_[1 - upper_];
        }
        bernoulli_[1 - upper_].reset(c0);
        return bernoulli_[1 - upper_];
    }
    BoundaryBernoulli& upper_bernoulli(double c1) {
        bernoulli_[upper_].reset(c1);
        return bernoulli_[upper_];
    }

    const double* cum_n_;
    const double* range_bin_;
    const double* b_;
    int nb_;
    double shift_;   // least u / |D|, in cycles, for the boundary form
    bool uniform_;
    const IndexPowers* tables_[kExponentsPerWalk] = {};
    const IndexPowers* steepest_ = nullptr;         // table of the largest exponent
    double width_power_[kExponentsPerWalk] = {};    // (w/2)^b
    double unscaled_[kExponentsPerWalk] = {};       // damage / (w/2)^b of the uniform bins
    double falling_[kExponentsPerWalk][kMaxOrder + 1];   // b (b-1) ... (b-r+2)
    double largest_falling_[kMaxOrder + 1];              // its largest magnitude
    int powered_boundary_ = -1;                     // boundary of upper_power_
    double upper_power_[kExponentsPerWalk] = {};    // u^b there
    int bernoulli_boundary_ = -1;                   // boundary of bernoulli_[upper_]
    BoundaryBernoulli bernoulli_[2];
    int upper_ = 0;
    int fixed_boundary_ = -1;                       // boundary of the upper row
    int fixed_upper_ = 0;                           // which row is the upper one
    double fixed_rows_[2][kFixedOrder + 1] = {};    // h_1 .. h_kFixedOrder at two boundaries
};

// The walk for up to kExponentsPerWalk exponents.
// True when every cum_n is finite and none is below the one before.
bool counts_never_fall(const double* cum_n, int nbins) {
    for (int k = 0; k < nbins; ++k)
        if (!std::isfinite(cum_n[k]) || (k > 0 && cum_n[k] < cum_n[k - 1])) return false;
    return true;
}

// Damage of the runs of cycle numbers in bin k (summed, or term by term).
inline void add_run(BoundarySummer& boundary, const double* cum_n, const double* range_bin,
                    int k, long long first, long long last, const double* b, int nb,
                    double* damage) {
    const unsigned summed = boundary.sum_bin(k, first, last, damage);
    for (int e = 0; e < nb; ++e)
        if (!(summed & (1u << e)))
            damage[e] += bin_damage(cum_n[k - 1], cum_n[k], range_bin[k - 1], range_bin[k], first,
                                    last, b[e]);
}

// The walk over counts that never fall, bin after bin.  The first bin k with
// cum_n[k] >= x also has cum_n[k-1] < x (k > 1) and no earlier bin reaches x,
// so cycle x goes to it, and the bin takes every later number up to cum_n[k];
// cycle numbers below cum_n[0] are held by no bin, and the first held one is
// max(1, ceil(cum_n[0])).  The runs are those of the general walk.
//
// With uniform range values the fixed-order boundary form of every bin is
// computed first, side by side (uniform_bin_terms); the walk then only
// decides which bins take it.  The sums of the bins summed in units of
// (w/2)^b, by that form or by the longer boundary form, are added in bin
// order at the end.
void walk_rising_counts(BoundarySummer& boundary, const double* cum_n, const double* range_bin,
                        int nbins, long long last_cycle, const double* b, int nb,
                        double* damage) {
    const double first_held = std::ceil(cum_n[0]);
    if (first_held > static_cast<double>(last_cycle)) return;
    long long x = first_held > 1.0 ? static_cast<long long>(first_held) : 1;
    if (!boundary.uniform()) {
        for (int k = 1; k < nbins && x <= last_cycle; ++k) {
            const double c1 = cum_n[k];
            if (c1 < static_cast<double>(x)) continue;
            const long long last = c1 >= static_cast<double>(last_cycle)
                                       ? last_cycle
                                       : static_cast<long long>(whole_part(c1));
            add_run(boundary, cum_n, range_bin, k, x, last, b, nb, damage);
            x = last + 1;
        }
        return;
    }

    thread_local UniformBinTable table;
    thread_local std::vector<int> summed_bins;
    boundary.fill_uniform_table(cum_n, nbins, table);
    double* term = table.term.data();
    const double* terms = table.terms.data();
    const double* whole = table.whole.data();
    summed_bins.resize(nbins);
    int summed = 0;
    // The run [first, last] of bin k: by the longer boundary form if it
    // can, else cycle by cycle.
    auto run_of_bin = [&](int k, long long first, long long last) {
        if (boundary.uniform_run_terms(k, first, last, term + k, nbins)) {
            summed_bins[summed++] = k;
            return;
        }
        for (int e = 0; e < nb; ++e)
            damage[e] += bin_damage(cum_n[k - 1], cum_n[k], range_bin[k - 1], range_bin[k], first,
                                    last, b[e]);
    };

    // Up to the first bin that holds a cycle, step by step.
    int k = 1;
    for (; k < nbins; ++k) {
        const double c1 = cum_n[k];
        if (c1 < static_cast<double>(x)) continue;
        const double c0 = cum_n[k - 1];
        const double first = static_cast<double>(x);
        const long long last = c1 >= static_cast<double>(last_cycle)
                                   ? last_cycle
                                   : static_cast<long long>(whole[k]);
        if (c1 < static_cast<double>(last_cycle) && first - 1.0 <= c0 && c0 < first &&
            terms[k] != 0.0) {
            summed_bins[summed++] = k;   // the whole run (c0, c1]
        } else {
            run_of_bin(k, x, last);
        }
        x = last + 1;
        ++k;
        break;
    }
    // From there on the next cycle is always floor(cum_n[k-1]) + 1: after a
    // bin that holds cycles because the run ended at floor(cum_n[k-1]), after
    // one that holds none because it has the same whole part as the bin
    // before.  So bin k holds cycles exactly when the whole parts of its
    // bounds differ, the run is its whole set (c0, c1], and the walk only
    // sorts the bins; it ends at the bin that reaches the last cycle.
    const double last_count = static_cast<double>(last_cycle);
    for (; k < nbins && x <= last_cycle; ++k) {
        if (cum_n[k] >= last_count) {
            run_of_bin(k, static_cast<long long>(whole[k - 1]) + 1, last_cycle);
            break;
        }
        const bool holds_cycles = whole[k] != whole[k - 1];
        const bool by_table = holds_cycles & (terms[k] != 0.0);
        summed_bins[summed] = k;
        summed += by_table;
        if (holds_cycles & !by_table)
            run_of_bin(k, static_cast<long long>(whole[k - 1]) + 1,
                       static_cast<long long>(whole[k]));
    }
    boundary.add_uniform_terms(term, nbins, summed_bins.data(), summed);
}

void walk_population(const double* cum_n, const double* range_bin, int nbins,
                     long long total_cycles, const double* b, int nb, double* damage) {
    BoundarySummer boundary(cum_n, range_bin, nbins, b, nb);
    const long long last_cycle = total_cycles - 1;   // cycle N has range 0
    if (counts_never_fall(cum_n, nbins)) {
        walk_rising_counts(boundary, cum_n, range_bin, nbins, last_cycle, b, nb, damage);
        boundary.finish(damage);
        return;
    }
    int start = 1;
    long long x = 1;                                  // cycle 0 has range 0
    while (x <= last_cycle) {
        const int k = find_bin(cum_n, nbins, start, static_cast<double>(x));
        if (k == 0) {
            x = next_held_cycle(cum_n, nbins, start, x, last_cycle);
            if (x < 0) break;
            continue;
        }
        const long long last = last_cycle_in_bin(cum_n[k], last_cycle);
        add_run(boundary, cum_n, range_bin, k, x, last, b, nb, damage);
        x = last + 1;
        start = std::max(k - 1, 1);
    }
    boundary.finish(damage);
}

}  // namespace

// Walks the cycle numbers run by run.  After a hit in bin k at cycle x the
// search starts at k-1, which cannot hold a later cycle (cum_n[k-1] <= x), so
// every following cycle up to cum_n[k] lands in k again: one run per bin.  A
// cycle that finds no bin leaves the search start alone, so the walk jumps to
// the next cycle number that some bin from the start on holds.
void population_damage(const double* cum_n, const double* range_bin, int nbins,
                       long long total_cycles, const double* b, int nb, double* damage) {
    for (int e = 0; e < nb; ++e) damage[e] = 0.0;
    if (nbins < 2 || total_cycles < 2) return;
    for (int e0 = 0; e0 < nb; e0 += kExponentsPerWalk)
        walk_population(cum_n, range_bin, nbins, total_cycles, b + e0,
                        std::min(kExponentsPerWalk, nb - e0), damage + e0);
}
