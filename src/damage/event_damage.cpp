// event_damage.cpp - damage and largest response (transmitted force or
// relative displacement) of sine dwells and sine sweeps from the
// steady-state transmissibility.
#include "event_damage.h"

#include <algorithm>
#include <cmath>

namespace {

const double kLn2 = 0.6931471805599453;

// Relative accuracy the sweep integral is carried to (estimated error over
// the whole integral).
const double kSweepRelativeTolerance = 1e-9;
// Pieces the adaptive integration may split a sweep into before it stops.
const std::size_t kMostPieces = 4000;
// Longest initial piece, in ln f (one octave): keeps the weight f or f^2
// well within what one Gauss-Kronrod rule integrates.
const double kLongestPiece = kLn2;
// Offsets m of the resonance break points fn (1 +- m zeta): the peak of
// |H|^b is about 2 zeta / sqrt(b) wide, its skirts fall off over ~10 zeta.
const double kResonanceOffsets[] = {0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 16.0, 32.0};

// Peak-search sampling in ln f: near the resonance (within 10 zeta of it)
// every zeta / 8, elsewhere every 0.01 (1/70 of an octave).
const double kResonanceSampleStep = 0.125;  // in units of zeta
const int kResonanceSamplesEachSide = 80;
const double kBroadSampleStep = 0.01;

struct Band {
    double low, high;  // Hz, low <= high
};

Band sweep_band(const SweepEvent& sweep) {
    return {std::min(sweep.from, sweep.to), std::max(sweep.from, sweep.to)};
}

// A linear sweep may start at 0 Hz; the integrals in ln f then start at this
// share of the top frequency instead (the cycles below it weigh f df, a
// share of order 1e-18 of the whole).
const double kLinearStartShare = 1e-9;

// The band in ln f, as the integral and the peak search take it: false for
// a single frequency or ends that describe no band (a negative end, a log
// sweep from 0 Hz).
bool log_frequency_band(const SweepEvent& sweep, double& u_low, double& u_high) {
    const Band band = sweep_band(sweep);
    if (!(band.high > band.low) || !std::isfinite(band.high)) return false;
    if (band.low > 0.0) {
        u_low = std::log(band.low);
    } else if (band.low == 0.0 && !sweep.log_spacing) {
        u_low = std::log(kLinearStartShare * band.high);
    } else {
        return false;
    }
    u_high = std::log(band.high);
    return true;
}

// The sweep's amplitude in logarithms: ln A as a function of u = ln f.
// Constant (one value) or straight lines between the table's points (ln f_i,
// ln A_i), held at the end values.
struct LogAmplitude {
    std::vector<double> log_freq;  // ascending; empty for a constant amplitude
    std::vector<double> log_amp;   // one value for a constant amplitude
};

LogAmplitude log_amplitude_of(const SweepEvent& sweep) {
    LogAmplitude a;
    if (sweep.amp_value.empty()) {
        a.log_amp.push_back(-HUGE_VAL);  // no force: every power of it is 0
    } else if (sweep.amp_value.size() == 1 || sweep.amp_freq.size() != sweep.amp_value.size()) {
        a.log_amp.push_back(std::log(std::fabs(sweep.amp_value[0])));
    } else {
        for (std::size_t i = 0; i < sweep.amp_value.size(); ++i) {
            a.log_freq.push_back(std::log(sweep.amp_freq[i]));
            a.log_amp.push_back(std::log(sweep.amp_value[i]));
        }
    }
    return a;
}

double log_amplitude_at(const LogAmplitude& a, double u) {
    if (a.log_freq.empty()) return a.log_amp[0];
    const std::size_t last = a.log_freq.size() - 1;
    if (u <= a.log_freq[0]) return a.log_amp[0];
    if (u >= a.log_freq[last]) return a.log_amp[last];
    // first table point above u: 1 <= hi <= last
    std::size_t hi = static_cast<std::size_t>(
        std::upper_bound(a.log_freq.begin(), a.log_freq.end(), u) - a.log_freq.begin());
    std::size_t lo = hi - 1;
    double width = a.log_freq[hi] - a.log_freq[lo];
    if (!(width > 0.0)) return a.log_amp[hi];  // a step at repeated frequencies
    double t = (u - a.log_freq[lo]) / width;
    return a.log_amp[lo] + t * (a.log_amp[hi] - a.log_amp[lo]);
}

// ---- Quasi-static sweep integral ------------------------------------------------
//
// With u = ln f (df = f du) the sweep damage of one natural frequency is
//   log:    D = sweeps 60 / (rate ln 2) * integral of f   (|H| A)^b du
//   linear: D = sweeps / rate           * integral of f^2 (|H| A)^b du
// The integrand is evaluated in logarithms as
//   g(u) = exp(p u + (b/2) ln |H(e^u / fn)|^2 + b ln A(u)),  p = 1 or 2.

struct SweepIntegrand {
    double log_fn;        // ln fn
    double zeta;
    double b;             // fatigue exponent
    double weight_power;  // p: 1 for a log sweep, 2 for a linear one
    const LogAmplitude* amplitude;
    forcepsd::ResponseMetric metric;
};

double sweep_integrand(const SweepIntegrand& s, double u) {
    double r = std::exp(u - s.log_fn);
    double gain_squared = response_gain_squared(s.metric, r, s.zeta);
    return std::exp(s.weight_power * u + 0.5 * s.b * std::log(gain_squared) +
                    s.b * log_amplitude_at(*s.amplitude, u));
}

struct Piece {
    double a, b;   // ends in ln f, a < b
    double value;  // Kronrod estimate of the integral over [a, b]
    double error;  // |Kronrod - Gauss|
};

// 15-point Gauss-Kronrod rule on [a, b] with its embedded 7-point Gauss rule:
//   K = h sum wk_j g(c + h x_j),  G = h sum wg_j g(c + h x_j) (odd j and 0),
//   c = (a + b) / 2, h = (b - a) / 2.  Nodes +-x_j and 0.
const double kKronrodNodes[8] = {
    0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
    0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
    0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
    0.207784955007898467600689403773245, 0.000000000000000000000000000000000};
const double kKronrodWeights[8] = {
    0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
    0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
    0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
    0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
// Gauss weights of nodes 1, 3, 5 and the centre (7).
const double kGaussWeights[4] = {
    0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
    0.381830050505118944950369775488975, 0.417959183673469387755102040816327};

Piece gauss_kronrod_piece(const SweepIntegrand& s, double a, double b) {
    const double centre = 0.5 * (a + b);
    const double half = 0.5 * (b - a);
    double g_centre = sweep_integrand(s, centre);
    double kronrod = kKronrodWeights[7] * g_centre;
    double gauss = kGaussWeights[3] * g_centre;
    for (int j = 0; j < 7; ++j) {
        double pair = sweep_integrand(s, centre - half * kKronrodNodes[j]) +
                      sweep_integrand(s, centre + half * kKronrodNodes[j]);
        kronrod += kKronrodWeights[j] * pair;
        if (j % 2 == 1) gauss += kGaussWeights[j / 2] * pair;
    }
    return {a, b, half * kronrod, half * std::fabs(kronrod - gauss)};
}

// Break points of the integral over [u_low, u_high]: the ends, the table's
// corners, the resonance ln fn + ln(1 +- m zeta) and the peak ln(fn r*);
// then pieces longer than kLongestPiece are cut evenly.
std::vector<double> sweep_break_points(double u_low, double u_high, const SweepIntegrand& s) {
    std::vector<double> points = {u_low, u_high};
    for (double u : s.amplitude->log_freq) points.push_back(u);
    // ln 0 = -inf when |H| has no peak above 0 Hz: then no break point
    points.push_back(s.log_fn + std::log(response_peak_ratio(s.metric, s.zeta)));
    for (double m : kResonanceOffsets) {
        points.push_back(s.log_fn + std::log1p(m * s.zeta));
        if (m * s.zeta < 0.9) points.push_back(s.log_fn + std::log1p(-m * s.zeta));
    }
    std::vector<double> inside;
    for (double u : points) {
        if (u >= u_low && u <= u_high) inside.push_back(u);
    }
    std::sort(inside.begin(), inside.end());
    std::vector<double> cut = {inside[0]};
    for (std::size_t i = 1; i < inside.size(); ++i) {
        double start = cut.back();
        double length = inside[i] - start;
        if (!(length > 1e-12 * (1.0 + std::fabs(start)))) continue;  // repeated point
        int parts = static_cast<int>(std::ceil(length / kLongestPiece));
        for (int j = 1; j < parts; ++j) cut.push_back(start + length * j / parts);
        cut.push_back(inside[i]);
    }
    return cut;
}

// Integral of g over [u_low, u_high]: Gauss-Kronrod on the break points'
// pieces, then the piece with the largest error estimate halved until the
// summed estimate is within kSweepRelativeTolerance of the total.
double integrate_sweep(const SweepIntegrand& s, double u_low, double u_high) {
    std::vector<double> cut = sweep_break_points(u_low, u_high, s);
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i + 1 < cut.size(); ++i) {
        pieces.push_back(gauss_kronrod_piece(s, cut[i], cut[i + 1]));
    }
    while (!pieces.empty() && pieces.size() < kMostPieces) {
        double total = 0.0, error = 0.0;
        std::size_t worst = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            total += pieces[i].value;
            error += pieces[i].error;
            if (pieces[i].error > pieces[worst].error) worst = i;
        }
        if (!(error > kSweepRelativeTolerance * total)) break;  // also ends on 0 or NaN
        Piece split = pieces[worst];
        double middle = 0.5 * (split.a + split.b);
        pieces[worst] = gauss_kronrod_piece(s, split.a, middle);
        pieces.push_back(gauss_kronrod_piece(s, middle, split.b));
    }
    double total = 0.0;
    for (const Piece& p : pieces) total += p.value;
    return total;
}

