// resampled_history.h - a history resampled to a multiple of its sample rate
// before the response filter (--oversample), through libsamplerate.
//
// The response filter is ramp-invariant: exact for an input that runs
// straight between its samples.  A measured, anti-aliased history is
// band-limited instead, and the filter then answers a component of
// frequency f as if it were weakened by sinc^2(f dt) (the spectrum of the
// straight-line interpolation), while a rainflow count of samples misses the
// tops of peaks that fall between them.  Both grow with f dt: at f = fs/10
// the response is 3 % low (sinc^2(0.1) = 0.967), which alone takes a fifth
// off the damage at b 8.
//
// Oversampling by a whole factor N:
//   1. band-limited interpolation to N times the rate (libsamplerate's best
//      sinc converter, SRC_SINC_BEST_QUALITY: 97 dB, flat to 97 % of the
//      history's Nyquist frequency); the history's content then lies below
//      f dt' = 1/(2N), dt' = dt/N;
//   2. a short correction that makes the straight lines between the new
//      samples carry the band-limited spectrum (straight_line_correction
//      below), so that the filter's answer is that of the band-limited
//      history to a few parts in 10^4 for f dt' up to 1/8 (N = 4).
// The samples are N n, sample N k at the time of sample k; the history's
// own samples are not kept.  The history is resampled in blocks on the
// thread pool, each block read with a margin wider than the converter's
// filter, so the result is that of one pass over the whole history for any
// thread count.
//
// Built without libsamplerate (FORCEPSD_WITH_SAMPLERATE undefined),
// resampler_available() is false and oversample_history refuses any factor
// above 1 with resampler_missing_text().
#ifndef FORCEPSD_RESAMPLED_HISTORY_H
#define FORCEPSD_RESAMPLED_HISTORY_H

#include <cstddef>
#include <string>
#include <vector>

// Whether this build can resample.
bool resampler_available();

// What a build without the resampler lacks, as the end of a sentence: "this
// build cannot resample: it needs libsamplerate (apt-get install
// libsamplerate0-dev, then build again)".
const char* resampler_missing_text();

// samples[0..n) (one every dt) as factor * n samples one every dt / factor,
// into `out` (resized), steps 1 and 2 above.  factor 1 copies.  Runs on
// thread_pool(), so it must not be called from one of the pool's tasks.  Returns "" or the problem (the
// resampler's own message, or resampler_missing_text()).
std::string oversample_history(const float* samples, std::size_t n, int factor,
                               std::vector<float>& out);

// The correction of step 2 on x[0..n), in place, samples outside taken as 0
// (as the resampler takes them).  With u = pi f dt and s = sin^2 u, the
// straight lines between samples pass frequency f with gain sinc^2(f dt) =
// sin^2 u / u^2; its inverse is the series
//   u^2 / sin^2 u = arcsin^2(sqrt s) / s = 1 + s/3 + 8 s^2/45 + O(s^3),
// and s is the three-point difference (-1/4, 1/2, -1/4), so the first
// three terms are the five-point filter
//   y[k] = 37/30 x[k] - 23/180 (x[k-1] + x[k+1]) + 1/90 (x[k-2] + x[k+2])
// (gain 1 at f = 0; left over: about 0.11 u^6, 4e-4 at f dt = 1/8).
void straight_line_correction(float* x, std::size_t n);

#endif
