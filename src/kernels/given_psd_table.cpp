// given_psd_table.cpp - response moments of a PSD table read as given
// (formulas in given_psd_table.h).
#include "given_psd_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "response_quadrature.h"
#include "transmissibility.h"

namespace {

using forcepsd::Interpolation;

// A segment starting at 0 Hz (linear or bands) is integrated in ln f from
// this fraction of its upper end: what lies below holds a share of about
// this size of the segment's mean square.
const double kZeroFrequencyFraction = 1e-12;

struct UnitRule {
    std::vector<double> u, w;  // nodes and weights on [0, 1]
};

const UnitRule& unit_rule() {
    static const UnitRule rule = [] {
        UnitRule r;
        gauss_legendre_unit(kGaussNodes, r.u, r.w);
        return r;
    }();
    return rule;
}

const UnitRule& few_node_rule() {
    static const UnitRule rule = [] {
        UnitRule r;
        gauss_legendre_unit(kFewNodes, r.u, r.w);
        return r;
    }();
    return rule;
}

double lowest_frequency(const GivenSpectrum& s, std::size_t k) {
    return s.lower[k] > 0.0 ? s.lower[k] : s.upper[k] * kZeroFrequencyFraction;
}

bool carries_nothing(const GivenSpectrum& s, std::size_t k) {
    if (s.form == Interpolation::log_log) return s.lower_level[k] == 0.0 || s.upper_level[k] == 0.0;
    return s.lower_level[k] == 0.0 && s.upper_level[k] == 0.0;
}

// ln(G_hi / G_lo) / ln(f_hi / f_lo) of a log-log segment, 0 for the others.
double log_slope(const GivenSpectrum& s, std::size_t k) {
    if (s.form != Interpolation::log_log) return 0.0;
    return std::log(s.upper_level[k] / s.lower_level[k]) / std::log(s.upper[k] / s.lower[k]);
}

// The PSD of segment k at frequency f (Hz) inside it.
double level_at(const GivenSpectrum& s, std::size_t k, double f, double slope) {
    switch (s.form) {
        case Interpolation::log_log: return s.lower_level[k] * std::pow(f / s.lower[k], slope);
        case Interpolation::linear:
            return s.lower_level[k] +
                   (s.upper_level[k] - s.lower_level[k]) * (f - s.lower[k]) / (s.upper[k] - s.lower[k]);
        default: return s.lower_level[k];
    }
}

// The response whose moments are taken, and its natural frequency and damping.
struct Response {
    forcepsd::ResponseMetric metric;
    double f_nat;
    double zeta;
};

// Adds w f^p |H|^2 of one node, its base weight w = w_n L f G, to m[0..3].
inline void add_node(double f, double weight, const Response& r, double* m) {
    double num, den;
    response_transmissibility_parts(r.metric, f, r.f_nat, r.zeta, num, den);
    const double term = weight * num / den;
    const double f2 = f * f;
    m[0] += term;
    m[1] += term * f;
    m[2] += term * f2;
    m[3] += term * f2 * f2;
}

// The rule on [x0, x1] (ln Hz) of segment k into m.
void add_sub_interval(const GivenSpectrum& s, std::size_t k, double slope, double x0, double x1,
                      const Response& r, double* m) {
    const UnitRule& rule = unit_rule();
    const double length = x1 - x0;
    for (int n = 0; n < kGaussNodes; ++n) {
        const double f = std::exp(x0 + rule.u[n] * length);
        add_node(f, rule.w[n] * length * f * level_at(s, k, f, slope), r, m);
    }
}

// Widest sub-interval at distance d (ln Hz) from the resonance.
double widest_at(double d, double zeta, double slope_cap) {
    return std::min(std::min(kResonanceStep * std::max(zeta, d), kWidestStep), slope_cap);
}

// [a, b] (ln Hz) of segment k, cut into sub-intervals that widen away from
// c = ln f_nat; c lies outside (a, b) or at one of its ends.
void add_piece(const GivenSpectrum& s, std::size_t k, double slope, double slope_cap, double a,
               double b, double c, const Response& r, double* m) {
    if (c <= a) {
        for (double t = a; t < b;) {
            const double next = std::min(b, t + widest_at(t - c, r.zeta, slope_cap));
            add_sub_interval(s, k, slope, t, next, r, m);
            t = next;
        }
    } else {
        for (double t = b; t > a;) {
            const double next = std::max(a, t - widest_at(c - t, r.zeta, slope_cap));
            add_sub_interval(s, k, slope, next, t, r, m);
            t = next;
        }
    }
}

std::string shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The rule over every whole segment: [k * nodes + n], node frequency and
// its base weight w_n L f_n G(f_n).
void lay_segment_nodes(const GivenSpectrum& s, const UnitRule& rule, std::vector<double>& node_f,
                       std::vector<double>& node_weight) {
    const std::size_t nodes = rule.u.size();
    node_f.assign(s.lower.size() * nodes, 0.0);
    node_weight.assign(s.lower.size() * nodes, 0.0);
    for (std::size_t k = 0; k < s.lower.size(); ++k) {
        if (carries_nothing(s, k)) continue;
        const double slope = log_slope(s, k);
        const double x0 = std::log(lowest_frequency(s, k));
        const double length = std::log(s.upper[k]) - x0;
        for (std::size_t n = 0; n < nodes; ++n) {
            const double f = std::exp(x0 + rule.u[n] * length);
            node_f[k * nodes + n] = f;
            node_weight[k * nodes + n] = rule.w[n] * length * f * level_at(s, k, f, slope);
        }
    }
}

// The first of a row's frequencies (its start, and a band's end) that is
// neither 0 nor within the table's bounds; -1 when both are sound.
double frequency_outside_bounds(double start, double end) {
    for (double f : {start, end}) {
        if (f != 0.0 && (f < kLowestTableFrequency || f > kHighestTableFrequency)) return f;
    }
    return -1.0;
}

}  // namespace

