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
#include "population_damage.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

// A correction below this fraction of the running sum ends the expansion.
const double kNegligible = 1e-17;

// When the progression spans less than this fraction of its start, the
// integral u1^(b+1) - u0^(b+1) would lose digits to cancellation and is taken
// as u0^(b+1) expm1((b+1) log1p(span / u0)) instead.
const double kSmallSpan = 1e-3;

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
        // Terms within kMinShift steps of u = 0, one by one.
        const long long near_zero =
            std::min(count, static_cast<long long>(std::ceil(kMinShift - u0 / s)));
        for (; m < near_zero; ++m) sum += std::pow(u0 + s * static_cast<double>(m), b);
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

    const long long last_cycle = total_cycles - 1;   // cycle N has range 0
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
        for (int e = 0; e < nb; ++e)
            damage[e] += bin_damage(cum_n[k - 1], cum_n[k], range_bin[k - 1], range_bin[k], x,
                                    last, b[e]);
        x = last + 1;
        start = std::max(k - 1, 1);
    }
}