// ---- Largest response of a tabulated sweep -------------------------------------
//
// On one table segment A = c f^q, so ln(|H| A) = (1/2) ln |H|^2 + q ln f + ln c
// may rise or fall towards either end and peaks near the resonance; it is
// sampled densely enough to bracket every local maximum, which golden-section
// search then refines.

double log_response(const SweepIntegrand& s, double u) {
    double r = std::exp(u - s.log_fn);
    return 0.5 * std::log(response_gain_squared(s.metric, r, s.zeta)) +
           log_amplitude_at(*s.amplitude, u);
}

// Maximum of log_response on [a, c] around a local maximum bracketed there.
double golden_section_maximum(const SweepIntegrand& s, double a, double c) {
    const double inverse_golden = 0.6180339887498949;  // (sqrt 5 - 1) / 2
    double x1 = c - inverse_golden * (c - a);
    double x2 = a + inverse_golden * (c - a);
    double f1 = log_response(s, x1), f2 = log_response(s, x2);
    for (int iteration = 0; iteration < 200 && c - a > 1e-13 * (1.0 + std::fabs(a)); ++iteration) {
        if (f1 >= f2) {
            c = x2;
            x2 = x1;
            f2 = f1;
            x1 = c - inverse_golden * (c - a);
            f1 = log_response(s, x1);
        } else {
            a = x1;
            x1 = x2;
            f1 = f2;
            x2 = a + inverse_golden * (c - a);
            f2 = log_response(s, x2);
        }
    }
    return std::max(f1, f2);
}

