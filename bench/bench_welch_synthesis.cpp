// bench_welch_synthesis.cpp - the measured PSD and the drive signal of 40 M
// samples against bare passes of the same FFT library (kissfft) over the
// same data, as ratios measured in one run:
//   welch / segments   Welch (4096-sample Hann segments, half overlap: twice
//                      the transforms) over the real transforms of the same
//                      4096-sample blocks, no overlap, no window (the least
//                      of three timings of each);
//   welch / whole      Welch over one real transform of all 40 M samples;
//   synthesize / inverse  forcepsd::synthesize of 40 M samples over one
//                      complex inverse transform of 20 M points (the one it
//                      makes).
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "bench_util.h"
#include "forcepsd.h"
#include "welch_psd.h"

#if __has_include(<kissfft/kissfft.hh>)
#include <kissfft/kissfft.hh>
#define BENCH_HAS_KISSFFT 1
#endif

int main() {
#ifndef BENCH_HAS_KISSFFT
    std::printf("kissfft not installed: nothing to measure\n");
    return 0;
#else
    if (!welch_fft_available()) {
        std::printf("built without the measured PSD: nothing to measure\n");
        return 0;
    }
    const std::size_t n = 40000000, segment = 4096;
    const double dt = 1.0 / 4096.0;
    std::vector<double> x(n);
    unsigned long long state = 88172645463325252ull;
    for (double& v : x) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        v = static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0) - 0.5;
    }
    // Welch and the bare block transforms, each timed three times in turn;
    // the least of each is kept (the machine is shared: a slower repetition
    // measures the neighbours, not the code).
    std::vector<double> average(segment / 2 + 1), max_hold(segment / 2 + 1);
    using Complex = std::complex<double>;
    double checksum = 0.0;
    double welch = 1e300, segments = 1e300;
    const kissfft<double> block_fft(segment / 2, false);
    std::vector<Complex> block_out(segment / 2);
    for (int repetition = 0; repetition < 3; ++repetition) {
        double t0 = bench::cpu_seconds();
        welch_psd(x.data(), n, dt, segment, average.data(), max_hold.data());
        welch = std::min(welch, bench::cpu_seconds() - t0);
        checksum += average[1];
        // The same library's real transform over the same blocks, no overlap.
        t0 = bench::cpu_seconds();
        for (std::size_t start = 0; start + segment <= n; start += segment) {
            block_fft.transform_real(x.data() + start, block_out.data());
            checksum += block_out[1].real();
        }
        segments = std::min(segments, bench::cpu_seconds() - t0);
    }
    double whole;
    {
        std::vector<Complex> out(n / 2);
        const kissfft<double> fft(n / 2, false);
        const double t0 = bench::cpu_seconds();
        fft.transform_real(x.data(), out.data());
        whole = bench::cpu_seconds() - t0;
        checksum += out[1].real();
    }
    // The drive signal of a flat PSD, 40 M samples at 4096 samples/s.
    double t0 = bench::cpu_seconds();
    const std::vector<double> drive = forcepsd::synthesize({10.0, 2000.0}, {1.0, 1.0}, 4096.0, n / 4096.0, 1);
    const double synthesis = bench::cpu_seconds() - t0;
    double inverse;
    {
        std::vector<Complex> in(n / 2, Complex(1.0, 0.5)), out(n / 2);
        const kissfft<double> fft(n / 2, true);
        t0 = bench::cpu_seconds();
        fft.transform(in.data(), out.data());
        inverse = bench::cpu_seconds() - t0;
        checksum += out[1].real();
    }
    std::printf("measured PSD of %zu samples (segments of %zu): %.3f s cpu\n", n, segment, welch);
    std::printf("  bare real FFTs of the same blocks, no overlap: %.3f s; ratio %.2f\n", segments, welch / segments);
    std::printf("  one bare real FFT of all %zu samples: %.3f s; ratio %.2f\n", n, whole, welch / whole);
    std::printf("synthesis of %zu samples: %.3f s cpu\n", drive.size(), synthesis);
    std::printf("  one bare inverse FFT of %zu points: %.3f s; ratio %.2f\n", n / 2, inverse, synthesis / inverse);
    std::printf("(checksum %.3g)\n", checksum);
    return 0;
#endif
}
