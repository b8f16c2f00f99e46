// settings_check.cpp - the ranges of the settings, in one table.
//
// check_settings checks a whole Settings and names the setting by its
// job-file key ("breakpoints: must be 3 to 40, not 50").  The scripted front
// end checks each value through the same functions where it reads it, so it
// can name the option or the job file's line instead.
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "fds.h"
#include "forcepsd.h"
#include "given_psd_table.h"
#include "resampled_history.h"
#include "settings_check.h"
#include "shock_pulse.h"

namespace forcepsd {
namespace {

const double kUnbounded = std::numeric_limits<double>::infinity();
// Largest margin on the extreme response, dB: its factor 10^(dB/20) is 1e300,
// finite with room for the peaks it multiplies.
const double kLargestMarginDb = 6000.0;

// Natural frequencies a grid may hold at most: 2,000 reach over 20 octaves
// at the densest 96 points per octave, and keep the damage tables (9 cases
// per frequency) and the search's work per candidate to a sane size.
const double kMaxGridPoints = 2000.0;

// A factor on life: 1e6 is a factor of 2 on amplitude at b 20, or 32 at
// b 4.  Beyond these the factored damage leaves the range in which a PSD
// can be scaled to it and its ratios formed.
const double kSmallestDamageFactor = 1e-6;
const double kLargestDamageFactor = 1e6;

// The values one setting may take: finite, above `low` (or from `low` when
// low_included), up to and including `high`, whole numbers only when
// `whole`.  An infinite bound leaves that side open.
struct SettingRange {
    const char* key;          // the setting's job-file key
    double low;
    bool low_included;
    double high;
    bool whole;
    std::size_t max_values;   // list settings: 1 to max_values values; 0: a single value
};

// Zero stands for "none" or "all processors" in sample_rate, refine and
// threads; Settings may hold it, but a value given for them is in this range.
const SettingRange kRanges[] = {
    // key            low   low_included  high        whole  max_values
    {"fmin",          0.0,  false,        kUnbounded, false, 0},   // Hz
    {"fmax",          0.0,  false,        kUnbounded, false, 0},   // Hz
    {"points_per_octave", 6.0, true,      96.0,       true,  0},   // of the natural-frequency grid
    {"q",             0.5,  false,        kUnbounded, false, 3},   // Q = 1/(2 zeta)
    {"b",             0.0,  false,        kUnbounded, false, 3},   // S-N curve exponent
    {"trials",        1.0,  true,         100000.0,   true,  0},
    {"breakpoints",   3.0,  true,         kMaxBreakpoints, true, 0},  // the dialogue: 3 to 12
    {"slope_limit",   -kUnbounded, false, kUnbounded, false, 0},   // dB/octave, its magnitude applies
    {"duration",      0.0,  false,        kUnbounded, false, 0},   // s
    {"sample_rate",   0.0,  false,        kUnbounded, false, 0},   // samples/s
    {"refine",        1.0,  true,         1.0e8,      true,  0},   // CMA-ES evaluations
    {"threads",       1.0,  true,         1024.0,     true,  0},
    {"oversample",    1.0,  true,         16.0,       true,  0},   // resampling factor of each history
    {"repeats",       0.0,  false,        kUnbounded, false, 0},   // occurrences of an event
    {"scale",         0.0,  false,        kUnbounded, false, 0},   // force units per full scale
    {"damage_factor", kSmallestDamageFactor, true, kLargestDamageFactor, false, 0},  // on the input damage
    {"ers_margin_db", 0.0,  true,         kLargestMarginDb, false, 0},  // dB on the input's ERS
    {"tolerance",     0.0,  true,         0.5,        false, 0},   // of a check's ratio
    {"frequency",     0.0,  false,        kUnbounded, false, 0},   // Hz, sine event
    {"amplitude",     0.0,  false,        kUnbounded, false, 0},   // force units, peak
    {"from",          0.0,  false,        kUnbounded, false, 0},   // Hz, sweep event
    {"to",            0.0,  false,        kUnbounded, false, 0},   // Hz, sweep event
    {"rate",          0.0,  false,        kUnbounded, false, 0},   // oct/min or Hz/s
    {"sweeps",        0.0,  false,        kUnbounded, false, 0},   // passes of a sweep
    {"psd",           0.0,  false,        kUnbounded, false, 0},   // force^2/Hz, a PSD table value
    {"rise",          0.0,  true,         kUnbounded, false, 0},   // s, a trapezoid's rise
    {"fall",          0.0,  true,         kUnbounded, false, 0},   // s, a trapezoid's fall
    {"psd_resolution", 0.0, false,        kUnbounded, false, 0},   // Hz, the measured PSD's lines
    {"synthesis_rate", 1.0, true,         1.0e9,      true,  0},   // samples/s of the drive signal
    {"synthesis_seconds", 0.0, false,     1.0e7,      false, 0},   // s
    {"seed",          0.0,  true,         4294967295.0, true, 0},  // of the random phases
};

const SettingRange* find_range(const std::string& key) {
    for (const SettingRange& range : kRanges) {
        if (key == range.key) return &range;
    }
    return nullptr;
}

// A number as messages show it: 0.4, 20, 1e+20, inf.
std::string shown(double value) {
    std::ostringstream text;
    text.precision(12);
    text << value;
    return text.str();
}

// The shortest text that reads back as exactly `value`: 10.0000001, not 10.
std::string exact_text(double value) {
    for (int digits = 6; digits <= 17; ++digits) {
        std::ostringstream text;
        text.precision(digits);
        text << value;
        if (std::strtod(text.str().c_str(), nullptr) == value) return text.str();
    }
    return shown(value);
}

std::string bound_text(const SettingRange& range) {
    bool has_low = std::isfinite(range.low);
    bool has_high = std::isfinite(range.high);
    if (has_low && has_high) return shown(range.low) + " to " + shown(range.high);
    if (has_low) return range.low_included ? shown(range.low) + " or more" : "above " + shown(range.low);
    if (has_high) return shown(range.high) + " or less";
    return "";
}

bool below_range(const SettingRange& range, double value) {
    return range.low_included ? value < range.low : value <= range.low;
}

void throw_if(const std::string& key, const std::string& problem) {
    if (!problem.empty()) throw RunError(ErrorKind::settings, key + ": " + problem);
}

void check_value(const std::string& key, double value) {
    throw_if(key, setting_value_problem(key, value));
}

void check_list(const std::string& key, const std::vector<double>& values) {
    throw_if(key, setting_count_problem(key, values.size()));
    for (double value : values) check_value(key, value);
}

}  // namespace

std::string setting_range_text(const std::string& key) {
    const SettingRange* range = find_range(key);
    if (range == nullptr) return "";
    std::string bounds = bound_text(*range);
    if (range->max_values == 0) return bounds;
    std::string count = "1 to " + std::to_string(range->max_values) + " values";
    return bounds.empty() ? count : count + ", each " + bounds;
}

std::string setting_value_problem(const std::string& key, double value) {
    if (!std::isfinite(value)) return "must be finite, not " + shown(value);
    const SettingRange* range = find_range(key);
    if (range == nullptr) return "";
    if (range->whole && value != std::floor(value)) {
        return "must be a whole number, not " + shown(value);
    }
    if (below_range(*range, value) || value > range->high) {
        return "must be " + bound_text(*range) + ", not " + shown(value);
    }
    if (key == "oversample" && value > 1.0 && !resampler_available()) return resampler_missing_text();
    return "";
}

std::string setting_count_problem(const std::string& key, std::size_t count) {
    const SettingRange* range = find_range(key);
    if (range == nullptr || range->max_values == 0) return "";
    if (count >= 1 && count <= range->max_values) return "";
    return "must hold 1 to " + std::to_string(range->max_values) + " values, not " +
           std::to_string(count);
}

std::string band_problem(double fmin, double fmax, const std::string& fmax_name) {
    if (fmin < fmax) return "";
    return "must be below " + fmax_name + " (" + shown(fmax) + "), not " + shown(fmin);
}

std::string case_names_problem(const std::vector<double>& values, const std::string& letter) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        char first[kQTextLength];
        format_case_text(first, sizeof first, values[i]);
        for (std::size_t j = i + 1; j < values.size(); ++j) {
            char second[kQTextLength];
            format_case_text(second, sizeof second, values[j]);
            if (std::strcmp(first, second) != 0) continue;
            return "must give each value its own result file names, but " + exact_text(values[i]) +
                   " and " + exact_text(values[j]) + " both give " + letter + first +
                   " (file names keep 6 significant digits)";
        }
    }
    return "";
}

