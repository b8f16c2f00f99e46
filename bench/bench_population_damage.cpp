// Time per call of the bin-by-bin Dirlik population damage against the
// cycle-by-cycle inverse interpolation and power sum it replaces, on 400-bin
// populations of a realistic response spectrum (SDOF transmitted force, Q = 10,
// under a flat force PSD) with 1e4, 1e6 and 1e8 expected cycles.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "population_damage.h"

namespace {

const int kBins = 400;

struct Population {
    std::vector<double> cum_n;
    std::vector<double> range_bin;
    long long total_cycles;
};

// Response of an SDOF (fn = 100 Hz, Q = 10) to a flat force PSD from 10 Hz to
// 2 kHz, force transmissibility squared; moments by the trapezoid rule.
void response_moments(double& m0, double& m1, double& m2, double& m4) {
    const double zeta = 0.05;
    m0 = m1 = m2 = m4 = 0;
    double f_prev = 0, y_prev = 0;
    const int points = 3000;
    for (int i = 0; i < points; ++i) {
        const double f = 10.0 * std::pow(200.0, i / double(points - 1));
        const double rho = f / 100.0;
        const double y = (1 + 4 * zeta * zeta * rho * rho) /
                         ((1 - rho * rho) * (1 - rho * rho) + 4 * zeta * zeta * rho * rho);
        if (i > 0) {
            const double df = f - f_prev;
            m0 += 0.5 * df * (y + y_prev);
            m1 += 0.5 * df * (f * y + f_prev * y_prev);
            m2 += 0.5 * df * (f * f * y + f_prev * f_prev * y_prev);
            m4 += 0.5 * df * (std::pow(f, 4) * y + std::pow(f_prev, 4) * y_prev);
        }
        f_prev = f;
        y_prev = y;
    }
}

// Cumulative counts of the Dirlik range density over a duration that gives
// about expected_cycles cycles.
Population dirlik_population(double expected_cycles) {
    double m0, m1, m2, m4;
    response_moments(m0, m1, m2, m4);
    const double rms = std::sqrt(m0);
    const double rate = std::sqrt(m4 / m2);
    const double duration = expected_cycles / rate;
    const double xm = (m1 / m0) * std::sqrt(m2 / m4);
    const double gam = m2 / std::sqrt(m0 * m4);
    const double d1 = 2 * (xm - gam * gam) / (1 + gam * gam);
    const double r = (gam - xm - d1 * d1) / (1 - gam - d1 + d1 * d1);
    const double d2 = (1 - gam - d1 + d1 * d1) / (1 - r);
    const double d3 = 1 - d1 - d2;
    const double qd = 1.25 * (gam - d3 - d2 * r) / d1;
    const double ds = 8 * rms / kBins;
    Population p;
    double sum = 0.0;
    for (int i = 0; i < kBins; ++i) {
        const double s = i * ds;
        const double z = s / (2 * rms);
        const double density = (d1 / qd * std::exp(-z / qd) +
                                d2 * z / (r * r) * std::exp(-z * z / (2 * r * r)) +
                                d3 * z * std::exp(-z * z / 2)) /
                               (2 * rms);
        sum = rate * density * duration * ds + sum;
        p.range_bin.push_back(s);
        p.cum_n.push_back(sum);
    }
    p.total_cycles = static_cast<long long>(p.cum_n.back() + 0.5);
    return p;
}

// The cycle-by-cycle population: each cycle number interpolated in turn with
// the moving search start, then amplitude^b summed in order.
void literal_damage(const Population& p, const double* b, int nb, double* damage) {
    for (int e = 0; e < nb; ++e) damage[e] = 0.0;
    int start = 1;
    for (long long j = 1; j <= p.total_cycles - 1; ++j) {
        const double x = static_cast<double>(j);
        double range = 0.0;
        for (int k = start; k < kBins; ++k) {
            if (p.cum_n[k - 1] <= x && x <= p.cum_n[k]) {
                const double t = (x - p.cum_n[k - 1]) / (p.cum_n[k] - p.cum_n[k - 1]);
                range = p.range_bin[k - 1] * (1 - t) + p.range_bin[k] * t;
                start = std::max(k - 1, 1);
                break;
            }
        }
        for (int e = 0; e < nb; ++e) damage[e] += std::pow(range / 2.0, b[e]);
    }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Mean seconds per call over enough calls to fill about min_seconds.
template <class Call>
double time_per_call(Call call, double min_seconds) {
    long long calls = 0;
    const auto t0 = std::chrono::steady_clock::now();
    double elapsed = 0;
    do {
        call();
        ++calls;
        elapsed = seconds_since(t0);
    } while (elapsed < min_seconds);
    return elapsed / calls;
}

}  // namespace

int main() {
    const double cycles[] = {1e4, 1e6, 1e8};
    const double one_exponent[] = {6.4};
    const double three_exponents[] = {3.0, 6.4, 10.0};
    struct ExponentSet {
        const char* name;
        const double* b;
        int nb;
    };
    const ExponentSet sets[] = {{"b = 6.4", one_exponent, 1}, {"b = 3, 6.4, 10", three_exponents, 3}};

    std::printf("%-10s %-16s %14s %14s %10s %12s\n", "cycles", "exponents", "bin-by-bin us",
                "literal us", "ratio", "rel. diff");
    double sink = 0;
    for (double n : cycles) {
        const Population p = dirlik_population(n);
        for (const ExponentSet& s : sets) {
            double fast[3], slow[3];
            const double t_fast = time_per_call(
                [&] {
                    population_damage(p.cum_n.data(), p.range_bin.data(), kBins, p.total_cycles,
                                      s.b, s.nb, fast);
                    sink += fast[0];
                },
                0.3);
            if (n <= 1e6) {
                const double t_slow = time_per_call([&] { literal_damage(p, s.b, s.nb, slow); }, 0.3);
                double worst = 0;
                for (int e = 0; e < s.nb; ++e)
                    worst = std::max(worst, std::fabs(fast[e] - slow[e]) / std::fabs(slow[e]));
                std::printf("%-10.0e %-16s %14.2f %14.1f %10.0f %12.1e\n", n, s.name, t_fast * 1e6,
                            t_slow * 1e6, t_slow / t_fast, worst);
            } else {
                std::printf("%-10.0e %-16s %14.2f %14s %10s %12s\n", n, s.name, t_fast * 1e6, "-",
                            "-", "-");
            }
        }
    }
    if (sink == 12345.0) std::printf("%g\n", sink);
    return 0;
}
