// welch_psd.h - Welch's averaged periodogram of an evenly sampled signal:
// the one-sided PSD (the signal's unit squared per Hz) and its max-hold.
//
// The record x[0..n) is cut into segments of N samples (N even) that overlap
// by half, S = (n - N/2) / (N/2) of them (whole segments only; the samples
// after the last one are left out).  Segment s starts at sample s N/2; it is
// taken less its own mean (constant detrending), weighted by the periodic
// Hann window and transformed:
//   w[j]   = 0.5 - 0.5 cos(2 pi j / N),                j = 0 .. N-1
//   X_s[k] = sum_j w[j] (x[s N/2 + j] - mean_s) exp(-2 pi i j k / N)
//   P_s[k] = c_k dt |X_s[k]|^2 / sum_j w[j]^2,         k = 0 .. N/2
// with c_k = 1 at k = 0 and k = N/2, 2 elsewhere (the one-sided density), at
// the frequency k / (N dt) Hz.  The average is (1/S) sum_s P_s[k], the
// max-hold max_s P_s[k] (never below the average: where rounding would put
// it there, it is the average).  These are scipy.signal.welch's density
// with window "hann", noverlap N/2, detrend "constant", average "mean".
//
// The FFT is kissfft's double-precision real transform (header-only, Debian
// libkissfft-dev, BSD-3-Clause).  A build without it has
// welch_fft_available() false, and welch_psd does nothing but return false.
// The sums run in a fixed order on one thread: the same bits on every
// machine and for any thread count.
#ifndef FORCEPSD_WELCH_PSD_H
#define FORCEPSD_WELCH_PSD_H

#include <cstddef>

// True when the build has the FFT library.
bool welch_fft_available();

// Whole segments of `segment` samples (even, >= 2) stepping segment/2 in a
// record of n samples; 0 when the record is shorter than one segment.
std::size_t welch_segments(std::size_t n, std::size_t segment);

// The even length nearest to `samples` (> 0) whose prime factors are 2, 3
// and 5 only, where the FFT is fast (at least 2).  A tie goes to the longer.
std::size_t fft_friendly_length(double samples);

// The least even length >= samples whose prime factors are 2, 3 and 5 only
// (at least 4).
std::size_t fft_length_at_least(std::size_t samples);

// The average and max-hold above for x[0..n) sampled every dt s, into
// average[0..segment/2] and max_hold[0..segment/2].  segment even, >= 2, and
// welch_segments(n, segment) >= 1.  False (nothing written) without the FFT
// library or for arguments out of that range.
bool welch_psd(const double* x, std::size_t n, double dt, std::size_t segment, double* average,
               double* max_hold);
bool welch_psd(const float* x, std::size_t n, double dt, std::size_t segment, double* average,
               double* max_hold);

#endif