// Samples of one segment [a, c] in ln f: its ends, every kBroadSampleStep,
// and every zeta / 8 within 10 zeta of the resonance peak.
std::vector<double> segment_samples(const SweepIntegrand& s, double a, double c) {
    std::vector<double> u = {a, c};
    int broad = static_cast<int>(std::ceil((c - a) / kBroadSampleStep));
    for (int j = 1; j < broad; ++j) u.push_back(a + (c - a) * j / broad);
    double log_peak = s.log_fn + std::log(response_peak_ratio(s.metric, s.zeta));
    for (int j = -kResonanceSamplesEachSide; j <= kResonanceSamplesEachSide; ++j) {
        double v = log_peak + j * kResonanceSampleStep * s.zeta;
        if (v > a && v < c) u.push_back(v);
    }
    std::sort(u.begin(), u.end());
    return u;
}

// Largest ln(|H| A) over [a, c], one table segment (A a power of f on it).
double segment_log_peak(const SweepIntegrand& s, double a, double c) {
    std::vector<double> u = segment_samples(s, a, c);
    std::vector<double> value(u.size());
    for (std::size_t i = 0; i < u.size(); ++i) value[i] = log_response(s, u[i]);
    const std::size_t last = u.size() - 1;
    double best = std::max(value[0], value[last]);
    // A maximum just inside an end is bracketed by the end and its neighbour.
    if (value[0] >= value[1]) best = std::max(best, golden_section_maximum(s, u[0], u[1]));
    if (value[last] >= value[last - 1]) {
        best = std::max(best, golden_section_maximum(s, u[last - 1], u[last]));
    }
    for (std::size_t i = 1; i < last; ++i) {
        if (value[i] >= value[i - 1] && value[i] >= value[i + 1]) {
            best = std::max(best, golden_section_maximum(s, u[i - 1], u[i + 1]));
            best = std::max(best, value[i]);
        }
    }
    return best;
}

