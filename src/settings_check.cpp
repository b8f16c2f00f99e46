// settings_check.cpp - the ranges of the settings, in one table.
//
// check_settings checks a whole Settings and names the setting by its
// job-file key ("breakpoints: must be 3 to 12, not 20").  The scripted front
// end checks each value through the same functions where it reads it, so it
// can name the option or the job file's line instead.
#include <cmath>
#include <cstddef>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "forcepsd.h"
#include "settings_check.h"

namespace forcepsd {
namespace {

const double kUnbounded = std::numeric_limits<double>::infinity();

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
    {"q",             0.5,  false,        kUnbounded, false, 3},   // Q = 1/(2 zeta)
    {"b",             0.0,  false,        kUnbounded, false, 3},   // S-N curve exponent
    {"trials",        1.0,  true,         100000.0,   true,  0},
    {"breakpoints",   3.0,  true,         12.0,       true,  0},
    {"slope_limit",   -kUnbounded, false, kUnbounded, false, 0},   // dB/octave, its magnitude applies
    {"duration",      0.0,  false,        kUnbounded, false, 0},   // s
    {"sample_rate",   0.0,  false,        kUnbounded, false, 0},   // samples/s
    {"refine",        1.0,  true,         1.0e8,      true,  0},   // CMA-ES evaluations
    {"threads",       1.0,  true,         1024.0,     true,  0},
    {"repeats",       0.0,  false,        kUnbounded, false, 0},   // occurrences of an event
    {"scale",         0.0,  false,        kUnbounded, false, 0},   // force units per full scale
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

void check_settings(const Settings& settings) {
    check_value("fmin", settings.fmin);
    check_value("fmax", settings.fmax);
    throw_if("fmin", band_problem(settings.fmin, settings.fmax, "fmax"));
    check_list("q", settings.q);
    check_list("b", settings.b);
    check_value("trials", settings.trials);
    check_value("breakpoints", settings.breakpoints);
    if (settings.slope_limited) check_value("slope_limit", settings.slope_limit);
    check_value("duration", settings.duration);
    if (settings.sample_rate != 0.0) check_value("sample_rate", settings.sample_rate);
    if (settings.refine != 0) check_value("refine", settings.refine);
    if (settings.threads != 0) check_value("threads", settings.threads);
}

}  // namespace forcepsd
