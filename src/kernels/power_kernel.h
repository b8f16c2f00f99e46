// power_kernel.h - a^b for a block of amplitudes and one exponent, the power
// of every counted rainflow range, and the damage sums made of them.
//
// a^b = 2^(b log2 a), evaluated in plain double arithmetic (no library call,
// no fused multiply-add) so that every vector path gives the same bits:
//   a = 2^e m with m in [sqrt(1/2), sqrt(2)),
//   ln m = 2 atanh(s) = 2 (s + s^3/3 + s^5/5 + ...), s = (m - 1)/(m + 1), |s| <= 0.172,
//   b log2 a = b e + b log2 m, with b e exact (b split into two halves of
//   26 and 27 bits), rounded to the nearest integer n plus a remainder r,
//   |r| <= 1/2 + small,
//   2^r = e^(r ln 2) by its Taylor series to the 14th power,
//   a^b = 2^n 2^r.
// Relative error a few units of 1e-16 (compared with std::pow, which is
// itself within one unit in the last place).  Amplitudes that are not
// normal finite numbers, exponents beyond +-1024 and results near the ends
// of the double range are handed to std::pow.
#ifndef FORCEPSD_POWER_KERNEL_H
#define FORCEPSD_POWER_KERNEL_H

#include <cstddef>

#include "instruction_set.h"

// out[i] = a[i]^b for i in [0, n); a[i] > 0.
typedef void (*PowerBlockFunction)(const double* a, std::size_t n, double b, double* out);

// The function of a vector path (the processor must have it).
PowerBlockFunction power_block_function(InstructionSet path);

// Fatigue damage of counted rainflow entries, D(b) = sum of count (range/2)^b:
// for every entry e in order and every exponent b[m],
//   sum[lane[e] * num_exponents + m] += amplitude[e]^b[m] count[e]
// (lane == nullptr: every entry belongs to lane 0).  Each sum receives its
// terms in entry order, so a lane's sums are those of a serial loop over its
// entries.  power: scratch room for num_entries values.  Uses the process's
// vector path.
void add_entry_damage(const double* amplitude, const double* count, const unsigned* lane,
                      std::size_t num_entries, const double* b, std::size_t num_exponents,
                      double* power, double* sum);

#endif