// Grid points from fmin by 2^(1/N) up to fmax, both ends included.
std::string grid_size_problem(double fmin, double fmax, int points_per_octave) {
    const double points = std::ceil(points_per_octave * std::log2(fmax / fmin)) + 1.0;
    if (!(points > kMaxGridPoints)) return "";
    const std::string count = std::isfinite(points) ? shown(points) : "more";
    return "must leave a grid of at most " + shown(kMaxGridPoints) + " natural frequencies, but from " +
           shown(fmin) + " to " + shown(fmax) + " Hz at " + std::to_string(points_per_octave) +
           " points per octave it would hold " + count + "; narrow the band or take fewer points per octave";
}

void check_settings(const Settings& settings) {
    check_value("fmin", settings.fmin);
    check_value("fmax", settings.fmax);
    throw_if("fmin", band_problem(settings.fmin, settings.fmax, "fmax"));
    check_value("points_per_octave", settings.points_per_octave);
    throw_if("fmin", grid_size_problem(settings.fmin, settings.fmax, settings.points_per_octave));
    check_list("q", settings.q);
    throw_if("q", case_names_problem(settings.q, "Q"));
    check_list("b", settings.b);
    throw_if("b", case_names_problem(settings.b, "b"));
    check_value("trials", settings.trials);
    check_value("breakpoints", settings.breakpoints);
    if (settings.slope_limited) check_value("slope_limit", settings.slope_limit);
    check_value("duration", settings.duration);
    if (settings.sample_rate != 0.0) check_value("sample_rate", settings.sample_rate);
    if (settings.refine != 0) check_value("refine", settings.refine);
    if (settings.threads != 0) check_value("threads", settings.threads);
    check_value("oversample", settings.oversample);
    check_value("damage_factor", settings.damage_factor);
    check_value("ers_margin_db", settings.ers_margin_db);
    check_value("tolerance", settings.tolerance);
    if (settings.psd_resolution != 0.0) check_value("psd_resolution", settings.psd_resolution);
    if (settings.synthesis_rate != 0.0) check_value("synthesis_rate", settings.synthesis_rate);
    if (settings.synthesis_seconds != 0.0) check_value("synthesis_seconds", settings.synthesis_seconds);
    check_value("seed", static_cast<double>(settings.seed));
    if (settings.verify && !settings.synthesize) {
        throw_if("verify (--verify)", "needs the history of synthesize (--synthesize) to verify");
    }
    // An enum holds any value of its type: one cast from a stray number is no metric.
    if (*response_metric_name(settings.metric) == '\0') {
        throw_if("metric", std::string("must be ") + kResponseMetricNames + ", not " +
                               std::to_string(static_cast<int>(settings.metric)));
    }
}

