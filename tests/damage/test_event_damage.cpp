// Tests of the event damage formulas: the sweep integral and largest
// response against literal brute-force integration and scanning, and the
// sine dwell and sweeps against the rainflow damage of generated histories
// run through the program's own input stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "event_damage.h"
#include "fds.h"

namespace {

const double kPi = 3.141592653589793;

using forcepsd::ResponseMetric;

// |H| of the transmitted force or of the relative displacement (as
// pseudo-acceleration), written out: r = f / fn, z = 1 / (2 Q).
double gain_by_hand(double f, double fn, double z,
                    ResponseMetric metric = ResponseMetric::transmitted_force) {
    double r = f / fn, two_zr = 2.0 * z * r;
    double num = metric == ResponseMetric::relative_displacement ? 1.0 : 1.0 + two_zr * two_zr;
    return std::sqrt(num / ((1.0 - r * r) * (1.0 - r * r) + two_zr * two_zr));
}

// Straight lines in (ln f, ln A) between the table's points, end values held.
double amplitude_by_hand(const SweepEvent& e, double f) {
    if (e.amp_value.size() == 1) return e.amp_value[0];
    if (f <= e.amp_freq.front()) return e.amp_value.front();
    if (f >= e.amp_freq.back()) return e.amp_value.back();
    std::size_t i = 0;
    while (e.amp_freq[i + 1] < f) ++i;
    double t = std::log(f / e.amp_freq[i]) / std::log(e.amp_freq[i + 1] / e.amp_freq[i]);
    return e.amp_value[i] * std::pow(e.amp_value[i + 1] / e.amp_value[i], t);
}

// sweeps * integral of f (|H| A)^b dt/df df by Simpson's rule on `intervals`
// even steps in ln f (df = f d(ln f)).
double sweep_damage_by_simpson(const SweepEvent& e, double fn, double z, double b, int intervals,
                               ResponseMetric metric) {
    double low = std::min(e.from, e.to), high = std::max(e.from, e.to);
    double h = std::log(high / low) / intervals;
    double sum = 0.0;
    for (int i = 0; i <= intervals; ++i) {
        double f = low * std::exp(i * h);
        double dt_df = e.log_spacing ? 60.0 / (e.rate * f * std::log(2.0)) : 1.0 / e.rate;
        double g = f * std::pow(gain_by_hand(f, fn, z, metric) * amplitude_by_hand(e, f), b) * dt_df * f;
        double weight = (i == 0 || i == intervals) ? 1.0 : (i % 2 == 1 ? 4.0 : 2.0);
        sum += weight * g;
    }
    return e.sweeps * sum * h / 3.0;
}

// Largest |H| A over `points` even steps in ln f, the table's corners in the
// band and the band ends.
double sweep_peak_by_scan(const SweepEvent& e, double fn, double z, int points,
                          ResponseMetric metric) {
    double low = std::min(e.from, e.to), high = std::max(e.from, e.to);
    std::vector<double> f = {low, high};
    for (double corner : e.amp_freq) {
        if (corner > low && corner < high) f.push_back(corner);
    }
    for (int i = 1; i < points; ++i) f.push_back(low * std::pow(high / low, double(i) / points));
    double best = 0.0;
    for (double x : f) best = std::max(best, gain_by_hand(x, fn, z, metric) * amplitude_by_hand(e, x));
    return best;
}

SweepEvent sweep_of(double from, double to, bool log_spacing, double rate,
                    std::vector<double> amp_freq, std::vector<double> amp_value) {
    SweepEvent e;
    e.from = from;
    e.to = to;
    e.log_spacing = log_spacing;
    e.rate = rate;
    e.amp_freq = std::move(amp_freq);
    e.amp_value = std::move(amp_value);
    return e;
}

}  // namespace

