// rainflow_counter.cpp - the streaming three-point rainflow count.
#include "rainflow_counter.h"

#include <cmath>

void rainflow_init(RainflowCounter& counter) {
    counter.value.clear();
    counter.repeat.clear();
    counter.points = 0;
}

// One more point v on top of the stack.
static inline void push_point(RainflowCounter& c, float v) {
    if (!c.value.empty() && c.value.back() == v) {
        ++c.repeat.back();
    } else {
        c.value.push_back(v);
        c.repeat.push_back(1);
    }
    ++c.points;
}

// Counts what the top three points p, q, s allow, after each push.  A group
// counts only when p != q and q != s, so p, q and s are the values of the top
// three entries and q and s are single points.
static inline void count_top(RainflowCounter& c, std::vector<double>& ranges,
                             std::vector<double>& counts) {
    while (c.points >= 3) {
        const std::size_t top = c.value.size() - 1;
        if (c.repeat[top] != 1 || c.repeat[top - 1] != 1) return;  // X = 0 or Y = 0
        const float p = c.value[top - 2];
        const float q = c.value[top - 1];
        const float s = c.value[top];
        const double older = std::fabs(static_cast<double>(p) - q);  // Y
        const double newer = std::fabs(static_cast<double>(q) - s);  // X
        if (!(newer >= older && older > 0.0)) return;
        ranges.push_back(older);
        if (c.points == 3) {
            // Y starts at the bottom point: a half cycle, the bottom point goes.
            counts.push_back(kHalfCycle);
            c.value.erase(c.value.begin());
            c.repeat.erase(c.repeat.begin());
            c.points = 2;
        } else {
            // A full cycle: p (one point of its entry) and q go, s moves down.
            counts.push_back(kFullCycle);
            c.value.resize(top - 1);
            c.repeat.resize(top - 1);
            c.points -= 3;
            if (--c.repeat[top - 2] == 0) {
                c.value.pop_back();
                c.repeat.pop_back();
            }
            push_point(c, s);
        }
    }
}

void rainflow_feed(RainflowCounter& counter, const float* reversals, std::size_t count,
                   std::vector<double>& ranges, std::vector<double>& counts) {
    for (std::size_t i = 0; i < count; ++i) {
        push_point(counter, reversals[i]);
        count_top(counter, ranges, counts);
    }
}

void rainflow_finalize(RainflowCounter& counter, std::vector<double>& ranges,
                       std::vector<double>& counts) {
    for (std::size_t j = 0; j + 1 < counter.value.size(); ++j) {
        double range = std::fabs(static_cast<double>(counter.value[j]) - counter.value[j + 1]);
        if (range > 0.0) {
            ranges.push_back(range);
            counts.push_back(kHalfCycle);
        }
    }
    rainflow_init(counter);
}
