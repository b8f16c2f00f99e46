// extreme_response.h - the largest transmitted force to expect from a
// stationary Gaussian response, for the over-test check of a test PSD.
#ifndef FORCEPSD_EXTREME_RESPONSE_H
#define FORCEPSD_EXTREME_RESPONSE_H

#include <vector>

// Below this number of zero up-crossings nu T the peak is held at its value
// there (see expected_largest_peak): e, where u = sqrt(2 ln(nu T)) = sqrt(2).
const double kSmallestCrossingCount = 2.718281828459045;

// Expected largest value over `duration` s of a stationary Gaussian process
// whose one-sided PSD has moments m0 (force^2) and m2 (force^2 Hz^2), the
// moments taken with frequency in Hz (Davenport):
//   nu   = sqrt(m2 / m0)             zero up-crossings per second
//   u    = sqrt(2 ln(nu T))
//   peak = sqrt(m0) (u + 0.5772 / u)
// The formula is an asymptote for many crossings; as nu T falls towards 1 the
// term 0.5772 / u grows without bound.  For nu T below e (fewer than about
// three crossings) u is held at sqrt(2), giving 1.82 sqrt(m0): a continuous,
// non-decreasing bound that lies above the mean of a single Rayleigh peak
// (1.25 sqrt(m0)), so a short test is never judged milder than it is.
// Returns 0 when m0 is not above 0 or not finite.
double expected_largest_peak(double m0, double m2, double duration);

// expected_largest_peak over `duration` s of every response whose moments
// are moments[lane * 4 + p] (m0, m1, m2, m4), into peak[lane] (resized).
void expected_peaks_of_moments(const std::vector<double>& moments, double duration,
                               std::vector<double>& peak);

// The factor 10^(dB / 20) by which a margin of `db` dB (ers_margin_db) raises
// the input's extreme response in the over-test check: 1 exactly at 0 dB.
// The extreme-response files, the warning and summary.json all take the
// ratio test peak / (input peak x this factor).
double ers_margin_factor(double db);

#endif
