// random_phase.cpp - a random-phase history through kissfft's inverse FFT.
#include "random_phase.h"

#include <cmath>
#include <complex>
#include <vector>

#include "welch_psd.h"

#ifdef FORCEPSD_WITH_FFT
#include <kissfft/kissfft.hh>
#endif

bool random_phase_available() { return welch_fft_available(); }

#ifdef FORCEPSD_WITH_FFT

bool random_phase_history(const double* amplitude, const double* phase, std::size_t n, double* x) {
    // An odd n cannot be split into sample pairs, and n = 2 has no line strictly between 0 and
    // n/2.
    if (n < 4 || n % 2 != 0) return false;
    const std::size_t half = n / 2;
    using Complex = std::complex<double>;
    // X[k] for k = 0 .. n/2, the ends 0.
    std::vector<Complex> spectrum(half + 1, Complex(0.0, 0.0));
    for (std::size_t k = 1; k < half; ++k) {
        // For n = 8 and amplitude 1 the magnitude is 4: this line and its conjugate mirror each
        // give 4/8, together one cosine of amplitude 1.
        spectrum[k] = std::polar(0.5 * static_cast<double>(n) * amplitude[k], phase[k]);
    }
    const double pi = std::acos(-1.0);
    std::vector<Complex> packed(half);
    for (std::size_t k = 0; k < half; ++k) {
        // k = 0 reads spectrum[half], hence the extra entry in spectrum.
        const Complex mirror = std::conj(spectrum[half - k]);
        const Complex even = spectrum[k] + mirror;
        const Complex odd = (spectrum[k] - mirror) *
                            std::polar(1.0, 2.0 * pi * static_cast<double>(k) / static_cast<double>(n));
        // Both parts transform to real sequences, so the factor i puts the odd samples in the
        // imaginary part.
        packed[k] = even + Complex(0.0, 1.0) * odd;
    }
    std::vector<Complex> z(half);
    const kissfft<double> inverse(half, true);
    inverse.transform(packed.data(), z.data());
    // kissfft does not normalise, and even and odd were left without their factor 1/2, so the
    // scale is 1/n rather than 1/half.
    const double scale = 1.0 / static_cast<double>(n);
    for (std::size_t m = 0; m < half; ++m) {
        x[2 * m] = z[m].real() * scale;
        x[2 * m + 1] = z[m].imag() * scale;
    }
    return true;
}

#else

bool random_phase_history(const double*, const double*, std::size_t, double*) { return false; }

#endif
