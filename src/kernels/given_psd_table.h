// given_psd_table.h - a PSD given as a table (a psd event, a PSD to check, a
// spectrum handed to Python), read as given: the response moments of every
// SDOF system integrate the whole table, with its own interpolation, against
// the exact squared transmissibility.
//
// The table is a list of segments [lower_k, upper_k] (Hz), each with the
// PSD at its two ends (unit^2/Hz, >= 0), in rising order and not
// overlapping.  Between its ends a segment is
//   log_log: G(f) = G_lo (f / f_lo)^s,  s = ln(G_hi / G_lo) / ln(f_hi / f_lo)
//            (0 over the whole segment when either end is 0);
//   linear:  G(f) = G_lo + (G_hi - G_lo) (f - f_lo) / (f_hi - f_lo);
//   bands:   G(f) = G_lo (= G_hi), a level band.
// Outside every segment the PSD is 0.  Content below the grid's first and
// above its last natural frequency counts like any other.
//
// The moments of natural frequency fn and damping zeta,
//   m_p = integral of f^p G(f) |H(f)|^2 df,  p = 0, 1, 2, 4,
//   |H|^2 = num / ((1 - r^2)^2 + (2 zeta r)^2),  r = f / fn, num = 1 + (2 zeta r)^2
//   for the transmitted force and 1 for the relative displacement,
// are taken in x = ln f, m_p = integral of f^(p+1) G |H|^2 dx, by
// Gauss-Legendre over sub-intervals of each segment.  A sub-interval at a
// distance d (in ln f) from ln fn is at most kResonanceStep max(zeta, d)
// wide, so the resonance peak (half-width zeta in ln f) and its flanks are
// resolved; never wider than kWidestStep, so that f^5 varies by little more
// than a factor e over it; and never wider than kSlopeStep / |s| on a log-log
// segment of slope s.  With kGaussNodes nodes the nearest pole of |H|^2 lies
// far enough outside each sub-interval that the rule is within about 1e-10
// of the integral.
#ifndef FORCEPSD_GIVEN_PSD_TABLE_H
#define FORCEPSD_GIVEN_PSD_TABLE_H

#include <cstddef>
#include <string>
#include <vector>

#include "forcepsd.h"

struct GivenSpectrum {
    forcepsd::Interpolation form = forcepsd::Interpolation::log_log;
    std::vector<double> lower, upper;              // segment ends, Hz
    std::vector<double> lower_level, upper_level;  // PSD at those ends, unit^2/Hz
    // The rule over each whole segment, which every natural frequency far
    // enough from it uses: [k * kGaussNodes + n], node frequency (Hz) and
    // w_n (x_hi - x_lo) f_n G(f_n), which times f^p |H|^2 sums to m_p.
    std::vector<double> node_f, node_weight;
    // The same with kFewNodes nodes, [k * kFewNodes + n], for natural
    // frequencies from which the segment is a small fraction of the widest
    // sub-interval.
    std::vector<double> few_node_f, few_node_weight;
};

// The bounds of a table: frequencies 0 (linear and bands) or within
// [kLowestTableFrequency, kHighestTableFrequency] Hz, values 0 or within
// [kSmallestTableValue, kLargestTableValue].  Inside them no product of the
// moments overflows or underflows to a denormal, and a log-log segment
// needs at most |ln(G_hi / G_lo)| / kSlopeStep < 1000 sub-intervals.
const double kLowestTableFrequency = 1e-6;
const double kHighestTableFrequency = 1e7;
const double kSmallestTableValue = 1e-200;
const double kLargestTableValue = 1e200;

// Sub-interval widths in ln f, and the nodes of the rule on each.
const double kResonanceStep = 0.5;
const double kWidestStep = 0.2;
const double kSlopeStep = 1.0;
const int kGaussNodes = 8;
// A segment at most 1/kFewNodesShare of the widest sub-interval at its
// distance from the resonance takes kFewNodes nodes: the nearest pole of
// |H|^2 then lies about four times farther out, relative to the segment,
// and four nodes are as close to the integral as eight are at full width.
const int kFewNodes = 4;
const double kFewNodesShare = 4.0;

// The spectrum of a table.  log_log and linear: freq[k] (Hz, rising) and
// value[k] are breakpoints, segment k runs from breakpoint k to k+1.
// bands: band k runs from freq[k] to band_end[k] at level value[k].  The
// table is taken as it is; table_problem() says what is wrong with one.
GivenSpectrum spectrum_of_table(forcepsd::Interpolation form, const std::vector<double>& freq,
                                const std::vector<double>& value,
                                const std::vector<double>& band_end);

// "" when the table can be read as a spectrum of that form, else what is
// wrong with it: "must hold at least two rows [frequency, PSD value]" (one
// band for bands), or "row N: ..." (N from 1) for a frequency that is not
// finite and above 0 (log_log) or at or above 0 (linear, bands), one that
// does not rise, a band that ends at or below its start or overlaps the one
// before, a PSD value that is negative or not finite, and a frequency or a
// value outside the table's bounds (above).  Zero values are sound: they
// carry no energy.
std::string table_problem(forcepsd::Interpolation form, const std::vector<double>& freq,
                          const std::vector<double>& value, const std::vector<double>& band_end);

// Integral of the PSD over its whole table, unit^2 (the mean square).
double spectrum_mean_square(const GivenSpectrum& spectrum);

// m0, m1, m2, m4 (frequency in Hz) of the `metric` response of natural
// frequency f_nat (Hz) and damping ratio zeta into m[0..3] (|H|^2 as
// response_transmissibility_parts gives it).
void spectrum_response_moments(const GivenSpectrum& spectrum, forcepsd::ResponseMetric metric,
                               double f_nat, double zeta, double* m);

#endif
