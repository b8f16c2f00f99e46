// welch_oracle.h - Welch's averaged periodogram written out literally: the
// segments, the periodic Hann window and a direct DFT sum per line, as the
// reference for the FFT kernel (no FFT, O(N^2) per segment).
#ifndef FORCEPSD_TESTS_WELCH_ORACLE_H
#define FORCEPSD_TESTS_WELCH_ORACLE_H

#include <algorithm>
#include <cmath>
#include <vector>

namespace welch_oracle {

struct Spectrum {
    std::vector<double> average;   // unit^2/Hz, lines 0 .. N/2
    std::vector<double> max_hold;
    int segments = 0;
};

// Segments of N samples starting every N/2, each less its mean, times
// w[j] = 0.5 - 0.5 cos(2 pi j / N); P[k] = c_k dt |sum_j w[j] x[j] e^(-2 pi i jk/N)|^2 / sum w^2,
// c_k = 1 at k = 0 and N/2, else 2.
inline Spectrum literal_welch(const std::vector<double>& x, double dt, int n_segment) {
    const double pi = std::acos(-1.0);
    const int half = n_segment / 2;
    std::vector<double> w(n_segment);
    double w2 = 0.0;
    for (int j = 0; j < n_segment; ++j) {
        w[j] = 0.5 - 0.5 * std::cos(2.0 * pi * j / n_segment);
        w2 += w[j] * w[j];
    }
    Spectrum out;
    out.average.assign(half + 1, 0.0);
    out.max_hold.assign(half + 1, 0.0);
    for (std::size_t start = 0; start + n_segment <= x.size(); start += half) {
        double mean = 0.0;
        for (int j = 0; j < n_segment; ++j) mean += x[start + j];
        mean /= n_segment;
        for (int k = 0; k <= half; ++k) {
            double re = 0.0, im = 0.0;
            for (int j = 0; j < n_segment; ++j) {
                // The angle reduced exactly: (j k) mod N in whole numbers.
                const double angle = 2.0 * pi * static_cast<double>((static_cast<long>(j) * k) % n_segment) / n_segment;
                re += w[j] * (x[start + j] - mean) * std::cos(angle);
                im -= w[j] * (x[start + j] - mean) * std::sin(angle);
            }
            const double c = (k == 0 || k == half) ? 1.0 : 2.0;
            const double p = c * dt * (re * re + im * im) / w2;
            out.average[k] += p;
            out.max_hold[k] = std::max(out.max_hold[k], p);
        }
        ++out.segments;
    }
    for (double& p : out.average) p /= out.segments;
    return out;
}

}  // namespace welch_oracle

#endif