const char* event_kind_name(EventKind kind) {
    switch (kind) {
        case EventKind::history: return "history";
        case EventKind::psd: return "psd";
        case EventKind::sine: return "sine";
        case EventKind::sweep: return "sweep";
        case EventKind::shock: return "shock";
    }
    return "history";
}

const char* interpolation_name(Interpolation form) {
    switch (form) {
        case Interpolation::linear: return "linear";
        case Interpolation::bands: return "bands";
        default: return "log-log";
    }
}

bool interpolation_of_name(const std::string& name, Interpolation& form) {
    for (Interpolation f : {Interpolation::log_log, Interpolation::linear, Interpolation::bands}) {
        if (name == interpolation_name(f)) {
            form = f;
            return true;
        }
    }
    return false;
}

const char* damage_model_name(DamageModel model) {
    switch (model) {
        case DamageModel::counts: return "counts";
        case DamageModel::dirlik: return "dirlik";
        case DamageModel::narrowband: return "narrowband";
    }
    return "counts";
}

bool damage_model_of_name(const std::string& name, DamageModel& model) {
    for (DamageModel m : {DamageModel::counts, DamageModel::dirlik, DamageModel::narrowband}) {
        if (name == damage_model_name(m)) {
            model = m;
            return true;
        }
    }
    return false;
}

