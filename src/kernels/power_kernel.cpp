// power_kernel.cpp - a^b over a block, in arithmetic the compiler can put in
// vector registers; one copy per instruction set, chosen with the filter's.
#include "power_kernel.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define FORCEPSD_X86 1
#endif

namespace {

// 1/(2k+1), k = 0 .. 11: the atanh series in s^2.  s^24/25 < 1e-18.
const double kOddReciprocal[12] = {1.0,        1.0 / 3.0,  1.0 / 5.0,  1.0 / 7.0,
                                   1.0 / 9.0,  1.0 / 11.0, 1.0 / 13.0, 1.0 / 15.0,
                                   1.0 / 17.0, 1.0 / 19.0, 1.0 / 21.0, 1.0 / 23.0};
// 1/k!, k = 0 .. 14: e^z for |z| <= 0.35, z^15/15! < 1e-19.
const double kInverseFactorial[15] = {
    1.0,
    1.0,
    1.0 / 2.0,
    1.0 / 6.0,
    1.0 / 24.0,
    1.0 / 120.0,
    1.0 / 720.0,
    1.0 / 5040.0,
    1.0 / 40320.0,
    1.0 / 362880.0,
    1.0 / 3628800.0,
    1.0 / 39916800.0,
    1.0 / 479001600.0,
    1.0 / 6227020800.0,
    1.0 / 87178291200.0};
const double kLn2 = 0.6931471805599453094;
const double kLog2e = 1.4426950408889634074;
const std::uint64_t kMantissaMask = (std::uint64_t{1} << 52) - 1;
// 2^52 - 1 - (mantissa bits of the double below sqrt(2)): a mantissa plus it
// reaches 2^52 exactly when 1.mantissa >= sqrt(2) as a double.
const std::uint64_t kAboveSqrt2 = kMantissaMask - 0x6A09E667F3BCCULL;
// 1.5 x 2^52: x + it - it rounds |x| < 2^51 to the nearest integer, which
// then sits in the low bits of x + it.
const double kRoundingShift = 6755399441055744.0;
const std::uint64_t kRoundingShiftBits = 0x4338000000000000ULL;
// 2^52: the bits of 2^52 + k, k < 2^52, are those of 2^52 plus k.
const double kTwo52 = 4503599627370496.0;
const std::uint64_t kTwo52Bits = 0x4330000000000000ULL;

inline std::uint64_t bits_of(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline double double_of(std::uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// sum c[k] x^k, k = 0 .. 11, by Estrin's scheme: pairs c[2k] + c[2k+1] x
// combined with x^2, then x^4, then x^8.  Its dependency chain is four
// multiply-add steps deep instead of eleven.
inline __attribute__((always_inline)) double estrin12(const double* c, double x) {
    const double x2 = x * x;
    const double x4 = x2 * x2;
    const double x8 = x4 * x4;
    const double q0 = c[0] + c[1] * x, q1 = c[2] + c[3] * x, q2 = c[4] + c[5] * x;
    const double q3 = c[6] + c[7] * x, q4 = c[8] + c[9] * x, q5 = c[10] + c[11] * x;
    const double r0 = q0 + q1 * x2, r1 = q2 + q3 * x2, r2 = q4 + q5 * x2;
    return (r0 + r1 * x4) + r2 * x8;
}

// sum c[k] x^k, k = 0 .. 14, the same way.
inline __attribute__((always_inline)) double estrin15(const double* c, double x) {
    const double x2 = x * x;
    const double x4 = x2 * x2;
    const double x8 = x4 * x4;
    const double q0 = c[0] + c[1] * x, q1 = c[2] + c[3] * x, q2 = c[4] + c[5] * x;
    const double q3 = c[6] + c[7] * x, q4 = c[8] + c[9] * x, q5 = c[10] + c[11] * x;
    const double q6 = c[12] + c[13] * x;
    const double r0 = q0 + q1 * x2, r1 = q2 + q3 * x2, r2 = q4 + q5 * x2;
    const double r3 = q6 + c[14] * x2;
    return (r0 + r1 * x4) + (r2 + r3 * x4) * x8;
}

// The formula of the header on out[0..n): no branch, no call, no 64-bit
// integer comparison, so that the loop goes into vector registers even on
// the portable path; values outside its range are mended after.
inline __attribute__((always_inline)) void power_block_body(const double* a, std::size_t n,
                                                             double b, double* out) {
    // b = b_hi + b_lo, b_hi with 26 significant bits, so b_hi e and b_lo e are
    // exact for |e| <= 1024.
    const double b_hi = double_of(bits_of(b) & ~((std::uint64_t{1} << 27) - 1));
    const double b_lo = b - b_hi;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t bits = bits_of(a[i]);
        // a = 2^(biased - 1023) 1.mantissa; exact integers as doubles without
        // a conversion instruction: the bits of 2^52 + k.
        // halve = 1 when 1.mantissa >= sqrt(2): then m = 1.mantissa / 2 and the
        // exponent one more.
        const std::uint64_t mantissa = bits & kMantissaMask;
        const std::uint64_t halve = (mantissa + kAboveSqrt2) >> 52;
        const double m = double_of(mantissa | ((1023 - halve) << 52));
        const double biased = double_of(kTwo52Bits | ((bits >> 52) & 0x7ff)) - kTwo52;
        const double e = (biased - 1023.0) + (double_of(kTwo52Bits | halve) - kTwo52);

        const double s = (m - 1.0) / (m + 1.0);
        const double log2_m = (2.0 * s * estrin12(kOddReciprocal, s * s)) * kLog2e;

        const double p1 = b_hi * e;
        const double p2 = b_lo * e;
        const double p3 = b * log2_m;
        const double shifted = (p1 + p2 + p3) + kRoundingShift;
        const double nearest = shifted - kRoundingShift;
        const double r = ((p1 - nearest) + p2) + p3;

        const double growth = estrin15(kInverseFactorial, r * kLn2);
        // n + 1023 in the exponent field (two's complement wraps for n < 0)
        const std::uint64_t whole = bits_of(shifted) - kRoundingShiftBits;
        out[i] = growth * double_of((whole + 1023) << 52);
    }
}

// Elements outside the formula's range: a not a normal finite number, |b| >
// 1024, or |b log2 a| near the exponent range of a double.
void mend_block(const double* a, std::size_t n, double b, double* out) {
    const bool b_in_range = std::fabs(b) <= 1024.0;
    for (std::size_t i = 0; i < n; ++i) {
        const int biased = static_cast<int>((bits_of(a[i]) >> 52) & 0x7ff);
        const double e = static_cast<double>(biased - 1023);
        if (!b_in_range || biased == 0 || biased == 0x7ff || std::fabs(b) * (std::fabs(e) + 1.0) > 1000.0) {
            out[i] = std::pow(a[i], b);
        }
    }
}

void power_block_portable(const double* a, std::size_t n, double b, double* out) {
    power_block_body(a, n, b, out);
    mend_block(a, n, b, out);
}

#ifdef FORCEPSD_X86
__attribute__((target("avx2"))) void power_block_avx2(const double* a, std::size_t n, double b,
                                                      double* out) {
    power_block_body(a, n, b, out);
    mend_block(a, n, b, out);
}

__attribute__((target("avx512f"))) void power_block_avx512(const double* a, std::size_t n,
                                                           double b, double* out) {
    power_block_body(a, n, b, out);
    mend_block(a, n, b, out);
}
#endif

}  // namespace

PowerBlockFunction power_block_function(InstructionSet path) {
#ifdef FORCEPSD_X86
    if (path == InstructionSet::avx512) return power_block_avx512;
    if (path == InstructionSet::avx2) return power_block_avx2;
#else
    (void)path;
#endif
    return power_block_portable;
}

void add_entry_damage(const double* amplitude, const double* count, const unsigned* lane,
                      std::size_t num_entries, const double* b, std::size_t num_exponents,
                      double* power, double* sum) {
    if (num_entries == 0) return;
    PowerBlockFunction powers = power_block_function(instruction_set_in_use());
    for (std::size_t m = 0; m < num_exponents; ++m) {
        powers(amplitude, num_entries, b[m], power);
        if (lane == nullptr) {
            for (std::size_t e = 0; e < num_entries; ++e) sum[m] += power[e] * count[e];
        } else {
            for (std::size_t e = 0; e < num_entries; ++e) {
                sum[lane[e] * num_exponents + m] += power[e] * count[e];
            }
        }
    }
}
