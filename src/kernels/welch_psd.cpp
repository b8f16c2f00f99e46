// welch_psd.cpp - Welch's averaged periodogram over kissfft's real FFT.
#include "welch_psd.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#ifdef FORCEPSD_WITH_FFT
#include <kissfft/kissfft.hh>
#endif

namespace {

// True when n has no prime factor above 5.
bool five_smooth(std::size_t n) {
    for (std::size_t p : {2, 3, 5}) {
        while (n % p == 0) n /= p;
    }
    return n == 1;
}

}  // namespace

std::size_t welch_segments(std::size_t n, std::size_t segment) {
    if (segment < 2 || n < segment) return 0;
    const std::size_t step = segment / 2;
    return (n - step) / step;
}

std::size_t fft_friendly_length(double samples) {
    if (!(samples > 2.0)) return 2;
    if (samples > 1e15) samples = 1e15;
    // Even lengths 2m with m 5-smooth, searched outwards from the nearest.
    const std::size_t nearest = static_cast<std::size_t>(std::llround(samples / 2.0));
    for (std::size_t d = 0;; ++d) {
        if (five_smooth(nearest + d)) return 2 * (nearest + d);
        if (d < nearest && five_smooth(nearest - d)) return 2 * (nearest - d);
    }
}

std::size_t fft_length_at_least(std::size_t samples) {
    std::size_t half = samples < 4 ? 2 : (samples + 1) / 2;
    while (!five_smooth(half)) ++half;
    return 2 * half;
}

#ifdef FORCEPSD_WITH_FFT

bool welch_fft_available() { return true; }

namespace {

// Sum of x[0..n) as a double, in four interleaved partial sums (j mod 4)
// added pairwise at the end: a fixed order, and no chain of n dependent
// additions.
template <typename Sample>
double sum_of(const Sample* x, std::size_t n) {
    double part[4] = {0.0, 0.0, 0.0, 0.0};
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        for (std::size_t r = 0; r < 4; ++r) part[r] += static_cast<double>(x[j + r]);
    }
    for (; j < n; ++j) part[j % 4] += static_cast<double>(x[j]);
    return (part[0] + part[1]) + (part[2] + part[3]);
}

// The segment spectra of x (double or float samples) accumulated into
// average and max_hold, as the header states.  Segment s is the half-blocks
// s and s + 1 of N/2 samples, so each half-block's sum is taken once and
// serves the mean of the two segments it belongs to.
template <typename Sample>
bool welch_of(const Sample* x, std::size_t n, double dt, std::size_t segment, double* average,
              double* max_hold) {
    const std::size_t segments = welch_segments(n, segment);
    if (segment % 2 != 0 || segments == 0 || !(dt > 0.0)) return false;
    const std::size_t half = segment / 2;
    const std::size_t lines = half + 1;
    // Periodic Hann window and its power sum_j w[j]^2.
    std::vector<double> window(segment);
    double window_power = 0.0;
    const double pi = std::acos(-1.0);
    for (std::size_t j = 0; j < segment; ++j) {
        window[j] = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(j) / static_cast<double>(segment));
        window_power += window[j] * window[j];
    }
    const double scale = dt / window_power;  // unit^2 s = unit^2/Hz per |X|^2
    const double inner_scale = 2.0 * scale;  // lines 1 .. N/2-1 count twice
    // A real transform of N points is kissfft's complex transform of N/2.
    const kissfft<double> fft(half, false);
    std::vector<double> weighted(segment);
    std::vector<std::complex<double>> spectrum(half);
    for (std::size_t k = 0; k < lines; ++k) {
        average[k] = 0.0;
        max_hold[k] = 0.0;
    }
    double next_half_sum = sum_of(x, half);
    for (std::size_t s = 0; s < segments; ++s) {
        const Sample* start = x + s * half;
        const double first_half_sum = next_half_sum;
        next_half_sum = sum_of(start + half, half);
        const double mean = (first_half_sum + next_half_sum) / static_cast<double>(segment);
        for (std::size_t j = 0; j < segment; ++j) {
            weighted[j] = window[j] * (static_cast<double>(start[j]) - mean);
        }
        fft.transform_real(weighted.data(), spectrum.data());
        // spectrum[0] holds X[0] in its real part and X[N/2] in its imaginary part.
        const double dc = spectrum[0].real() * spectrum[0].real() * scale;
        const double nyquist = spectrum[0].imag() * spectrum[0].imag() * scale;
        average[0] += dc;
        max_hold[0] = std::max(max_hold[0], dc);
        average[half] += nyquist;
        max_hold[half] = std::max(max_hold[half], nyquist);
        const double* bins = reinterpret_cast<const double*>(spectrum.data());  // re, im pairs
        for (std::size_t k = 1; k < half; ++k) {
            const double re = bins[2 * k], im = bins[2 * k + 1];
            const double power = (re * re + im * im) * inner_scale;
            average[k] += power;
            max_hold[k] = std::max(max_hold[k], power);
        }
    }
    for (std::size_t k = 0; k < lines; ++k) {
        average[k] /= static_cast<double>(segments);
        if (max_hold[k] < average[k]) max_hold[k] = average[k];
    }
    return true;
}

}  // namespace

bool welch_psd(const double* x, std::size_t n, double dt, std::size_t segment, double* average,
               double* max_hold) {
    return welch_of(x, n, dt, segment, average, max_hold);
}

bool welch_psd(const float* x, std::size_t n, double dt, std::size_t segment, double* average,
               double* max_hold) {
    return welch_of(x, n, dt, segment, average, max_hold);
}

#else

bool welch_fft_available() { return false; }

bool welch_psd(const double*, std::size_t, double, std::size_t, double*, double*) { return false; }

bool welch_psd(const float*, std::size_t, double, std::size_t, double*, double*) { return false; }

#endif
