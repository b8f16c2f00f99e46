// uniform_bin_kernel.cpp - the fixed-order boundary form of uniform bins in
// blocks of bins, in plain loops the compiler puts in vector registers; one
// copy per instruction set, chosen with the filter's path.
#include "uniform_bin_kernel.h"

#include <cmath>
#include <cstring>

#include "instruction_set.h"

#if defined(__x86_64__) || defined(__i386__)
#define FORCEPSD_X86 1
#endif

namespace {

const double kInverseTwoPi = 0.15915494309189533577;

// Bins per block: the block's rows stay in the first-level cache.  Rows
// are padded to whole vectors of up to kMaxLanes doubles.
const int kBlock = 64;
const int kMaxLanes = 8;
const int kRow = kBlock + kMaxLanes;

// 2^52: below it, x + 2^52 - 2^52 is x rounded to a whole number.
const double kTwo52 = 4503599627370496.0;

// Working rows of one block; entry i belongs to bin start + i, or for h and
// the counts to boundary start - 1 + i.
struct BlockRows {
    double count[kRow];                          // cum_n at boundaries start-1 ..
    double whole[kRow];                          // floor of the counts
    double bound[kRow];                          // bound_k of bins start ..
    double h[kUniformBinTerms + 1][kRow];        // h_r at boundaries start-1 ..
    double upper[kUniformBinTerms + 1][kRow];    // h_r(c_k) q1^(r-1), zero beyond the terms
    double lower[kUniformBinTerms + 1][kRow];    // h_r(c_(k-1)) q0^(r-1), zero beyond
    double cycles[kRow];                         // n_k
    double terms[kRow];                          // 0, 4 or 6
};

// Vectors of 2, 4 and 8 doubles (GCC vector extensions); the loops below
// are compiled once per instruction set by inlining them into a function
// with that target.  Comparisons give all ones or all zeros per lane.
typedef double VecD2 __attribute__((vector_size(16)));
typedef double VecD4 __attribute__((vector_size(32)));
typedef double VecD8 __attribute__((vector_size(64)));

// Vectors go in and out by reference: no vector crosses a function
// boundary by value.
template <typename VecD>
inline __attribute__((always_inline)) void load_lanes(VecD& v, const double* p) {
    std::memcpy(&v, p, sizeof v);
}

template <typename VecD>
inline __attribute__((always_inline)) void store_lanes(double* p, const VecD& v) {
    std::memcpy(p, &v, sizeof v);
}

// h_r = (-1)^r B_r(t) / r!, r = 1 .. 6, t = c - floor(c), from the Bernoulli
// polynomials in Horner form:
//   h1 = 1/2 - t
//   h2 = (t^2 - t + 1/6) / 2
//   h3 = -(t^3 - 3/2 t^2 + 1/2 t) / 6
//   h4 = (t^4 - 2 t^3 + t^2 - 1/30) / 24
//   h5 = -(t^5 - 5/2 t^4 + 5/3 t^3 - 1/6 t) / 120
//   h6 = (t^6 - 3 t^5 + 5/2 t^4 - 1/2 t^2 + 1/42) / 720
template <typename T>
inline __attribute__((always_inline)) void bernoulli_values(const T& t, T* h) {
    const T t2 = t * t;
    h[1] = 0.5 - t;
    h[2] = 1.0 / 12.0 + t * (-0.5 + t * 0.5);
    h[3] = t * (-1.0 / 12.0 + t * (0.25 + t * (-1.0 / 6.0)));
    h[4] = -1.0 / 720.0 + t2 * (1.0 / 24.0 + t * (-1.0 / 12.0 + t * (1.0 / 24.0)));
    h[5] = t * (1.0 / 720.0 + t2 * (-1.0 / 72.0 + t * (1.0 / 48.0 + t * (-1.0 / 120.0))));
    h[6] = 1.0 / 30240.0 +
           t2 * (-1.0 / 1440.0 + t2 * (1.0 / 288.0 + t * (-1.0 / 240.0 + t * (1.0 / 720.0))));
}

// h at the counts rows.count[0 .. n).  floor(c) is found by rounding through
// 2^52 for 0 <= c < 2^52 and by floor() elsewhere; both are exact, so t is
// the same bits either way.
template <typename VecD, int W>
inline __attribute__((always_inline)) void bernoulli_rows(int n, BlockRows& rows) {
    const VecD zero = {};
    const VecD one = zero + 1.0;
    VecD outside_lanes = zero;   // 1 where a count is below 0 or from 2^52 on
    for (int i = 0; i < n; i += W) {
        VecD c;
        load_lanes(c, rows.count + i);
        outside_lanes += c >= 0.0 && c < kTwo52 ? zero : one;
        const VecD rounded = (c + kTwo52) - kTwo52;
        const VecD whole = rounded - (rounded > c ? one : zero);
        VecD h[kUniformBinTerms + 1];
        const VecD t = c - whole;
        store_lanes(rows.whole + i, whole);
        bernoulli_values(t, h);
        for (int r = 1; r <= kUniformBinTerms; ++r) store_lanes(rows.h[r] + i, h[r]);
    }
    bool outside = false;
    for (int j = 0; j < W; ++j) outside = outside || outside_lanes[j] != 0.0;
    if (!outside) return;
    for (int i = 0; i < n; ++i) {
        const double c = rows.count[i];
        if (c >= 0.0 && c < kTwo52) continue;
        double h[kUniformBinTerms + 1];
        rows.whole[i] = std::floor(c);
        const double t = c - rows.whole[i];
        bernoulli_values(t, h);
        for (int r = 1; r <= kUniformBinTerms; ++r) rows.h[r][i] = h[r];
    }
}

// Terms and weights of bins start .. start+n-1 (start >= 2):
//   n_k = c_k - c_(k-1);  the form applies from (k-1) n_k >= shift;
//   q0 = (1 / n_k) (1 / (k-1)),  q1 = (1 / n_k) (1 / k);
//   x = q0 / (2 pi);  4 terms when bound_k x^4 max|f_5| <= tolerance max(1, n_k - 1),
//   else 6 when bound_k x^6 max|f_7| <= the same, else none.
// A bin too near u = 0 (n_k = 0 among them) divides by 1 instead of n_k
// and is given no terms.
template <typename VecD, int W>
inline __attribute__((always_inline)) void weight_rows(int start, int n,
                                                       const UniformBinSetting& s,
                                                       BlockRows& rows) {
    const VecD zero = {};
    const VecD one = zero + 1.0;
    VecD lane_index;   // 0, 1, .., W-1
    for (int j = 0; j < W; ++j) lane_index[j] = j;
    const double short_falling = s.largest_falling[kUniformBinShortTerms + 1];
    const double long_falling = s.largest_falling[kUniformBinTerms + 1];
    for (int i = 0; i < n; i += W) {
        const VecD k = lane_index + static_cast<double>(start + i);
        VecD c0, c1;
        load_lanes(c0, rows.count + i);
        load_lanes(c1, rows.count + i + 1);
        const VecD cycles = c1 - c0;
        const VecD lower_shift = (k - 1.0) * cycles;   // u(c0) / D
        const VecD far_enough = lower_shift < s.shift ? zero : one;
        const VecD inverse_cycles = 1.0 / (far_enough != 0.0 ? cycles : one);
        const VecD q0 = inverse_cycles * (1.0 / (k - 1.0));
        const VecD q1 = inverse_cycles * (1.0 / k);
        const VecD least_cycles = 1.0 < cycles - 1.0 ? cycles - 1.0 : one;
        const VecD allowed = least_cycles * s.tolerance;
        VecD bound;
        load_lanes(bound, rows.bound + i);
        const VecD x = q0 * kInverseTwoPi;
        VecD x_power = x;   // x^4, then x^6
        x_power *= x;
        x_power *= x;
        x_power *= x;
        const VecD short_terms =
            bound * x_power * short_falling <= allowed ? zero + kUniformBinShortTerms : zero;
        x_power *= x;
        x_power *= x;
        const VecD long_terms =
            bound * x_power * long_falling <= allowed ? zero + kUniformBinTerms : zero;
        const VecD fitting_terms = short_terms != 0.0 ? short_terms : long_terms;
        const VecD terms = far_enough != 0.0 ? fitting_terms : zero;
        store_lanes(rows.terms + i, terms);
        store_lanes(rows.cycles + i, cycles);
        VecD g0 = one;   // q0^(r-1)
        VecD g1 = one;   // q1^(r-1)
        for (int r = 1; r <= kUniformBinTerms; ++r) {
            const VecD used = static_cast<double>(r) <= terms ? one : zero;
            VecD h_upper, h_lower;
            load_lanes(h_upper, rows.h[r] + i + 1);
            load_lanes(h_lower, rows.h[r] + i);
            const VecD upper = h_upper * g1;
            const VecD lower = h_lower * g0;
            store_lanes(rows.upper[r] + i, used != 0.0 ? upper : zero);
            store_lanes(rows.lower[r] + i, used != 0.0 ? lower : zero);
            g0 *= q0;
            g1 *= q1;
        }
    }
}

// sum_r f_r w_r in two partial sums, odd and even r, added at the end.
inline __attribute__((always_inline)) double weighted_sum(const double* f,
                                                          const double (*w)[kRow], int i) {
    double odd = 0.0;
    double even = 0.0;
    for (int r = 1; r < kUniformBinTerms; r += 2) {
        odd += f[r] * w[r][i];
        even += f[r + 1] * w[r + 1][i];
    }
    return odd + even;
}

// Each exponent's sum over bins start .. start+n-1.
inline __attribute__((always_inline)) void term_rows(int start, int n, const UniformBinSetting& s,
                                                     const BlockRows& rows, double* term) {
    for (int e = 0; e < s.nb; ++e) {
        const double* power = s.power[e];
        const double* rise = s.rise[e];
        const double* f = s.falling[e];
        double* out = term + static_cast<long>(e) * s.nbins + start;
        for (int i = 0; i < n; ++i) {
            const int k = start + i;
            const double upper = weighted_sum(f, rows.upper, i);
            const double lower = weighted_sum(f, rows.lower, i);
            out[i] = rows.cycles[i] * rise[k] + power[k] * upper - power[k - 1] * lower;
        }
    }
}

template <typename VecD, int W>
inline __attribute__((always_inline)) void uniform_bin_terms_body(const double* cum_n,
                                                                  const UniformBinSetting& s,
                                                                  UniformBinTable& table) {
    BlockRows rows;
    for (int start = 2; start < s.nbins; start += kBlock) {
        const int n = s.nbins - start < kBlock ? s.nbins - start : kBlock;
        // the block's counts and bounds, padded with harmless values
        std::memcpy(rows.count, cum_n + start - 1, sizeof(double) * (n + 1));
        for (int i = n + 1; i < kRow; ++i) rows.count[i] = cum_n[start - 1 + n];
        std::memcpy(rows.bound, s.bound_start + start, sizeof(double) * n);
        for (int i = n; i < kRow; ++i) rows.bound[i] = 0.0;
        bernoulli_rows<VecD, W>(n + 1, rows);
        weight_rows<VecD, W>(start, n, s, rows);
        term_rows(start, n, s, rows, table.term.data());
        for (int i = 0; i < n; ++i) table.terms[start + i] = rows.terms[i];
        std::memcpy(table.whole.data() + start - 1, rows.whole, sizeof(double) * (n + 1));
    }
}

// Two doubles per vector: SSE2 on x86-64, whatever the compiler makes of it
// elsewhere.
void uniform_bin_terms_portable(const double* cum_n, const UniformBinSetting& s,
                                UniformBinTable& table) {
    uniform_bin_terms_body<VecD2, 2>(cum_n, s, table);
}

#ifdef FORCEPSD_X86
__attribute__((target("avx2"))) void uniform_bin_terms_avx2(const double* cum_n,
                                                            const UniformBinSetting& s,
                                                            UniformBinTable& table) {
    uniform_bin_terms_body<VecD4, 4>(cum_n, s, table);
}

// AVX-512F brings FMA with it; -ffp-contract=off keeps every multiply and add
// separate.
__attribute__((target("avx512f"))) void uniform_bin_terms_avx512(const double* cum_n,
                                                                 const UniformBinSetting& s,
                                                                 UniformBinTable& table) {
    uniform_bin_terms_body<VecD8, 8>(cum_n, s, table);
}
#endif

}  // namespace

void periodic_bernoulli_values(double c, double* h) {
    const double t = c - std::floor(c);
    bernoulli_values(t, h);
}

void uniform_bin_terms(const double* cum_n, const UniformBinSetting& setting,
                       UniformBinTable& table) {
    const int nbins = setting.nbins < 0 ? 0 : setting.nbins;
    table.terms.assign(nbins, 0.0);
    table.whole.resize(nbins);
    for (int k = 0; k < nbins && k < 2; ++k) table.whole[k] = std::floor(cum_n[k]);
    if (table.term.size() < static_cast<std::size_t>(setting.nb) * nbins)
        table.term.resize(static_cast<std::size_t>(setting.nb) * nbins);
    if (nbins < 3) return;
#ifdef FORCEPSD_X86
    const InstructionSet path = instruction_set_in_use();
    if (path == InstructionSet::avx512) return uniform_bin_terms_avx512(cum_n, setting, table);
    if (path == InstructionSet::avx2) return uniform_bin_terms_avx2(cum_n, setting, table);
#endif
    uniform_bin_terms_portable(cum_n, setting, table);
}
