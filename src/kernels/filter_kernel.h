// filter_kernel.h - the transmitted-force filter run on many lanes at once.
//
// A lane is one (damping case, grid point) pair: its own five coefficients
// and its own filter state, all lanes fed the same force history.  Lanes are
// filtered in groups of kLanesPerGroup, one block of samples at a time, in
// vector registers (2, 4 or 8 doubles, several vectors interleaved so that
// the recurrence's latency is hidden).  Every lane does the serial filter's
// arithmetic term for term, in the same order, without fused multiply-adds,
// so every path gives the scalar reference's results bit for bit.
//
// The vector path is chosen once per process from what the processor offers
// (instruction_set_in_use); FORCEPSD_FILTER_PATH=portable|avx2|avx512 in the
// environment asks for a narrower one (tests compare the paths).
#ifndef FORCEPSD_FILTER_KERNEL_H
#define FORCEPSD_FILTER_KERNEL_H

#include <cstddef>
#include <cstdint>

#include "instruction_set.h"

// Lanes of one group: a multiple of every vector path's lanes per pass.
const int kLanesPerGroup = 32;

// Coefficients and state of a group of lanes, one array element per lane.
//   x[i] = a1 x[i-1] + a2 x[i-2] + b0 y[i] + b1 y[i-1] + b2 y[i-2]
// A lane that is not in use has all five coefficients 0 and stays at 0.
// Only lanes [0, width) are filtered (width rounded up to a whole vector of
// the path); a group narrower than kLanesPerGroup gives the thread pool more
// groups of the same lanes without changing any lane's arithmetic.
struct alignas(64) FilterLanes {
    double a1[kLanesPerGroup];
    double a2[kLanesPerGroup];
    double b0[kLanesPerGroup];
    double b1[kLanesPerGroup];
    double b2[kLanesPerGroup];
    double x1[kLanesPerGroup];    // x[i-1], 0 at rest
    double x2[kLanesPerGroup];    // x[i-2], 0 at rest
    double peak[kLanesPerGroup];  // largest |x| so far, 0 at rest
    int width = kLanesPerGroup;   // lanes filtered, 1 .. kLanesPerGroup
};

// Sets lane `lane` to the given coefficients and to rest.
void set_filter_lane(FilterLanes& lanes, int lane, const double coefficients[5]);
// Every lane unused and at rest; width kLanesPerGroup.
void clear_filter_lanes(FilterLanes& lanes);

// Most samples of one block: one bit per sample in a lane's reversal word.
const std::size_t kMaxBlockSamples = 64;

// Filters samples y[0..count) (the samples i0 .. i0+count-1 of the history;
// y1 = y[i0-1], y2 = y[i0-2], 0 before the history starts; count <=
// kMaxBlockSamples) on every lane.  For row r (sample i = i0 + r) and lane j:
//   value[r * kLanesPerGroup + j] = (float) x[i-1], the output before this sample's
//   bit r of reversal_bits[j]     = 1 when (x[i-1] - x[i-2]) (x[i] - x[i-1]) <= 0
// so that x[i-1] is a peak, a valley or a point of a run of equal values.
// (The first two rows of a history need the caller's correction: x[-1] is no
// reversal, and x[0], the first point, always is.)  x1, x2 and peak advance
// by `count` samples; peak = max(peak, |x|) over every output x.  Lanes
// from lanes.width on (rounded up to the path's vector) are left alone: their
// values, bits and state are not written.
typedef void (*FilterBlockFunction)(FilterLanes& lanes, const float* y, std::size_t count,
                                    double y1, double y2, float* value,
                                    std::uint64_t* reversal_bits);

// The literal version: one lane after the other, one sample after the other.
void filter_block_reference(FilterLanes& lanes, const float* y, std::size_t count, double y1,
                            double y2, float* value, std::uint64_t* reversal_bits);

// Block function of a path (the processor must have it).
FilterBlockFunction filter_block_function(InstructionSet path);

#endif
