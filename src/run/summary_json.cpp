// summary_json.cpp - the run summary as JSON.
#include "summary_json.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "extreme_response.h"

namespace forcepsd {

namespace {

using Json = nlohmann::ordered_json;

constexpr double kUndefined = std::numeric_limits<double>::quiet_NaN();

// A double as JSON, null when it is not finite: JSON has no NaN or infinity.
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json numbers(const std::vector<double>& values) {
    Json list = Json::array();
    for (double value : values) list.push_back(number(value));
    return list;
}

Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// The unit as given ("metric", "english", "N", "kN", "lbf", "g", "m/s2") under
// "system", so that metric and english runs keep their object as it always
// was; "force" is the unit of the history's values, also for g and m/s^2.
Json units_summary(Units units) {
    Json summary;
    summary["system"] = units_name(units);
    summary["force"] = value_unit(units);
    summary["frequency"] = "Hz";
    summary["time"] = "s";
    summary["psd"] = psd_unit(units);
    return summary;
}

// One history as read: samples and time step (s) are null when not known.
Json history_summary(const std::string& file, double repeats, long samples, double time_step) {
    Json summary;
    summary["file"] = text_or_null(file);
    summary["repeats"] = number(repeats);
    summary["samples"] = samples > 0 ? Json(samples) : Json(nullptr);
    summary["time_step"] = time_step > 0.0 ? number(time_step) : Json(nullptr);
    return summary;
}

Json history_summary(const InputFigures& figures) {
    Json summary =
        history_summary(figures.file, figures.repeats, figures.samples, figures.time_step);
    // What a measured data file was and which of its channels was read.
    if (!figures.format.empty()) summary["format"] = figures.format;
    if (!figures.channel.empty()) summary["channel"] = figures.channel;
    if (!figures.unit.empty()) summary["unit"] = figures.unit;
    if (!figures.kind.empty()) summary["kind"] = figures.kind;
    if (!figures.label.empty()) summary["event"] = figures.label;
    // A history's samples as the analysis took them: the scale on them and
    // their figures (none for a psd, sine or sweep event).
    if (figures.samples > 0) {
        summary["scale"] = number(figures.scale);
        summary["peak"] = number(figures.statistics.peak);
        summary["rms"] = number(figures.statistics.rms);
        summary["crest_factor"] = number(figures.statistics.crest_factor);
        summary["kurtosis"] = number(figures.statistics.kurtosis);
    }
    return summary;
}

// A life profile is the events given in memory, or a mission file: the
// histories read are then the events it names, not the file itself.
bool is_life_profile(const Input& input, const std::vector<InputFigures>& figures) {
    if (!input.events.empty()) return true;
    if (input.file.empty() || figures.empty()) return false;
    return figures.size() != 1 || figures[0].file != input.file;
}

// The history (an object) or the events of a life profile (a list), as
// read; as asked for when nothing was read.
Json input_summary(const Input& input, const std::vector<InputFigures>& figures) {
    if (is_life_profile(input, figures)) {
        Json events = Json::array();
        if (!figures.empty()) {
            for (const InputFigures& event : figures) events.push_back(history_summary(event));
        } else {
            for (const Event& event : input.events) {
                events.push_back(history_summary(event.file, event.repeats, 0, 0.0));
            }
        }
        return events;
    }
    Json history = figures.empty() ? history_summary(input.file, 1.0, 0, 0.0)
                                   : history_summary(figures[0]);
    if (input.file.empty() && !input.name.empty()) history["name"] = input.name;
    return history;
}

// The settings by their job-file keys.
Json settings_summary(const Settings& settings) {
    Json summary;
    summary["fmin"] = number(settings.fmin);
    summary["fmax"] = number(settings.fmax);
    summary["points_per_octave"] = settings.points_per_octave;
    summary["q"] = numbers(settings.q);
    summary["b"] = numbers(settings.b);
    summary["trials"] = settings.trials;
    summary["breakpoints"] = settings.breakpoints;
    summary["slope_limit"] = settings.slope_limited ? number(settings.slope_limit) : Json(nullptr);
    summary["first_slope_positive"] = settings.first_slope_positive;
    summary["last_slope_negative"] = settings.last_slope_negative;
    summary["duration"] = number(settings.duration);
    summary["sample_rate"] = settings.sample_rate != 0.0 ? number(settings.sample_rate)
                                                         : Json(nullptr);
    summary["refine"] = settings.refine;
    summary["threads"] = settings.threads;
    summary["output_dir"] = settings.output_dir;
    summary["damage_factor"] = number(settings.damage_factor);
    summary["ers_margin_db"] = number(settings.ers_margin_db);
    summary["check"] = text_or_null(settings.check_psd);
    summary["tolerance"] = number(settings.tolerance);
    summary["damage_model"] = forcepsd::damage_model_name(settings.damage_model);
    summary["metric"] = forcepsd::response_metric_name(settings.metric);
    summary["oversample"] = settings.oversample;
    summary["psd_resolution"] = settings.psd_resolution != 0.0 ? number(settings.psd_resolution) : Json(nullptr);
    return summary;
}

// The largest and smallest of numerator/denominator over the grid points
// where the denominator is > 0, with their natural frequencies (Hz); the
// first point wins a tie.  All NaN when no point qualifies, or when a ratio
// is NaN (a fault upstream, shown as null rather than hidden).
struct RatioExtremes {
    double largest = kUndefined;
    double largest_fn = kUndefined;
    double smallest = kUndefined;
    double smallest_fn = kUndefined;
};

RatioExtremes ratio_extremes(const std::vector<double>& fn, const std::vector<double>& numerator,
                             const std::vector<double>& denominator) {
    RatioExtremes extremes;
    const std::size_t points = std::min({fn.size(), numerator.size(), denominator.size()});
    bool any = false;
    for (std::size_t k = 0; k < points; ++k) {
        if (!(denominator[k] > 0.0)) continue;
        const double ratio = numerator[k] / denominator[k];
        if (std::isnan(ratio)) return RatioExtremes();
        if (!any || ratio > extremes.largest) {
            extremes.largest = ratio;
            extremes.largest_fn = fn[k];
        }
        if (!any || ratio < extremes.smallest) {
            extremes.smallest = ratio;
            extremes.smallest_fn = fn[k];
        }
        any = true;
    }
    return extremes;
}

// Damage spectra of one Q and b case.  Damage goes as force amplitude^b, so
// a damage ratio r is the force factor r^(1/b): how much stronger in force
// the test is than needed at its most conservative grid point.
Json case_summary(const CaseResult& c, const std::vector<double>& fn) {
    const RatioExtremes ratios = ratio_extremes(fn, c.envelope_damage, c.input_damage);
    Json summary;
    summary["q"] = number(c.q);
    summary["b"] = number(c.b);
    summary["max_damage_ratio"] = number(ratios.largest);
    summary["max_damage_ratio_fn"] = number(ratios.largest_fn);
    summary["min_damage_ratio"] = number(ratios.smallest);
    summary["min_damage_ratio_fn"] = number(ratios.smallest_fn);
    summary["max_force_factor"] =
        c.b > 0.0 ? number(std::pow(ratios.largest, 1.0 / c.b)) : Json(nullptr);
    return summary;
}

// Extreme response of one Q: the test's expected peak over the history's
// raised by the margin (ers_margin_db), as the extreme-response file has it.
Json extreme_summary(const ExtremeResult& e, const std::vector<double>& fn, double margin_db) {
    const double margin = ers_margin_factor(margin_db);
    std::vector<double> raised = e.history_peak;
    if (margin != 1.0) {
        for (double& peak : raised) peak *= margin;
    }
    const RatioExtremes ratios = ratio_extremes(fn, e.test_peak, raised);
    Json summary;
    summary["q"] = number(e.q);
    summary["max_peak_ratio"] = number(ratios.largest);
    summary["max_peak_ratio_fn"] = number(ratios.largest_fn);
    // A life with shocks: the test against the vibration events alone (null
    // without any) and against the whole life (their envelope with the
    // shocks' SRS), and the event that sets the life's peak at the worst.
    if (!e.vibration_peak.empty()) {
        const bool vibration = e.worst_vibration_ratio > 0.0;
        summary["max_peak_ratio_vibration"] = vibration ? number(e.worst_vibration_ratio) : Json(nullptr);
        summary["max_peak_ratio_vibration_fn"] = vibration ? number(e.worst_vibration_fn) : Json(nullptr);
        summary["max_peak_ratio_life"] = number(e.worst_life_ratio);
        summary["max_peak_ratio_life_fn"] = number(e.worst_life_fn);
        summary["max_peak_ratio_life_event"] =
            e.worst_life_event.empty() ? Json(nullptr) : Json(e.worst_life_event);
    }
    return summary;
}

// The shock response spectra of each shock event and Q on the grid (Hz).
Json shock_spectra_summary(const Result& result) {
    Json list = Json::array();
    auto numbers = [](const std::vector<double>& values) {
        Json array = Json::array();
        for (double v : values) array.push_back(number(v));
        return array;
    };
    for (const ShockSpectrumResult& s : result.shock_spectra) {
        Json one;
        one["event"] = s.event;
        one["q"] = number(s.q);
        one["time_step"] = number(s.time_step);
        one["rest"] = number(s.rest);
        one["fn"] = numbers(result.fn);
        one["primary_max"] = numbers(s.primary_max);
        one["primary_min"] = numbers(s.primary_min);
        one["residual_max"] = numbers(s.residual_max);
        one["residual_min"] = numbers(s.residual_min);
        one["maximax"] = numbers(s.maximax);
        list.push_back(one);
    }
    return list;
}

// [[Hz, force^2/Hz], ...], one pair per breakpoint.
Json breakpoints_summary(const Result& result) {
    Json list = Json::array();
    const std::size_t n = std::min(result.breakpoint_freq.size(), result.breakpoint_psd.size());
    for (std::size_t k = 0; k < n; ++k) {
        list.push_back(Json::array({number(result.breakpoint_freq[k]),
                                    number(result.breakpoint_psd[k])}));
    }
    return list;
}

// The events of a life profile with their kind and their share of the input
// damage in the tightest cell; null for a single history.
Json event_shares_summary(const Result& result) {
    if (result.event_shares.empty()) return nullptr;
    Json summary;
    summary["tightest_fn"] = number(result.tightest_fn);
    summary["tightest_q"] = number(result.tightest_q);
    summary["tightest_b"] = number(result.tightest_b);
    Json events = Json::array();
    for (const EventShare& share : result.event_shares) {
        Json event;
        event["kind"] = share.kind;
        event["name"] = share.name;
        event["repeats"] = number(share.repeats);
        event["duration"] = number(share.duration);
        event["share"] = number(share.share);
        events.push_back(event);
    }
    summary["events"] = events;
    return summary;
}

// Life, test and their ratio, the time compression.
Json durations_summary(const Settings& settings, const Result& result) {
    Json summary;
    summary["life"] = number(result.life_duration);
    summary["test"] = number(settings.duration);
    summary["time_compression"] =
        settings.duration > 0.0 && result.life_duration > 0.0 ? number(result.life_duration / settings.duration)
                                                              : Json(nullptr);
    return summary;
}

Json check_summary(const Result& result) {
    if (!result.check.done) return nullptr;
    const CheckResult& check = result.check;
    Json summary;
    summary["psd"] = check.psd_file;
    summary["tolerance"] = number(check.tolerance);
    summary["envelops"] = check.envelops;
    Json cases = Json::array();
    for (const CheckCase& c : check.cases) {
        Json one;
        one["q"] = number(c.q);
        one["b"] = number(c.b);
        one["min_damage_ratio"] = number(c.smallest_ratio);
        one["min_damage_ratio_fn"] = number(c.at_fn);
        one["envelops"] = c.envelops;
        cases.push_back(one);
    }
    summary["cases"] = cases;
    summary["max_peak_ratio"] = number(check.worst_ers_ratio);
    summary["max_peak_ratio_fn"] = number(check.worst_ers_fn);
    summary["max_peak_ratio_q"] = number(check.worst_ers_q);
    return summary;
}

// How measured_psd.txt was made, and of what; null when it was not.
Json measured_psd_summary(const Result& result) {
    if (result.measured_psd.empty()) return nullptr;
    Json summary;
    summary["file"] = "measured_psd.txt";
    summary["method"] = "welch";
    summary["window"] = "hann";
    summary["overlap"] = 0.5;
    summary["detrend"] = "mean";
    summary["resolution"] = number(result.measured_psd[0].resolution);
    Json histories = Json::array();
    for (const MeasuredPsd& psd : result.measured_psd) {
        Json one;
        one["name"] = psd.name;
        one["time_step"] = number(psd.time_step);
        one["resolution"] = number(psd.resolution);
        one["segment_length"] = psd.segment_length;
        one["segments"] = psd.segments;
        histories.push_back(one);
    }
    summary["histories"] = histories;
    return summary;
}

// The drive signal and its check; null without --synthesize.
Json synthesis_summary(const Result& result) {
    const SynthesisResult& syn = result.synthesis;
    if (!syn.done) return nullptr;
    Json summary;
    summary["file"] = "synthesized.wav";
    summary["format"] = "WAV, 32-bit float";
    summary["scale"] = number(syn.scale);
    summary["sample_rate"] = number(syn.sample_rate);
    summary["seconds"] = number(syn.seconds);
    summary["samples"] = syn.samples;
    summary["seed"] = syn.seed;
    summary["rms"] = number(syn.rms);
    summary["psd_rms"] = number(syn.psd_rms);
    Json cases = nullptr;
    if (syn.verified) {
        cases = Json::array();
        for (const VerifyCase& c : syn.verify) {
            Json one;
            one["q"] = number(c.q);
            one["b"] = number(c.b);
            one["min_damage_ratio"] = number(c.smallest_ratio);
            one["min_damage_ratio_fn"] = number(c.at_fn);
            cases.push_back(one);
        }
    }
    summary["verify"] = cases;
    return summary;
}

Json refinement_summary(const Settings& settings, const Result& result) {
    if (settings.refine <= 0) return nullptr;
    Json summary;
    summary["evaluations"] = result.refine_evaluations;
    summary["runs"] = result.refine_runs;
    summary["best_ratio"] = number(result.refine_best_ratio);
    return summary;
}

}  // namespace

nlohmann::ordered_json run_summary(const Settings& settings, const Input& input,
                                   const Result& result) {
    Json summary;
    summary["program"] = "forcepsd";
    const char* program_version = version();
    summary["version"] = program_version != nullptr ? Json(program_version) : Json(nullptr);
    summary["status"] = result.interrupted ? "interrupted" : "complete";
    summary["units"] = units_summary(settings.units);
    summary["psd_unit"] = psd_unit(settings.units);
    summary["input"] = input_summary(input, result.inputs);
    summary["settings"] = settings_summary(settings);
    summary["grid_points"] = result.fn.size();
    summary["trials_done"] = result.trials_done;
    // A check searches nothing: it has no record (null, never a ratio of 0).
    summary["record"] = result.check.done ? Json(nullptr) : number(result.record);
    summary["force_rms"] = number(result.force_rms);
    summary["refined"] = result.refined;
    summary["refinement"] = refinement_summary(settings, result);
    summary["breakpoints"] = breakpoints_summary(result);
    Json cases = Json::array();
    for (const CaseResult& c : result.cases) cases.push_back(case_summary(c, result.fn));
    summary["cases"] = cases;
    Json extremes = Json::array();
    for (const ExtremeResult& e : result.extremes) {
        extremes.push_back(extreme_summary(e, result.fn, settings.ers_margin_db));
    }
    summary["extreme_response"] = extremes;
    if (!result.shock_spectra.empty()) summary["shock_response_spectra"] = shock_spectra_summary(result);
    summary["durations"] = durations_summary(settings, result);
    summary["life_profile"] = event_shares_summary(result);
    summary["check"] = check_summary(result);
    summary["measured_psd"] = measured_psd_summary(result);
    summary["synthesis"] = synthesis_summary(result);
    summary["files"] = result.files_written;
    summary["wall_seconds"] = number(result.wall_seconds);
    return summary;
}

// The serializer writes each double in the shortest form that reads back to
// the same value (at most 17 significant digits).  A file name that is not
// valid UTF-8 gets U+FFFD in place of its bad bytes rather than stopping the
// summary.
std::string run_summary_text(const Settings& settings, const Input& input,
                             const Result& result) {
    return run_summary(settings, input, result)
               .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
           "\n";
}

}  // namespace forcepsd