std::string table_problem(Interpolation form, const std::vector<double>& freq,
                          const std::vector<double>& value, const std::vector<double>& band_end) {
    const bool bands = form == Interpolation::bands;
    const std::size_t rows = freq.size();
    if (value.size() != rows || (bands && band_end.size() != rows) || rows < (bands ? 1u : 2u)) {
        return bands ? "must hold at least one row [start, end, level]"
                     : "must hold at least two rows [frequency, PSD value]";
    }
    const bool log_log = form == Interpolation::log_log;
    for (std::size_t k = 0; k < rows; ++k) {
        const std::string row = "row " + std::to_string(k + 1) + ": ";
        const double f = freq[k];
        if (!std::isfinite(f) || !(log_log ? f > 0.0 : f >= 0.0)) {
            return row + "the frequency must be finite and " + (log_log ? "above 0" : "at or above 0") +
                   ", not " + shown(f);
        }
        const double outside = frequency_outside_bounds(f, bands ? band_end[k] : f);
        if (outside >= 0.0) {
            return row + "a frequency must be 0 or lie within " + shown(kLowestTableFrequency) + " to " +
                   shown(kHighestTableFrequency) + " Hz, not " + shown(outside);
        }
        if (bands) {
            if (!std::isfinite(band_end[k]) || !(band_end[k] > f)) {
                return row + "the band must end above its start " + shown(f) + ", not at " + shown(band_end[k]);
            }
            if (k > 0 && f < band_end[k - 1]) {
                return row + "the band from " + shown(f) + " overlaps the one before, which ends at " +
                       shown(band_end[k - 1]);
            }
        } else if (k > 0 && !(f > freq[k - 1])) {
            return row + "frequencies must rise, but " + shown(f) + " follows " + shown(freq[k - 1]);
        }
        if (!std::isfinite(value[k]) || value[k] < 0.0) {
            return row + "the PSD value must be finite and at or above 0, not " + shown(value[k]);
        }
        if (value[k] != 0.0 && (value[k] < kSmallestTableValue || value[k] > kLargestTableValue)) {
            return row + "the PSD value must be 0 or within " + shown(kSmallestTableValue) + " to " +
                   shown(kLargestTableValue) + ", not " + shown(value[k]);
        }
    }
    return "";
}

