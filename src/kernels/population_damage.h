// population_damage.h - damage of a Dirlik cycle population without building it.
//
// The Dirlik evaluation turns the cumulative expected cycle count of the range
// bins into a definite population: cycle number x = 1 .. N-1 receives the range
// found by inverse interpolation of x in the cumulative counts, and the damage
// for exponent b is the sum of (range / 2)^b over the population.  Built one
// cycle at a time this costs N powers (N = rate x duration, tens of millions of
// cycles for minutes of vibration).  The cycles a bin receives are consecutive
// numbers whose amplitudes form an arithmetic progression, so the damage is
// summed bin by bin, in closed form where a bin holds many cycles: the cost
// depends on the number of bins only, and no memory grows with N.
#ifndef FORCEPSD_POPULATION_DAMAGE_H
#define FORCEPSD_POPULATION_DAMAGE_H

// Damage sum of the Dirlik cycle population defined by the cumulative counts
// cum_n[0..nbins-1] and the bin range values range_bin[0..nbins-1], with
// total_cycles = N: for each exponent b[e] (> 0), damage[e] = sum over cycle
// numbers x = 0..N of (r(x) / 2)^b[e], r(x) being the range that inverse
// interpolation assigns to x (0 for x = 0, x = N and numbers that find no bin).
//
// The assignment is that of the cycle-by-cycle inverse interpolation: x goes
// to the first bin k >= the search start with cum_n[k-1] <= x <= cum_n[k]
// (both bounds inclusive), where the search start is 1 at first and max(k-1, 1)
// after a hit in bin k; r(x) = range_bin[k-1] (1 - t) + range_bin[k] t with
// t = (x - cum_n[k-1]) / (cum_n[k] - cum_n[k-1]).  cum_n may be non-monotone;
// non-finite inputs give the non-finite result the cycle-by-cycle sum gives.
// Agrees with the cycle-by-cycle sum to about 1e-14 relative.  Range values
// k x range_bin[1] (the Dirlik bins) are served from per-thread tables of k^b
// for the last eight exponents used, filled on first use of an exponent.
void population_damage(const double* cum_n, const double* range_bin, int nbins,
                       long long total_cycles, const double* b, int nb, double* damage);

#endif