const char* response_metric_name(ResponseMetric metric) {
    switch (metric) {
        case ResponseMetric::transmitted_force: return "transmitted-force";
        case ResponseMetric::relative_displacement: return "relative-displacement";
    }
    return "";
}

bool response_metric_of_name(const std::string& name, ResponseMetric& metric) {
    for (ResponseMetric m : {ResponseMetric::transmitted_force, ResponseMetric::relative_displacement}) {
        if (name == response_metric_name(m)) {
            metric = m;
            return true;
        }
    }
    return false;
}

namespace {

std::string key_problem(const std::string& key, double value) {
    const std::string problem = setting_value_problem(key, value);
    return problem.empty() ? "" : "key \"" + key + "\" " + problem;
}

// A breakpoint table: at least two rows, frequencies above 0 and rising,
// values above 0.  `key` names the table, `what` its value column.
std::string table_problem(const std::string& key, const std::vector<double>& freq,
                          const std::vector<double>& value, const std::string& what) {
    if (freq.size() != value.size() || freq.size() < 2) {
        return "key \"" + key + "\" must hold at least two rows [frequency, " + what + "]";
    }
    for (std::size_t r = 0; r < freq.size(); ++r) {
        const std::string row = "key \"" + key + "\", row " + std::to_string(r + 1) + ": ";
        if (!std::isfinite(freq[r]) || !(freq[r] > 0.0)) {
            return row + "the frequency must be finite and above 0, not " + shown(freq[r]);
        }
        if (r > 0 && !(freq[r] > freq[r - 1])) {
            return row + "frequencies must rise, but " + shown(freq[r]) + " follows " + shown(freq[r - 1]);
        }
        if (!std::isfinite(value[r]) || !(value[r] > 0.0)) {
            return row + "the " + what + " must be finite and above 0, not " + shown(value[r]);
        }
    }
    return "";
}

std::string history_event_problem(const Event& event) {
    if (event.files.empty()) {
        if (event.file.empty()) return "no \"file\" (or \"files\")";
        if (event.combine != Combine::none) return "key \"combine\" needs several \"files\"";
        return "";
    }
    if (!event.file.empty()) return "keys \"file\" and \"files\" exclude each other";
    if (event.files.size() < 2) return "key \"combine\" needs several \"files\", not one";
    if (event.combine == Combine::none) return "several \"files\" need \"combine\" (\"envelope\" or \"mean\")";
    if (!event.channels.empty() && event.channels.size() != event.files.size()) {
        return "key \"channels\" must name one channel per file (" + std::to_string(event.files.size()) +
               "), not " + std::to_string(event.channels.size());
    }
    return "";
}

std::string sweep_event_problem(const Event& event) {
    for (const char* key : {"from", "to", "rate", "sweeps"}) {
        const double value = std::string(key) == "from" ? event.from
                             : std::string(key) == "to" ? event.to
                             : std::string(key) == "rate" ? event.rate
                                                          : event.sweeps;
        const std::string problem = key_problem(key, value);
        if (!problem.empty()) return problem;
    }
    if (!(event.from < event.to)) {
        return "key \"from\" must be below \"to\" (" + shown(event.to) + "), not " + shown(event.from);
    }
    if (event.amplitude_freq.empty()) return key_problem("amplitude", event.amplitude);
    return table_problem("amplitude", event.amplitude_freq, event.amplitude_value, "amplitude");
}

// A shock: a measured transient (file) or a classical pulse (shape), each
// with only its own keys.
std::string shock_event_problem(const Event& event) {
    if (!event.file.empty() && !event.shape.empty()) {
        return "keys \"file\" (a measured shock) and \"shape\" (a classical pulse) exclude each other";
    }
    if (event.file.empty() && event.shape.empty()) return "no \"file\" or \"shape\"";
    if (event.file.empty() && !event.channel.empty()) return "key \"channel\" needs a shock \"file\"";
    if (!event.file.empty()) {
        for (const char* key : {"amplitude", "duration", "rise", "fall"}) {
            const double value = std::string(key) == "amplitude" ? event.amplitude
                                 : std::string(key) == "duration" ? event.duration
                                 : std::string(key) == "rise" ? event.rise
                                                              : event.fall;
            if (value != 0.0) return "key \"" + std::string(key) + "\" applies to a classical pulse, not to a shock \"file\"";
        }
        return "";
    }
    PulseShape shape;
    if (!pulse_shape_of_name(event.shape, shape)) {
        return std::string("key \"shape\" must be ") + kPulseShapeNames + ", not \"" + event.shape + "\"";
    }
    std::string problem = key_problem("amplitude", event.amplitude);
    if (problem.empty()) problem = key_problem("duration", event.duration);
    if (!problem.empty()) return problem;
    if (shape != PulseShape::trapezoid) {
        if (event.rise != 0.0 || event.fall != 0.0) {
            return "keys \"rise\" and \"fall\" apply to a \"trapezoid\" only";
        }
        return "";
    }
    problem = key_problem("rise", event.rise);
    if (problem.empty()) problem = key_problem("fall", event.fall);
    if (!problem.empty()) return problem;
    if (event.rise + event.fall > event.duration) {
        return "keys \"rise\" (" + shown(event.rise) + ") and \"fall\" (" + shown(event.fall) +
               ") add up to more than the pulse's \"duration\" (" + shown(event.duration) + ")";
    }
    return "";
}

}  // namespace