// |H|^2 at points known without the formula: 1 at rest, (1 + 4z^2)/(4z^2) at
// resonance, exactly 1 at r = sqrt 2 for every damping; and r* is the top.
// The dwell's largest force at the same points.
TEST(EventDamage, TransmittedForceGainAtKnownPoints) {
    for (double z : {0.005, 0.05, 0.1, 0.3}) {
        const double fn[2] = {50.0, 50.0 / std::sqrt(2.0)};  // r = 1, r = sqrt 2 at 50 Hz
        double peak[2];
        sine_peaks(50.0, 3.0, fn, 2, z, peak);
        EXPECT_NEAR(peak[0], 3.0 * std::sqrt(1.0 + 4 * z * z) / (2 * z), 1e-12 * peak[0]);
        EXPECT_NEAR(peak[1], 3.0, 1e-12);
        EXPECT_DOUBLE_EQ(transmitted_force_gain_squared(0.0, z), 1.0);
        EXPECT_DOUBLE_EQ(transmitted_force_gain_squared(1.0, z), (1.0 + 4 * z * z) / (4 * z * z));
        EXPECT_NEAR(transmitted_force_gain_squared(std::sqrt(2.0), z), 1.0, 1e-14);
        // Far above resonance |H|^2 -> 4 z^2 / r^2, also where r^4 overflows
        // (a sweep to 1e200 Hz): finite, never inf / inf.
        for (double r : {1e59, 1e61, 1e100}) {
            const double far = 4 * z * z / (r * r);
            EXPECT_NEAR(transmitted_force_gain_squared(r, z), far, 1e-12 * far) << r;
        }
        EXPECT_EQ(transmitted_force_gain_squared(1e200, z), 0.0);
        double r_star = transmitted_force_peak_ratio(z);
        EXPECT_LT(r_star, 1.0);
        double top = transmitted_force_gain_squared(r_star, z);
        for (double step : {1e-3, 1e-5}) {
            EXPECT_LT(transmitted_force_gain_squared(r_star * (1 + step), z), top) << z;
            EXPECT_LT(transmitted_force_gain_squared(r_star * (1 - step), z), top) << z;
        }
    }
}

// The relative displacement's |H|^2 = 1 / ((1 - r^2)^2 + (2 z r)^2): 1 at
// rest, 1/(4 z^2) at resonance, 1 / (1 + 8 z^2) at r = sqrt 2; its top at
// r* = sqrt(1 - 2 z^2), or at 0 Hz (r* = 0, |H| falling) from z^2 = 1/2 on.
// The dwell's largest response and damage at the same points.
TEST(EventDamage, RelativeDisplacementGainAtKnownPoints) {
    for (double z : {0.005, 0.05, 0.3, 0.8}) {
        const double fn[3] = {50.0, 50.0 / std::sqrt(2.0), 5000.0};  // r = 1, sqrt 2, 0.01
        double peak[3], damage[3];
        sine_peaks(50.0, 3.0, fn, 3, z, peak, ResponseMetric::relative_displacement);
        sine_damage(50.0, 3.0, 10.0, fn, 3, z, 4.0, damage, ResponseMetric::relative_displacement);
        EXPECT_NEAR(peak[0], 3.0 / (2 * z), 1e-12 * peak[0]);
        EXPECT_NEAR(peak[1], 3.0 / std::sqrt(1.0 + 8 * z * z), 1e-12);
        EXPECT_NEAR(peak[2], 3.0, 1e-3);  // quasi-static: the input itself
        EXPECT_NEAR(damage[0], 500.0 * std::pow(3.0 / (2 * z), 4.0), 1e-12 * damage[0]);
        EXPECT_DOUBLE_EQ(relative_displacement_gain_squared(0.0, z), 1.0);
        const double r_star = relative_displacement_peak_ratio(z);
        const double top = relative_displacement_gain_squared(r_star, z);
        if (z * z >= 0.5) {
            EXPECT_EQ(r_star, 0.0);
            EXPECT_LT(relative_displacement_gain_squared(1e-3, z), top);
            continue;
        }
        EXPECT_NEAR(r_star * r_star, 1.0 - 2.0 * z * z, 1e-15);
        for (double step : {1e-3, 1e-5}) {
            EXPECT_LT(relative_displacement_gain_squared(r_star * (1 + step), z), top) << z;
            EXPECT_LT(relative_displacement_gain_squared(r_star * (1 - step), z), top) << z;
        }
    }
}