// Largest |H| A of a tabulated sweep for one natural frequency.
double tabulated_sweep_peak(const SweepIntegrand& s, double u_low, double u_high) {
    std::vector<double> corners = {u_low};
    for (double u : s.amplitude->log_freq) {
        if (u > u_low && u < u_high) corners.push_back(u);
    }
    corners.push_back(u_high);
    double best = -HUGE_VAL;
    for (std::size_t i = 0; i + 1 < corners.size(); ++i) {
        best = std::max(best, segment_log_peak(s, corners[i], corners[i + 1]));
    }
    return std::exp(best);
}

}  // namespace

// Above this frequency ratio r^4 would overflow: the transmitted force's gain
// is then taken with its numerator and denominator divided by r^4, the same
// value without inf / inf (a sweep to 1e200 Hz).
const double kLargeFrequencyRatio = 1e60;

double transmitted_force_gain_squared(double r, double zeta) {
    if (r > kLargeFrequencyRatio) {
        const double s = 1.0 / r;  // s^2 may underflow to 0: the gain is then 0
        const double two_zeta_s = 2.0 * zeta * s;
        const double s2_minus_one = s * s - 1.0;
        return (s * s * s * s + two_zeta_s * two_zeta_s) /
               (s2_minus_one * s2_minus_one + two_zeta_s * two_zeta_s);
    }
    double two_zeta_r = 2.0 * zeta * r;
    double one_minus_r2 = (1.0 - r) * (1.0 + r);  // no cancellation near r = 1
    return (1.0 + two_zeta_r * two_zeta_r) /
           (one_minus_r2 * one_minus_r2 + two_zeta_r * two_zeta_r);
}

double transmitted_force_peak_ratio(double zeta) {
    return std::sqrt(2.0 / (1.0 + std::sqrt(1.0 + 8.0 * zeta * zeta)));
}

double relative_displacement_gain_squared(double r, double zeta) {
    double two_zeta_r = 2.0 * zeta * r;
    double one_minus_r2 = (1.0 - r) * (1.0 + r);
    return 1.0 / (one_minus_r2 * one_minus_r2 + two_zeta_r * two_zeta_r);
}

double relative_displacement_peak_ratio(double zeta) {
    double r2 = 1.0 - 2.0 * zeta * zeta;
    return r2 > 0.0 ? std::sqrt(r2) : 0.0;
}

double response_gain_squared(forcepsd::ResponseMetric metric, double r, double zeta) {
    if (metric == forcepsd::ResponseMetric::relative_displacement) {
        return relative_displacement_gain_squared(r, zeta);
    }
    return transmitted_force_gain_squared(r, zeta);
}

double response_peak_ratio(forcepsd::ResponseMetric metric, double zeta) {
    if (metric == forcepsd::ResponseMetric::relative_displacement) {
        return relative_displacement_peak_ratio(zeta);
    }
    return transmitted_force_peak_ratio(zeta);
}

void sine_damage(double frequency, double amplitude, double duration, const double* fn,
                 std::size_t n, double zeta, double b, double* damage,
                 forcepsd::ResponseMetric metric) {
    const double cycles = frequency * duration;
    for (std::size_t k = 0; k < n; ++k) {
        double gain_squared = response_gain_squared(metric, frequency / fn[k], zeta);
        // (|H| A)^b = (|H|^2 A^2)^(b/2)
        damage[k] = cycles * std::pow(gain_squared * amplitude * amplitude, 0.5 * b);
    }
}

