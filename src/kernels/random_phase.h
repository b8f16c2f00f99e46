// random_phase.h - a stationary random-phase history from line amplitudes,
// by one inverse FFT (kissfft, as welch_psd.h).
//
// For n samples (n even) and amplitudes A_k, phases p_k of the lines
// k = 0 .. n/2 (k / (n dt) Hz):
//   x[j] = sum_{k=1}^{n/2-1} A_k cos(2 pi k j / n + p_k),   j = 0 .. n-1
// (the lines 0 and n/2 are left out: no mean, nothing at Nyquist).  Its mean
// square is sum_k A_k^2 / 2.  With X[k] = (n/2) A_k exp(i p_k) the history is
// the real inverse DFT x[j] = (1/n) sum_k X[k] exp(2 pi i j k / n), taken as
// one complex inverse transform of n/2 points: z[m] = x[2m] + i x[2m+1] is
// the inverse of Z[k] = E[k] + i O[k], E[k] = X[k] + conj(X[n/2 - k]),
// O[k] = (X[k] - conj(X[n/2 - k])) exp(2 pi i k / n), k = 0 .. n/2 - 1.
#ifndef FORCEPSD_RANDOM_PHASE_H
#define FORCEPSD_RANDOM_PHASE_H

#include <cstddef>

// True when the build has the FFT library (welch_fft_available()).
bool random_phase_available();

// The history above into x[0..n) from amplitude[0..n/2] and phase[0..n/2]
// (radians).  False (nothing written) without the FFT library or for an odd
// n or n < 4.
bool random_phase_history(const double* amplitude, const double* phase, std::size_t n, double* x);

#endif