// The amplitude table (log-log between points, held outside) and the
// duration of both spacings, whichever way the sweep runs; sweeps with no
// force, of one frequency, and a linear sweep from 0 Hz.
TEST(EventDamage, SweepAmplitudeDurationAndDegenerateBands) {
    SweepEvent e = sweep_of(20, 2000, true, 2.0, {10, 100, 1000}, {1, 4, 2});
    EXPECT_DOUBLE_EQ(sweep_amplitude(e, 5), 1.0);
    EXPECT_NEAR(sweep_amplitude(e, 100), 4.0, 1e-14);
    EXPECT_NEAR(sweep_amplitude(e, std::sqrt(10.0 * 100.0)), 2.0, 1e-14);     // sqrt(1 x 4)
    EXPECT_NEAR(sweep_amplitude(e, std::sqrt(100.0 * 1000.0)), std::sqrt(8.0), 1e-14);
    EXPECT_DOUBLE_EQ(sweep_amplitude(e, 5000), 2.0);
    e.sweeps = 3;
    const double octaves = std::log2(100.0);
    EXPECT_NEAR(sweep_duration(e), 3 * 60 * octaves / 2.0, 1e-12);
    std::swap(e.from, e.to);
    EXPECT_NEAR(sweep_duration(e), 3 * 60 * octaves / 2.0, 1e-12);
    e.log_spacing = false;
    e.rate = 4.0;  // Hz/s
    EXPECT_NEAR(sweep_duration(e), 3 * 1980 / 4.0, 1e-12);

    SweepEvent constant = sweep_of(20, 80, true, 1.0, {}, {7.5});
    EXPECT_EQ(sweep_amplitude(constant, 50), 7.5);
    SweepEvent silent = sweep_of(20, 80, true, 1.0, {}, {});
    double fn = 50.0, damage = -1.0, peak = -1.0;
    sweep_damage(silent, &fn, 1, 0.05, 4.0, &damage);
    sweep_peaks(silent, &fn, 1, 0.05, &peak);
    EXPECT_EQ(damage, 0.0);
    EXPECT_EQ(peak, 0.0);

    // one frequency: no time, no damage; the peak is that frequency's response
    SweepEvent dwell = sweep_of(40, 40, true, 1.0, {10, 100}, {1, 4});
    sweep_damage(dwell, &fn, 1, 0.05, 4.0, &damage);
    sweep_peaks(dwell, &fn, 1, 0.05, &peak);
    EXPECT_EQ(damage, 0.0);
    EXPECT_NEAR(peak, gain_by_hand(40, fn, 0.05) * amplitude_by_hand(dwell, 40), 1e-12 * peak);

    // from 0 Hz: the cycles below 1 mHz add nothing visible (weight f df)
    SweepEvent from_zero = sweep_of(0, 100, false, 2.0, {}, {3});
    SweepEvent from_1mhz = sweep_of(1e-3, 100, false, 2.0, {}, {3});
    EXPECT_DOUBLE_EQ(sweep_duration(from_zero), 50.0);
    double near_zero = 0.0;
    sweep_damage(from_zero, &fn, 1, 0.05, 4.0, &damage);
    sweep_damage(from_1mhz, &fn, 1, 0.05, 4.0, &near_zero);
    EXPECT_GT(damage, near_zero);
    EXPECT_NEAR(damage / near_zero, 1.0, 1e-9);
}

