// Statistical test of a random (psd) life-profile event: its damage (the
// response PSD's spectral moments and Dirlik's cycle distribution over the
// event's duration) and its expected largest response (Davenport) against
// the rainflow damage and the largest response of a long stationary Gaussian
// force history generated from the same PSD.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fds.h"

namespace {

const double kPi = 3.141592653589793;

struct Breakpoints {
    std::vector<double> freq;   // Hz, rising
    std::vector<double> value;  // force^2/Hz
};

// Straight lines in (ln f, ln G) between the breakpoints, 0 outside them.
double psd_by_hand(const Breakpoints& p, double f) {
    if (f < p.freq.front() || f > p.freq.back()) return 0.0;
    std::size_t j = 0;
    while (j + 2 < p.freq.size() && f > p.freq[j + 1]) ++j;
    double slope = std::log(p.value[j + 1] / p.value[j]) / std::log(p.freq[j + 1] / p.freq[j]);
    return p.value[j] * std::pow(f / p.freq[j], slope);
}

// Integral of G over the breakpoints' band: the mean square of the history.
double psd_area(const Breakpoints& p) {
    double area = 0.0;
    for (std::size_t j = 0; j + 1 < p.freq.size(); ++j) {
        double ratio = p.freq[j + 1] / p.freq[j];
        double n = std::log(p.value[j + 1] / p.value[j]) / std::log(ratio);
        area += p.value[j] * p.freq[j] * (std::pow(ratio, n + 1.0) - 1.0) / (n + 1.0);
    }
    return area;
}

// a[m] = sum over k of a[k] e^(+2 pi i k m / n), n a power of 2: radix-2,
// in place, bit-reversed order first.
void inverse_dft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    std::vector<std::complex<double>> twiddle(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) {
        double angle = 2.0 * kPi * static_cast<double>(k) / static_cast<double>(n);
        twiddle[k] = std::complex<double>(std::cos(angle), std::sin(angle));
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t half = len / 2, stride = n / len;
        for (std::size_t start = 0; start < n; start += len) {
            for (std::size_t k = 0; k < half; ++k) {
                std::complex<double> t = a[start + k + half] * twiddle[k * stride];
                a[start + k + half] = a[start + k] - t;
                a[start + k] += t;
            }
        }
    }
}