void sine_peaks(double frequency, double amplitude, const double* fn, std::size_t n, double zeta,
                double* peak, forcepsd::ResponseMetric metric) {
    for (std::size_t k = 0; k < n; ++k) {
        peak[k] = std::sqrt(response_gain_squared(metric, frequency / fn[k], zeta)) *
                  std::fabs(amplitude);
    }
}

double sweep_amplitude(const SweepEvent& sweep, double f) {
    if (sweep.amp_value.empty()) return 0.0;
    if (sweep.amp_value.size() == 1 || sweep.amp_freq.size() != sweep.amp_value.size()) {
        return std::fabs(sweep.amp_value[0]);
    }
    return std::exp(log_amplitude_at(log_amplitude_of(sweep), std::log(f)));
}

double sweep_duration(const SweepEvent& sweep) {
    Band band = sweep_band(sweep);
    if (sweep.log_spacing) return sweep.sweeps * 60.0 * std::log2(band.high / band.low) / sweep.rate;
    return sweep.sweeps * (band.high - band.low) / sweep.rate;
}

void sweep_damage(const SweepEvent& sweep, const double* fn, std::size_t n, double zeta, double b,
                  double* damage, forcepsd::ResponseMetric metric) {
    const LogAmplitude amplitude = log_amplitude_of(sweep);
    // D = scale * integral of f^p (|H| A)^b d(ln f)
    const double scale = sweep.log_spacing ? sweep.sweeps * 60.0 / (sweep.rate * kLn2)
                                           : sweep.sweeps / sweep.rate;
    double u_low = 0.0, u_high = 0.0;
    const bool has_band = log_frequency_band(sweep, u_low, u_high) && sweep.rate > 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        if (!has_band || sweep.amp_value.empty()) {
            damage[k] = 0.0;  // no time in a band, or no force
            continue;
        }
        SweepIntegrand s = {std::log(fn[k]), zeta, b, sweep.log_spacing ? 1.0 : 2.0, &amplitude,
                            metric};
        damage[k] = scale * integrate_sweep(s, u_low, u_high);
    }
}

void sweep_peaks(const SweepEvent& sweep, const double* fn, std::size_t n, double zeta,
                 double* peak, forcepsd::ResponseMetric metric) {
    const Band band = sweep_band(sweep);
    const LogAmplitude amplitude = log_amplitude_of(sweep);
    const double peak_ratio = response_peak_ratio(metric, zeta);
    double u_low = 0.0, u_high = 0.0;
    const bool has_band = log_frequency_band(sweep, u_low, u_high);
    for (std::size_t k = 0; k < n; ++k) {
        if (sweep.amp_value.empty() || !(band.low >= 0.0)) {
            peak[k] = 0.0;
        } else if (amplitude.log_freq.empty()) {
            // |H| is unimodal in f with its top at fn r*: the band's nearest point
            double f = std::min(std::max(fn[k] * peak_ratio, band.low), band.high);
            peak[k] = std::sqrt(response_gain_squared(metric, f / fn[k], zeta)) *
                      std::fabs(sweep.amp_value[0]);
        } else if (!has_band) {
            // a single frequency (or no band the search can scan): its response
            peak[k] = std::sqrt(response_gain_squared(metric, band.high / fn[k], zeta)) *
                      sweep_amplitude(sweep, band.high);
        } else {
            SweepIntegrand s = {std::log(fn[k]), zeta, 0.0, 0.0, &amplitude, metric};
            peak[k] = tabulated_sweep_peak(s, u_low, u_high);
        }
    }
}

bool sweep_too_fast(const SweepEvent& sweep, double fn, double Q) {
    const Band band = sweep_band(sweep);
    if (fn < band.low || fn > band.high) return false;
    double cycles_in_half_power_band = sweep.log_spacing ? fn * 60.0 / (Q * sweep.rate * kLn2)
                                                         : fn * (fn / Q) / sweep.rate;
    return cycles_in_half_power_band < 10.0 * Q;
}
