// rainflow_counter.cpp - the streaming three-point rainflow count.
#include "rainflow_counter.h"

#include <cmath>

void rainflow_init(RainflowCounter& counter) {
    counter.size = 0;
    counter.points = 0;
}

// Room for `entries` stack entries and as many counted entries.
static inline void make_room(RainflowCounter& c, std::size_t entries) {
    if (c.value.size() < entries) {
        c.value.resize(entries);
        c.repeat.resize(entries);
    }
    if (c.range.size() < entries) {
        c.range.resize(entries);
        c.count.resize(entries);
    }
}

// The stack is worked on through locals (its top, its point count, the point
// just pushed), so that no value is read back right after it was stored.
// Values are widened to double once, when pushed; a range is their
// difference, as |(double) a - b| of the floats.
// Every counted entry takes at least one entry off the stack and every
// reversal adds at most one, so size + num_reversals bounds both.
std::size_t rainflow_feed(RainflowCounter& counter, const float* reversals,
                          std::size_t num_reversals) {
    make_room(counter, counter.size + num_reversals);
    double* value = counter.value.data();
    std::size_t* repeat = counter.repeat.data();
    double* range = counter.range.data();
    double* count = counter.count.data();
    std::size_t top = counter.size;  // entries on the stack
    std::size_t points = counter.points;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < num_reversals; ++i) {
        const double s = reversals[i];
        ++points;
        if (top > 0 && value[top - 1] == s) {
            ++repeat[top - 1];  // X = 0: nothing can count
            continue;
        }
        value[top] = s;
        repeat[top] = 1;
        ++top;
        // Top three points p, q, s, s a single point.  A group counts only
        // when p != q and q != s, so they are the values of the top three
        // entries and q is a single point too.
        while (points >= 3 && repeat[top - 2] == 1) {
            const double q = value[top - 2];
            const double p = value[top - 3];
            const double older = std::fabs(p - q);  // Y
            const double newer = std::fabs(q - s);  // X
            if (!(newer >= older && older > 0.0)) break;
            range[counted] = older;
            if (points == 3) {
                // Y starts at the bottom point: a half cycle, the bottom point
                // goes.  Two points cannot count.
                count[counted++] = kHalfCycle;
                value[0] = q;
                value[1] = s;
                top = 2;
                points = 2;
                break;
            }
            // A full cycle: q and one point of p's entry go, s moves down.
            count[counted++] = kFullCycle;
            top -= 2;
            points -= 2;
            if (--repeat[top - 1] == 0) --top;
            if (top > 0 && value[top - 1] == s) {
                ++repeat[top - 1];  // s joins a run: X = 0 from now on
                break;
            }
            value[top] = s;
            repeat[top] = 1;
            ++top;
        }
    }
    counter.size = top;
    counter.points = points;
    return counted;
}

std::size_t rainflow_finalize(RainflowCounter& counter) {
    make_room(counter, counter.size);
    const double* value = counter.value.data();
    std::size_t counted = 0;
    for (std::size_t j = 0; j + 1 < counter.size; ++j) {
        double range = std::fabs(value[j] - value[j + 1]);
        if (range > 0.0) {
            counter.range[counted] = range;
            counter.count[counted++] = kHalfCycle;
        }
    }
    rainflow_init(counter);
    return counted;
}