std::string event_problem(const Event& event) {
    std::string problem = key_problem("repeats", event.repeats);
    if (!problem.empty()) return problem;
    switch (event.kind) {
        case EventKind::history:
            return history_event_problem(event);
        case EventKind::psd:
            if (event.psd_file.empty() && event.psd_freq.empty()) return "no \"psd\" file or \"table\"";
            if (!event.psd_file.empty() && !event.psd_freq.empty()) {
                return "keys \"psd\" and \"table\" exclude each other";
            }
            if (event.psd_file.empty()) {
                const bool bands = event.interpolation == Interpolation::bands;
                if (bands && event.psd_band_end.size() != event.psd_freq.size()) {
                    return "key \"table\": level bands need rows [start, end, level]";
                }
                if (!bands && !event.psd_band_end.empty()) {
                    return "key \"table\": rows [start, end, level] are level bands; "
                           "give interpolation = \"bands\"";
                }
                problem = ::table_problem(event.interpolation, event.psd_freq, event.psd_value,
                                          event.psd_band_end);
                if (!problem.empty()) {
                    return std::string("key \"table\"") + (problem.compare(0, 4, "row ") == 0 ? ", " : " ") +
                           problem;
                }
            }
            return key_problem("duration", event.duration);
        case EventKind::sine:
            problem = key_problem("frequency", event.frequency);
            if (problem.empty()) problem = key_problem("amplitude", event.amplitude);
            if (problem.empty()) problem = key_problem("duration", event.duration);
            return problem;
        case EventKind::sweep:
            return sweep_event_problem(event);
        case EventKind::shock:
            return shock_event_problem(event);
    }
    return "";
}

std::string event_label(const Event& event, std::size_t index) {
    return event.label.empty() ? "event " + std::to_string(index + 1) : event.label;
}

void check_events(const std::vector<Event>& events) {
    for (std::size_t e = 0; e < events.size(); ++e) {
        const std::string problem = event_problem(events[e]);
        if (!problem.empty()) throw RunError(ErrorKind::settings, event_label(events[e], e) + ": " + problem);
    }
}

}  // namespace forcepsd