// n samples at `rate` of sum over k of sqrt(2 G(f_k) df) cos(2 pi f_k t + phi_k),
// f_k = k df, df = rate / n (one line per 1/T: the history does not repeat
// within its length), phases uniform from a fixed seed.
std::vector<float> gaussian_history(const Breakpoints& p, std::size_t n, double rate,
                                    std::uint64_t seed) {
    std::mt19937_64 gen(seed);
    const double df = rate / static_cast<double>(n);
    std::vector<std::complex<double>> lines(n);
    for (std::size_t k = 1; k < n / 2; ++k) {
        double phase = 2.0 * kPi * static_cast<double>(gen() >> 11) * 0x1p-53;
        double g = psd_by_hand(p, static_cast<double>(k) * df);
        if (g > 0.0) lines[k] = std::polar(std::sqrt(2.0 * g * df), phase);
    }
    inverse_dft(lines);
    std::vector<float> force(n);
    for (std::size_t m = 0; m < n; ++m) force[m] = static_cast<float>(lines[m].real());
    return force;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// 256 s at 16384 samples/s (27 samples per cycle at 600 Hz) of a PSD rising
// from 20 Hz, flat from 100 to 400 Hz and falling to 1000 Hz.  The grid runs
// over the whole band, so the event's response moments see all of it; the
// damage is compared at the natural frequencies well inside it.
//
// The event's damage comes out below the rainflow damage by a steady few
// per cent at Q 10 and about 11 % at Q 50 for b = 4: the response moments
// are integrated over the grid (24 points per octave, log-log between them),
// which takes m0 of a resonance about 1.4 % (Q 10) and 4.5 % (Q 50) low.
// Single grid points also scatter by a few per cent with the draw; at Q 50
// that scatter is held to 25 % point by point and the band's mean to 15 %.
TEST(PsdEvent, DamageAndPeakMatchARainflowCountOfAGaussianHistory) {
    const Breakpoints psd{{20.0, 100.0, 400.0, 1000.0}, {1.0, 4.0, 4.0, 0.5}};
    const double rate = 16384.0;
    const std::size_t n = std::size_t(1) << 22;
    const double seconds = static_cast<double>(n) / rate;
    const std::vector<float> force = gaussian_history(psd, n, rate, 1);

    // The history carries the PSD's mean square (a wrong scale or a broken
    // transform would make every comparison below meaningless).
    double mean_square = 0.0;
    for (float v : force) mean_square += static_cast<double>(v) * v;
    mean_square /= static_cast<double>(n);
    ASSERT_NEAR(mean_square, psd_area(psd), 5e-3 * psd_area(psd));

    std::unique_ptr<FDS> fds(new FDS());
    fds->observer = &silent_observer();
    fds->initialize();
    fds->dt = 1.0 / rate;
    fds->sr = rate;
    fds->fn = {20.0};
    fds->fend = 1000.0;
    fds->Q = {10.0, 50.0};
    fds->damp = {1.0 / 20.0, 1.0 / 100.0};
    fds->bexp = {4.0, 6.0};
    fds->frequency();
    ASSERT_DOUBLE_EQ(fds->fn.back(), 1000.0);
    const double test_duration = 77.0;
    fds->duration = test_duration;

    std::vector<double> history_damage, history_peak;
    fds->history_damage(force.data(), force.size(), 1.0 / rate, history_damage, history_peak);

    MissionEvent event;
    event.spec.kind = forcepsd::EventKind::psd;
    event.spec.duration = seconds;
    event.spec.label = "psd event";
    event.psd_freq = psd.freq;
    event.psd_value = psd.value;
    std::vector<double> event_damage, event_peak;
    fds->psd_event_damage(event, event_damage, event_peak);
    EXPECT_EQ(fds->duration, test_duration) << "the test duration is not given back";

    const std::size_t ngrid = fds->fn.size();
    ASSERT_EQ(event_damage.size(), history_damage.size());
    ASSERT_EQ(event_peak.size(), fds->damp.size() * ngrid);
    std::vector<int> inside;
    for (std::size_t k = 0; k < ngrid; ++k) {
        if (fds->fn[k] >= 40.0 && fds->fn[k] <= 600.0) inside.push_back(static_cast<int>(k));
    }
    ASSERT_GT(inside.size(), 80u);

    // event / history damage: each point within point_tolerance, their mean
    // over the band within mean_tolerance.  b = 6 at Q 10 holds the second
    // exponent's plane to the right cells.
    struct Case {
        int i, l;
        double point_tolerance, mean_tolerance;
    };
    for (const Case& c : std::vector<Case>{{0, 0, 0.15, 0.10}, {1, 0, 0.25, 0.15}, {0, 1, 0.25, 0.15}}) {
        double sum = 0.0;
        for (int k : inside) {
            const std::size_t cell = fds->cell(c.i, c.l, k);
            ASSERT_GT(history_damage[cell], 0.0);
            const double ratio = event_damage[cell] / history_damage[cell];
            EXPECT_NEAR(ratio, 1.0, c.point_tolerance)
                << "Q " << fds->Q[c.i] << ", b " << fds->bexp[c.l] << ", " << fds->fn[k] << " Hz";
            sum += ratio;
        }
        EXPECT_NEAR(sum / static_cast<double>(inside.size()), 1.0, c.mean_tolerance)
            << "mean over 40 to 600 Hz, Q " << fds->Q[c.i] << ", b " << fds->bexp[c.l];
    }

    // Expected largest against the one history's largest |response|: a single
    // maximum scatters (an odd point of some draws lies 25 % off), so the
    // points are held to 35 % and their median to 10 %.
    for (std::size_t i = 0; i < fds->damp.size(); ++i) {
        std::vector<double> ratios;
        for (int k : inside) {
            const std::size_t p = i * ngrid + static_cast<std::size_t>(k);
            ASSERT_GT(history_peak[p], 0.0);
            ratios.push_back(event_peak[p] / history_peak[p]);
            EXPECT_NEAR(ratios.back(), 1.0, 0.35) << "peak, Q " << fds->Q[i] << ", " << fds->fn[k] << " Hz";
        }
        EXPECT_NEAR(median(ratios), 1.0, 0.10) << "median peak ratio, Q " << fds->Q[i];
    }
}

}  // namespace
