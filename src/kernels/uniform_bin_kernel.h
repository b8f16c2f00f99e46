// uniform_bin_kernel.h - the fixed-order boundary form of the Dirlik bins,
// every bin of a population at once, in vector lanes.
//
// With range values k w and cumulative counts c_k that never fall, bin k
// holds the cycles n in (c_(k-1), c_k], whose amplitude u = k w/2 at n = c_k
// rises by w/2 over n_k = c_k - c_(k-1) cycles.  In units of (w/2)^b the sum
// of u^b over the bin is
//   n_k R_k + k^b sum_r f_r h_r(c_k) q1^(r-1) - (k-1)^b sum_r f_r h_r(c_(k-1)) q0^(r-1),
//   R_k = (k^(b+1) - (k-1)^(b+1)) / (b+1),  f_r = b (b-1) ... (b-r+2),
//   q0 = 1 / ((k-1) n_k),  q1 = 1 / (k n_k),
//   h_r(c) = (-1)^r B_r({c}) / r!  (periodic Bernoulli functions),
// summed over r = 1 .. 4 where the bound of the first term left out,
//   bound_k (q0 / (2 pi))^terms max_e |f_(terms+1)|,
// is below the tolerance times the least the bin's cycles add up to,
// max(1, n_k - 1), else over r = 1 .. 6 where that suffices, else not at all
// (the caller sums such a bin another way).  A bin is tried only from
// (k-1) n_k >= shift cycles away from u = 0.
//
// Every bin is computed independently of the others, so the bins run side by
// side in vector registers.  Each lane does the scalar arithmetic term for
// term, in a fixed order, without fused multiply-adds (the 4-term sum is the
// 6-term one with zero weights for r = 5, 6, which adds exact zeros): the
// results are the same bits on every path.
#ifndef FORCEPSD_UNIFORM_BIN_KERNEL_H
#define FORCEPSD_UNIFORM_BIN_KERNEL_H

#include <vector>

// Highest number of terms, and the shorter sum tried first.
const int kUniformBinTerms = 6;
const int kUniformBinShortTerms = 4;

// Most exponents of one call.
const int kUniformBinExponents = 8;

struct UniformBinSetting {
    int nbins = 0;                   // bins 0 .. nbins-1; bins 2 .. nbins-1 are computed
    double shift = 0.0;              // least (k-1) n_k, cycles
    double tolerance = 0.0;          // relative accuracy asked of a bin
    const double* bound_start = nullptr;     // bound_k, k >= 2 (of the largest exponent)
    double largest_falling[kUniformBinTerms + 2] = {};   // max_e |f_r|, r = 1 .. 7
    int nb = 0;                                           // exponents, <= kUniformBinExponents
    const double* power[kUniformBinExponents] = {};       // k^b of exponent e
    const double* rise[kUniformBinExponents] = {};        // R_k of exponent e
    double falling[kUniformBinExponents][kUniformBinTerms + 1] = {};   // f_r, r = 1 .. 6
};

// Results per bin k (entries 0 and 1 unused): terms[k] = 0, 4 or 6 terms
// summed, and term[e * nbins + k] the bin's sum in units of (w/2)^b_e where
// terms[k] > 0 (unspecified elsewhere); whole[k] = floor(cum_n[k]) for
// every k, whole numbers as doubles.
struct UniformBinTable {
    std::vector<double> terms;
    std::vector<double> term;
    std::vector<double> whole;
};

// h_r(c) = (-1)^r B_r({c}) / r!, r = 1 .. kUniformBinTerms, into h[1 ..]:
// the values the table is built from, at one count c.
void periodic_bernoulli_values(double c, double* h);

// Fills the table for the counts cum_n[0 .. nbins-1] (finite, never falling).
void uniform_bin_terms(const double* cum_n, const UniformBinSetting& setting,
                       UniformBinTable& table);

#endif