// The adaptive sweep integral within 1e-6 of Simpson's rule on 200,000 steps
// in ln f, and the largest response within 1e-6 of a scan of 400,000
// points (never below it), for Q 5 to 100, b 3 to 12, natural frequencies
// outside the band, at its ends and inside it; log and linear sweeps,
// constant and tabulated amplitudes, several passes and a downward sweep;
// both response metrics (Q 0.6: a relative displacement without a peak).
TEST(EventDamage, SweepDamageAndPeaksMatchBruteForce) {
    const ResponseMetric force = ResponseMetric::transmitted_force;
    const ResponseMetric relative = ResponseMetric::relative_displacement;
    const std::vector<double> table_freq = {15, 50, 70, 300};
    const std::vector<double> table_value = {2, 8, 3, 1};
    struct Case {
        bool log_spacing, table;
        double Q, b, sweeps;
        bool downward;
        ResponseMetric metric;
    };
    const Case cases[] = {
        {true, false, 5, 3, 1, false, force},    {true, false, 100, 12, 1, false, force},
        {true, false, 50, 8, 1, false, force},   {true, true, 25, 6.4, 1, false, force},
        {true, true, 5, 3, 3, true, force},      {false, false, 5, 12, 1, false, force},
        {false, false, 100, 3, 2, false, force}, {false, true, 100, 12, 1, true, force},
        {true, false, 50, 8, 1, false, relative}, {true, true, 25, 6.4, 1, false, relative},
        {false, true, 100, 12, 1, true, relative}, {true, true, 0.6, 4, 1, false, relative},
    };
    const double fns[] = {10, 20, 63, 200, 600};  // band 20 to 200 Hz
    for (const Case& c : cases) {
        const double rate = c.log_spacing ? 1.5 : 0.8;
        SweepEvent e = c.table ? sweep_of(20, 200, c.log_spacing, rate, table_freq, table_value)
                               : sweep_of(20, 200, c.log_spacing, rate, {}, {2.5});
        e.sweeps = c.sweeps;
        if (c.downward) std::swap(e.from, e.to);
        const double z = 1.0 / (2.0 * c.Q);
        double damage[5], peak[5];
        sweep_damage(e, fns, 5, z, c.b, damage, c.metric);
        sweep_peaks(e, fns, 5, z, peak, c.metric);
        for (int k = 0; k < 5; ++k) {
            const std::string where = std::string(c.metric == relative ? "relative " : "") +
                                      std::string(c.log_spacing ? "log" : "linear") +
                                      (c.table ? " table" : " constant") + " Q " +
                                      std::to_string(c.Q) + " b " + std::to_string(c.b) +
                                      " fn " + std::to_string(fns[k]);
            double want = sweep_damage_by_simpson(e, fns[k], z, c.b, 200000, c.metric);
            ASSERT_GT(want, 0.0) << where;
            EXPECT_NEAR(damage[k] / want, 1.0, 1e-6) << where;
            double scanned = sweep_peak_by_scan(e, fns[k], z, 400000, c.metric);
            EXPECT_GE(peak[k], scanned * (1.0 - 1e-12)) << where;
            EXPECT_LE(peak[k], scanned * (1.0 + 1e-6)) << where;
        }
    }
}

