// history_statistics.cpp - the figures of a history's samples in one pass.
#include "history_statistics.h"

#include <cmath>
#include <limits>

// With the running mean m_k and central sums M2, M3, M4 of the first k
// samples, sample x_{k+1} updates them as (Pebay 2008, Terriberry):
//
//     d = x - m_k,   e = d / (k + 1),   t = d e k
//     m_{k+1}  = m_k + e
//     M4 += t e^2 ((k+1)^2 - 3 (k+1) + 3) + 6 e^2 M2 - 4 e M3
//     M3 += t e (k - 1) - 3 e M2
//     M2 += t
//
// (M4 before M3 before M2, each from the old values).  Then
//
//     rms = sqrt(sum x^2 / n),   crest factor = max|x| / rms,
//     kurtosis = n M4 / M2^2     (Pearson's: m4 / m2^2 with m_j = M_j / n).
//
// The central sums never subtract large powers from one another, so a
// history far from 0 (a preload) keeps its kurtosis to rounding.  Sums in
// double over float samples.
forcepsd::HistoryStatistics history_statistics(const float* x, std::size_t n) {
    double mean = 0.0, m2 = 0.0, m3 = 0.0, m4 = 0.0;
    double sum_of_squares = 0.0;
    double peak = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double value = x[i];
        const double k = static_cast<double>(i);  // samples before this one
        const double count = k + 1.0;
        const double d = value - mean;
        const double e = d / count;
        const double e2 = e * e;
        const double t = d * e * k;
        mean += e;
        m4 += t * e2 * (count * count - 3.0 * count + 3.0) + 6.0 * e2 * m2 - 4.0 * e * m3;
        m3 += t * e * (count - 2.0) - 3.0 * e * m2;
        m2 += t;
        sum_of_squares += value * value;
        const double magnitude = std::fabs(value);
        if (magnitude > peak) peak = magnitude;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    forcepsd::HistoryStatistics s;
    s.peak = peak;
    s.rms = n > 0 ? std::sqrt(sum_of_squares / static_cast<double>(n)) : 0.0;
    s.crest_factor = s.rms > 0.0 ? peak / s.rms : nan;
    s.kurtosis = m2 > 0.0 ? static_cast<double>(n) * m4 / (m2 * m2) : nan;
    return s;
}
