// history_statistics.h - peak, rms, crest factor and kurtosis of a history's
// samples, in one pass over them.
#ifndef FORCEPSD_HISTORY_STATISTICS_H
#define FORCEPSD_HISTORY_STATISTICS_H

#include <cstddef>

#include "forcepsd.h"

// The figures of x[0 .. n) (force units), as forcepsd::HistoryStatistics
// defines them.  n = 0 gives peak and rms 0, crest factor and kurtosis NaN.
forcepsd::HistoryStatistics history_statistics(const float* x, std::size_t n);

#endif