// The half-power band crossed in fewer than 10 Q cycles, on each side of the
// limit: log rate limit 6 fn / (Q^2 ln 2) oct/min (8.66 at fn 100 Hz, Q 10),
// linear rate limit fn^2 / (10 Q^2) Hz/s (10 at fn 100 Hz, Q 10); natural
// frequencies outside the band never count.
TEST(EventDamage, SweepTooFastAtTheTenQCycleLimit) {
    struct Case {
        bool log_spacing;
        double from, to, rate, fn, Q;
        bool too_fast;
    };
    const Case cases[] = {
        {true, 20, 2000, 8.5, 100, 10, false}, {true, 20, 2000, 8.8, 100, 10, true},
        {true, 2000, 20, 8.8, 100, 10, true},  {true, 20, 2000, 8.8, 2000, 10, false},
        {true, 200, 2000, 100, 100, 10, false}, {true, 20, 100, 100, 100, 10, true},
        {false, 20, 2000, 9.9, 100, 10, false}, {false, 20, 2000, 10.1, 100, 10, true},
        {false, 20, 80, 0.5, 30, 10, false},    {false, 20, 80, 1000, 90, 10, false},
    };
    for (const Case& c : cases) {
        SweepEvent e = sweep_of(c.from, c.to, c.log_spacing, c.rate, {}, {1.0});
        EXPECT_EQ(sweep_too_fast(e, c.fn, c.Q), c.too_fast)
            << (c.log_spacing ? "log " : "linear ") << c.from << "-" << c.to << " Hz, rate "
            << c.rate << ", fn " << c.fn << ", Q " << c.Q;
    }
}

// ---- Against the time domain -----------------------------------------------------

namespace {

// An analysis of natural frequencies `fn`, Q 10 and 50 (or `qs`), b 4 and 8,
// for histories sampled every time_step s.
std::unique_ptr<FDS> analysis_of(double time_step, std::vector<double> fn, std::vector<double> qs) {
    std::unique_ptr<FDS> fds(new FDS());
    fds->initialize();
    fds->dt = time_step;
    fds->sr = 1.0 / time_step;
    fds->fn = std::move(fn);
    fds->Q = qs;
    fds->damp.clear();
    for (double q : qs) fds->damp.push_back(1.0 / (2.0 * q));
    fds->bexp = {4.0, 8.0};
    return fds;
}

// The share of a full-amplitude second that a raised-cosine ramp of 1 s
// contributes at exponent b: integral over [0, 1] of (sin^2(pi s / 2))^b ds.
double ramp_share(double b) {
    const int steps = 100000;
    double sum = 0.0;
    for (int i = 0; i < steps; ++i) {
        double s = (i + 0.5) / steps;
        sum += std::pow(std::sin(0.5 * kPi * s), 2.0 * b);
    }
    return sum / steps;
}

}  // namespace

// A 50 Hz sine of 60 s (raised-cosine ramps of 1 s at both ends, inside the
// 60 s) at 10,000 samples/s: its rainflow damage is within 2 % of the dwell
// formula over the time at full amplitude plus the ramps' share, for natural
// frequencies from 25 to 100 Hz.  (Its largest force is not compared: a 1 s
// ramp still leaves a start-up beat of 3 % at Q 50 near resonance.)
TEST(EventDamage, SineDwellMatchesTheRainflowDamageOfItsHistory) {
    const double sine_hz = 50.0, amplitude = 3.0, sample_rate = 10000.0;
    const double total_s = 60.0, ramp_s = 1.0;
    std::vector<float> force(static_cast<std::size_t>(total_s * sample_rate));
    for (std::size_t i = 0; i < force.size(); ++i) {
        double t = i / sample_rate;
        double edge = std::min(t, total_s - t);
        double ramp = edge < ramp_s ? 0.5 * (1.0 - std::cos(kPi * edge / ramp_s)) : 1.0;
        force[i] = static_cast<float>(amplitude * ramp * std::sin(2.0 * kPi * sine_hz * t));
    }
    std::unique_ptr<FDS> fds =
        analysis_of(1.0 / sample_rate, {25, 35, 45, 48, 50, 52, 60, 75, 100}, {10, 50});
    std::vector<double> damage, peak;
    fds->history_damage(force.data(), force.size(), fds->dt, damage, peak);
    const std::size_t n = fds->fn.size();
    for (int i = 0; i < 2; ++i) {
        for (int l = 0; l < 2; ++l) {
            const double b = fds->bexp[l];
            const double effective_s = total_s - 2 * ramp_s + 2 * ramp_s * ramp_share(b);
            std::vector<double> want(n);
            sine_damage(sine_hz, amplitude, effective_s, fds->fn.data(), n, fds->damp[i], b,
                        want.data());
            for (std::size_t k = 0; k < n; ++k) {
                EXPECT_NEAR(damage[fds->cell(i, l, static_cast<int>(k))] / want[k], 1.0, 0.02)
                    << "Q " << fds->Q[i] << " b " << b << " fn " << fds->fn[k];
            }
        }
    }
}