GivenSpectrum spectrum_of_table(Interpolation form, const std::vector<double>& freq,
                                const std::vector<double>& value, const std::vector<double>& band_end) {
    GivenSpectrum s;
    s.form = form;
    const std::size_t segments = form == Interpolation::bands ? freq.size()
                                                               : (freq.size() > 0 ? freq.size() - 1 : 0);
    for (std::size_t k = 0; k < segments; ++k) {
        const bool bands = form == Interpolation::bands;
        s.lower.push_back(freq[k]);
        s.upper.push_back(bands ? band_end[k] : freq[k + 1]);
        s.lower_level.push_back(value[k]);
        s.upper_level.push_back(bands ? value[k] : value[k + 1]);
    }
    lay_segment_nodes(s, unit_rule(), s.node_f, s.node_weight);
    lay_segment_nodes(s, few_node_rule(), s.few_node_f, s.few_node_weight);
    return s;
}

double spectrum_mean_square(const GivenSpectrum& s) {
    double sum = 0.0;
    for (std::size_t k = 0; k < s.lower.size(); ++k) {
        if (carries_nothing(s, k)) continue;
        const double f1 = s.lower[k], f2 = s.upper[k];
        const double g1 = s.lower_level[k], g2 = s.upper_level[k];
        if (s.form != Interpolation::log_log) {
            sum += 0.5 * (g1 + g2) * (f2 - f1);  // exact for a line and for a level
            continue;
        }
        // integral of g1 (f/f1)^n from f1 to f2: (g2 f2 - g1 f1) / (n+1), as
        // g1 (f2/f1)^n = g2 (no power to overflow), or g1 f1 ln(f2/f1) when
        // n = -1.
        const double n = log_slope(s, k);
        if (std::fabs(n + 1.0) < 1e-12) {
            sum += g1 * f1 * std::log(f2 / f1);
        } else {
            sum += (g2 * f2 - g1 * f1) / (n + 1.0);
        }
    }
    return sum;
}

void spectrum_response_moments(const GivenSpectrum& s, forcepsd::ResponseMetric metric, double f_nat,
                               double zeta, double* m) {
    m[0] = m[1] = m[2] = m[3] = 0.0;
    const Response r{metric, f_nat, zeta};
    const double c = std::log(f_nat);
    for (std::size_t k = 0; k < s.lower.size(); ++k) {
        if (carries_nothing(s, k)) continue;
        const double slope = log_slope(s, k);
        const double slope_cap = slope == 0.0 ? kWidestStep : kSlopeStep / std::fabs(slope);
        const double a = std::log(lowest_frequency(s, k));
        const double b = std::log(s.upper[k]);
        const double d = c < a ? a - c : (c > b ? c - b : 0.0);
        const double widest = widest_at(d, zeta, slope_cap);
        if (kFewNodesShare * (b - a) <= widest) {
            // The whole segment in one, its nodes laid once.
            const double* f = &s.few_node_f[k * kFewNodes];
            const double* w = &s.few_node_weight[k * kFewNodes];
            for (int n = 0; n < kFewNodes; ++n) add_node(f[n], w[n], r, m);
            continue;
        }
        if (b - a <= widest) {
            const double* f = &s.node_f[k * kGaussNodes];
            const double* w = &s.node_weight[k * kGaussNodes];
            for (int n = 0; n < kGaussNodes; ++n) add_node(f[n], w[n], r, m);
            continue;
        }
        if (a < c && c < b) {
            add_piece(s, k, slope, slope_cap, a, c, c, r, m);
            add_piece(s, k, slope, slope_cap, c, b, c, r, m);
        } else {
            add_piece(s, k, slope, slope_cap, a, b, c, r, m);
        }
    }
}
