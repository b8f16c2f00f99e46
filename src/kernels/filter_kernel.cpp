// filter_kernel.cpp - the scalar reference filter and its vector versions;
// which one runs is asked of instruction_set.h.
#include "filter_kernel.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define FORCEPSD_X86 1
#endif

void set_filter_lane(FilterLanes& lanes, int lane, const double coefficients[5]) {
    lanes.a1[lane] = coefficients[0];
    lanes.a2[lane] = coefficients[1];
    lanes.b0[lane] = coefficients[2];
    lanes.b1[lane] = coefficients[3];
    lanes.b2[lane] = coefficients[4];
    lanes.x1[lane] = 0.0;
    lanes.x2[lane] = 0.0;
    lanes.peak[lane] = 0.0;
}

void clear_filter_lanes(FilterLanes& lanes) {
    const double zero[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    for (int j = 0; j < kLanesPerGroup; ++j) set_filter_lane(lanes, j, zero);
    lanes.width = kLanesPerGroup;
}

// x[i] = a1 x[i-1] + a2 x[i-2] + b0 y[i] + b1 y[i-1] + b2 y[i-2], the five
// terms added in this order; x[i-1] is a reversal when
// (x[i-1] - x[i-2]) (x[i] - x[i-1]) <= 0; peak = max(peak, |x[i]|).
void filter_block_reference(FilterLanes& lanes, const float* y, std::size_t count, double y1,
                            double y2, float* value, std::uint64_t* reversal_bits) {
    for (int j = 0; j < lanes.width; ++j) {
        const double a1 = lanes.a1[j], a2 = lanes.a2[j];
        const double b0 = lanes.b0[j], b1 = lanes.b1[j], b2 = lanes.b2[j];
        double x1 = lanes.x1[j];   // x[i-1]
        double x2 = lanes.x2[j];   // x[i-2]
        double peak = lanes.peak[j];
        double u1 = y1;            // y[i-1]
        double u2 = y2;            // y[i-2]
        std::uint64_t bits = 0;
        for (std::size_t r = 0; r < count; ++r) {
            double u = y[r];
            double x = a1 * x1 + a2 * x2 + b0 * u + b1 * u1 + b2 * u2;
            value[r * kLanesPerGroup + j] = static_cast<float>(x1);
            bits |= static_cast<std::uint64_t>((x1 - x2) * (x - x1) <= 0.0) << r;
            double magnitude = x < 0.0 ? -x : x;
            peak = magnitude > peak ? magnitude : peak;
            x2 = x1;
            x1 = x;
            u2 = u1;
            u1 = u;
        }
        lanes.x1[j] = x1;
        lanes.x2[j] = x2;
        lanes.peak[j] = peak;
        reversal_bits[j] = bits;
    }
}

// ---- Vector versions ---------------------------------------------------------
//
// The same arithmetic on W lanes per vector, U vectors interleaved: the five
// terms of one output wait on each other (about 20 cycles), so U independent
// vectors keep the arithmetic units busy.  The previous rise x[i-1] - x[i-2]
// is kept from the step before, where it was computed from the same two
// values.  The peak |x| is kept as the largest and the smallest x of the
// block (two instructions per step instead of five), folded in at its end.
// Vectors are GCC vector extensions; the body is compiled once per
// instruction set by inlining it into a function with that target.

typedef double VecD2 __attribute__((vector_size(16)));
typedef float VecF2 __attribute__((vector_size(8)));
typedef std::uint64_t VecU2 __attribute__((vector_size(16)));
typedef double VecD4 __attribute__((vector_size(32)));
typedef float VecF4 __attribute__((vector_size(16)));
typedef std::uint64_t VecU4 __attribute__((vector_size(32)));
typedef double VecD8 __attribute__((vector_size(64)));
typedef float VecF8 __attribute__((vector_size(32)));
typedef std::uint64_t VecU8 __attribute__((vector_size(64)));

// Lanes [first, first + W U) of a group, one pass over the block.
template <typename VecD, typename VecF, typename VecU, int W, int U>
static inline __attribute__((always_inline)) void filter_pass(
    FilterLanes& lanes, int first, const float* y, std::size_t count, double y1_start,
    double y2_start, float* value, std::uint64_t* reversal_bits) {
    VecD a1[U], a2[U], b0[U], b1[U], b2[U], x1[U], x2[U], rise[U], peak[U];
    VecU bits[U];
    VecD high[U], low[U];  // largest and smallest x of this block, from 0
    for (int v = 0; v < U; ++v) {
        const int lane = first + v * W;
        std::memcpy(&a1[v], lanes.a1 + lane, sizeof(VecD));
        std::memcpy(&a2[v], lanes.a2 + lane, sizeof(VecD));
        std::memcpy(&b0[v], lanes.b0 + lane, sizeof(VecD));
        std::memcpy(&b1[v], lanes.b1 + lane, sizeof(VecD));
        std::memcpy(&b2[v], lanes.b2 + lane, sizeof(VecD));
        std::memcpy(&x1[v], lanes.x1 + lane, sizeof(VecD));
        std::memcpy(&x2[v], lanes.x2 + lane, sizeof(VecD));
        std::memcpy(&peak[v], lanes.peak + lane, sizeof(VecD));
        rise[v] = x1[v] - x2[v];
        bits[v] = VecU{};
        high[v] = VecD{};
        low[v] = VecD{};
    }
    double u1 = y1_start;
    double u2 = y2_start;
    for (std::size_t r = 0; r < count; ++r) {
        const double u = y[r];
        const std::uint64_t row_bit = std::uint64_t{1} << r;
        float* value_row = value + r * kLanesPerGroup + first;
        for (int v = 0; v < U; ++v) {
            // x[i] = a1 x[i-1] + a2 x[i-2] + b0 y[i] + b1 y[i-1] + b2 y[i-2]
            VecD x = a1[v] * x1[v] + a2[v] * x2[v] + b0[v] * u + b1[v] * u1 + b2[v] * u2;
            VecD new_rise = x - x1[v];
            VecF before = __builtin_convertvector(x1[v], VecF);
            // the comparison gives all ones or all zeros per lane
            VecU turn = reinterpret_cast<VecU>(rise[v] * new_rise <= 0.0);
            std::memcpy(value_row + v * W, &before, sizeof before);
            bits[v] |= turn & row_bit;
            high[v] = x > high[v] ? x : high[v];
            low[v] = x < low[v] ? x : low[v];
            rise[v] = new_rise;
            x2[v] = x1[v];
            x1[v] = x;
        }
        u2 = u1;
        u1 = u;
    }
    for (int v = 0; v < U; ++v) {
        // max |x| = max(max x, -min x), exactly; a run of zeros leaves +0.
        VecD flipped = -low[v];
        VecD largest = flipped > high[v] ? flipped : high[v];
        peak[v] = largest > peak[v] ? largest : peak[v];
        const int lane = first + v * W;
        std::memcpy(lanes.x1 + lane, &x1[v], sizeof(VecD));
        std::memcpy(lanes.x2 + lane, &x2[v], sizeof(VecD));
        std::memcpy(lanes.peak + lane, &peak[v], sizeof(VecD));
        std::memcpy(reversal_bits + lane, &bits[v], sizeof(VecU));
    }
}

// Lanes [0, width) in passes of U = 4 vectors while 4 are left, then one of 2
// and one of 1: a narrow group costs the passes its lanes need, no more.
template <typename VecD, typename VecF, typename VecU, int W>
static inline __attribute__((always_inline)) void filter_block_vectors(
    FilterLanes& lanes, const float* y, std::size_t count, double y1, double y2, float* value,
    std::uint64_t* reversal_bits) {
    int first = 0;
    while (first < lanes.width) {
        const int left = lanes.width - first;
        if (left >= 4 * W) {
            filter_pass<VecD, VecF, VecU, W, 4>(lanes, first, y, count, y1, y2, value, reversal_bits);
            first += 4 * W;
        } else if (left > W) {
            filter_pass<VecD, VecF, VecU, W, 2>(lanes, first, y, count, y1, y2, value, reversal_bits);
            first += 2 * W;
        } else {
            filter_pass<VecD, VecF, VecU, W, 1>(lanes, first, y, count, y1, y2, value, reversal_bits);
            first += W;
        }
    }
}

// Two doubles per vector: SSE2 on x86-64, whatever the compiler makes of it
// elsewhere.
static void filter_block_portable(FilterLanes& lanes, const float* y, std::size_t count,
                                  double y1, double y2, float* value, std::uint64_t* reversal_bits) {
    filter_block_vectors<VecD2, VecF2, VecU2, 2>(lanes, y, count, y1, y2, value, reversal_bits);
}

#ifdef FORCEPSD_X86
__attribute__((target("avx2"))) static void filter_block_avx2(
    FilterLanes& lanes, const float* y, std::size_t count, double y1, double y2, float* value,
    std::uint64_t* reversal_bits) {
    filter_block_vectors<VecD4, VecF4, VecU4, 4>(lanes, y, count, y1, y2, value, reversal_bits);
}

// AVX-512F brings FMA with it; -ffp-contract=off keeps every multiply and add
// separate, as in the reference.
__attribute__((target("avx512f"))) static void filter_block_avx512(
    FilterLanes& lanes, const float* y, std::size_t count, double y1, double y2, float* value,
    std::uint64_t* reversal_bits) {
    filter_block_vectors<VecD8, VecF8, VecU8, 8>(lanes, y, count, y1, y2, value, reversal_bits);
}
#endif

FilterBlockFunction filter_block_function(InstructionSet path) {
#ifdef FORCEPSD_X86
    if (path == InstructionSet::avx512) return filter_block_avx512;
    if (path == InstructionSet::avx2) return filter_block_avx2;
#else
    (void)path;
#endif
    return filter_block_portable;
}