namespace {

// Swept sine of amplitude A from f0 to f1 Hz with the exact phase
// 2 pi integral of f dt:
//   log (rate oct/min, k = rate / 60 oct/s): f = f0 2^(k t),
//     phase = 2 pi f0 (2^(k t) - 1) / (k ln 2)
//   linear (rate Hz/s): f = f0 + rate t,  phase = 2 pi (f0 t + rate t^2 / 2)
std::vector<float> swept_history(const SweepEvent& e, double amplitude, double sample_rate) {
    const double duration = sweep_duration(e);
    std::vector<float> force(static_cast<std::size_t>(duration * sample_rate) + 1);
    const double k = e.rate / 60.0;
    for (std::size_t i = 0; i < force.size(); ++i) {
        double t = i / sample_rate;
        double phase = e.log_spacing
                           ? 2.0 * kPi * e.from * (std::exp2(k * t) - 1.0) / (k * std::log(2.0))
                           : 2.0 * kPi * (e.from * t + 0.5 * e.rate * t * t);
        force[i] = static_cast<float>(amplitude * std::sin(phase));
    }
    return force;
}

}  // namespace

// A log sweep at 1 octave per minute and a linear one of the same 120 s, 20
// to 80 Hz, generated at 10,000 samples/s: the quasi-static sweep damage is
// within 5 % of the history's rainflow damage, and the largest response
// within 2 %, at natural frequencies at least half an octave inside the band
// (Q 10; b 4 and 8).
TEST(EventDamage, SweepsMatchTheRainflowDamageOfTheirHistories) {
    const double sample_rate = 10000.0, amplitude = 2.0;
    SweepEvent log_sweep = sweep_of(20, 80, true, 1.0, {}, {amplitude});
    SweepEvent linear_sweep = sweep_of(20, 80, false, 60.0 / 120.0, {}, {amplitude});
    ASSERT_NEAR(sweep_duration(linear_sweep), sweep_duration(log_sweep), 1e-9);
    std::unique_ptr<FDS> fds = analysis_of(1.0 / sample_rate, {29, 36, 45, 56}, {10});
    const std::size_t n = fds->fn.size();
    for (const SweepEvent& e : {log_sweep, linear_sweep}) {
        std::vector<float> force = swept_history(e, amplitude, sample_rate);
        std::vector<double> damage, peak;
        fds->history_damage(force.data(), force.size(), fds->dt, damage, peak);
        std::vector<double> want_peak(n);
        sweep_peaks(e, fds->fn.data(), n, fds->damp[0], want_peak.data());
        for (int l = 0; l < 2; ++l) {
            std::vector<double> want(n);
            sweep_damage(e, fds->fn.data(), n, fds->damp[0], fds->bexp[l], want.data());
            for (std::size_t k = 0; k < n; ++k) {
                EXPECT_NEAR(damage[fds->cell(0, l, static_cast<int>(k))] / want[k], 1.0, 0.05)
                    << (e.log_spacing ? "log" : "linear") << " b " << fds->bexp[l] << " fn "
                    << fds->fn[k];
            }
        }
        for (std::size_t k = 0; k < n; ++k) {
            EXPECT_FALSE(sweep_too_fast(e, fds->fn[k], fds->Q[0]));
            EXPECT_NEAR(peak[k] / want_peak[k], 1.0, 0.02)
                << (e.log_spacing ? "log" : "linear") << " fn " << fds->fn[k];
        }
    }
}
