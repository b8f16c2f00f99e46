// rainflow_counter.h - the three-point rainflow count, fed one reversal at a
// time.
//
// The reversals enter a stack one at a time.  While the stack holds three or
// more points, with Y = |r[top-3] - r[top-2]| the older and
// X = |r[top-2] - r[top-1]| the newer range of its top three points:
// if X >= Y and Y > 0, range Y is counted, as a half cycle (dropping the
// bottom point) when it starts at the bottom of the stack, otherwise as a full
// cycle (dropping its two points).  What stays on the stack at the end is the
// residue: each nonzero range between neighbours counts as a half cycle.
// Every three-point group below the top has already failed the rule, so the
// entries come out in the order of a count that rescans the list from its
// start after every counted range.  Ranges are taken in double from the float
// reversals: |(double) a - b|.
//
// A run of equal reversals is held as one stack entry with a repeat count:
// the rule never counts a group in which two neighbours are equal, so only
// the number of equal points matters.  The stack then stays small (between
// repeats its ranges shrink towards the top), whatever the history's length.
//
// Use: rainflow_init, rainflow_feed for the reversals in time order (in as
// many calls as convenient), rainflow_finalize for the residue.  Each call
// leaves the entries it counted, in counting order, in range[0..k) (force
// units, > 0) and count[0..k) (0.5 or 1.0) of the counter and returns k.
#ifndef FORCEPSD_RAINFLOW_COUNTER_H
#define FORCEPSD_RAINFLOW_COUNTER_H

#include <cstddef>
#include <vector>

// Count of a range closed at the start of the history or left in the
// residue, and of a range closed between two later reversals.
const double kHalfCycle = 0.5;
const double kFullCycle = 1.0;

struct RainflowCounter {
    std::vector<double> value;        // entries [0, size): open reversals (floats,
                                      // widened), bottom first, neighbours differ
    std::vector<std::size_t> repeat;  // points of each entry (>= 1)
    std::size_t size = 0;             // entries on the stack
    std::size_t points = 0;           // open points: the sum of repeat
    std::vector<double> range;        // entries of the last call
    std::vector<double> count;
    // Storage only grows.
};

// Empties the stack (its storage is kept).
void rainflow_init(RainflowCounter& counter);

// Feeds reversals[0..num_reversals) in time order; returns the entries counted.
std::size_t rainflow_feed(RainflowCounter& counter, const float* reversals,
                          std::size_t num_reversals);

// Counts the residue and empties the stack; returns the entries counted.
std::size_t rainflow_finalize(RainflowCounter& counter);

#endif
