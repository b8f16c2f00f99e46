// analysis.cpp - the steps of one run, and forcepsd::derive, which takes
// them all from a Settings struct.
#include "analysis.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "breakpoint_psd.h"
#include "extreme_response.h"
#include "given_psd_table.h"
#include "input_copy.h"
#include "settings_check.h"
#include "lookahead_search.h"
#include "measured_data.h"
#include "measured_psd.h"
#include "mission_file.h"
#include "made_folders.h"
#include "platform.h"
#include "resampled_history.h"
#include "summary_json.h"
#include "synthesis.h"
#include "thread_pool.h"
#include "trial_evaluation.h"
#ifdef FORCEPSD_WITH_REFINE
#include "refine.h"
#endif

namespace forcepsd {

const char* version() { return kVersion; }

const char* phase_name(Phase phase) {
    switch (phase) {
        case Phase::reading: return "reading";
        case Phase::input_damage: return "input damage";
        case Phase::trials: return "trials";
        case Phase::refinement: return "refinement";
    }
    return "";
}

}  // namespace forcepsd

namespace analysis {

using forcepsd::ErrorKind;
using forcepsd::Report;

bool open_input_file(FDS& fds, const std::string& name) {
    if (name.size() >= static_cast<std::size_t>(kNameLength)) return false;
    std::snprintf(fds.input_filename, sizeof fds.input_filename, "%s", name.c_str());
    // A pipe is read once, here, and its copy by every reader after.
    const std::string problem =
        fds.input_copies.copy_if_read_once(name, kMaxCopiedInputBytes, [&fds] { return fds.stop_requested(); });
    if (problem == InputCopies::kCopyInterrupted) {
        const std::string message = "interrupted while reading " + name;
        fds.fail(ErrorKind::interrupted, message, "\n " + message + " \n", false);
    }
    if (!problem.empty()) {
        const std::string message = name + ": " + problem;
        fds.fail(ErrorKind::input, message, "\n Error: " + message + ". \n\n Press any key to exit  \n");
    }
    FILE* file = std::fopen(path_to_read(name).c_str(), "rb");
    if (file == nullptr) return false;
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        return false;
    }
    fds.input_file = file;
    return true;
}

void apply_band_and_cases(FDS& fds, const forcepsd::Settings& settings) {
    fds.units = settings.units;
    const bool pounds =
        settings.units == forcepsd::Units::english || settings.units == forcepsd::Units::pound_force;
    fds.iunit = pounds ? 1 : 2;
    fds.progress_mode = 1;
    fds.fn.assign(1, settings.fmin);
    fds.fend = settings.fmax;
    fds.points_per_octave = settings.points_per_octave;
    fds.Q = settings.q;
    fds.nq = static_cast<int>(settings.q.size());
    fds.damp.clear();
    // Q = 1 / (2 zeta)
    for (double q : settings.q) fds.damp.push_back(1.0 / (2.0 * q));
    fds.bexp = settings.b;
    fds.nb = static_cast<int>(settings.b.size());
}

void apply_search_settings(FDS& fds, const forcepsd::Settings& settings) {
    fds.ntrials = settings.trials;
    fds.nbreak = settings.breakpoints;
    fds.fit_breakpoints_to_grid();
    fds.slope_flag = settings.slope_limited ? 1 : 2;
    fds.set_slope_limit(settings.slope_limited ? settings.slope_limit : kDefaultSlopeLimit);
    fds.init_slope_flag = settings.first_slope_positive ? 1 : 2;
    fds.final_slope_flag = settings.last_slope_negative ? 1 : 2;
    fds.duration = settings.duration;
}

void take_events(FDS& fds, const std::vector<forcepsd::Event>& events) {
    forcepsd::check_events(events);
    fds.events_from_job = true;
    fds.mission_events.clear();
    for (std::size_t e = 0; e < events.size(); ++e) {
        const forcepsd::Event& given = events[e];
        MissionEvent event;
        event.line = static_cast<int>(e) + 1;
        event.repeats = given.repeats;
        event.spec = given;
        if (given.label.empty()) event.spec.label = "event " + std::to_string(e + 1);
        if (given.kind != forcepsd::EventKind::history || given.files.empty()) {
            event.file = given.file;
            event.channel = given.channel;
            fds.mission_events.push_back(event);
            continue;
        }
        // Several measurements of one event: an entry each.
        for (std::size_t m = 0; m < given.files.size(); ++m) {
            MissionEvent measurement = event;
            measurement.measurement = static_cast<int>(m);
            measurement.file = given.files[m];
            measurement.channel = given.channels.empty() ? given.channel : given.channels[m];
            fds.mission_events.push_back(measurement);
        }
    }
    fds.check_mission_events();
}

void read_input(FDS& fds, bool mission) {
    if (mission) {
        fds.input_figures.clear();
        fds.read_mission_histories();
        for (const MissionEvent& event : fds.mission_events) {
            forcepsd::InputFigures figures;
            figures.file = event.file;
            figures.channel = event.channel;
            figures.repeats = event.repeats;
            figures.samples = static_cast<long>(event.force.size());
            figures.time_step = event.time_step;
            if (event.spec.kind == forcepsd::EventKind::history) {
                figures.scale = fds.channel_request.scale;
                figures.statistics = event.statistics;
            }
            if (fds.events_from_job) {
                figures.kind = forcepsd::event_kind_name(event.spec.kind);
                figures.label = event.spec.label;
            }
            fds.input_figures.push_back(figures);
        }
    } else if (fds.input_file != nullptr) {
        fds.input_figures.clear();
        fds.header_read(fds.nlines, fds.dt, fds.sr);
        forcepsd::InputFigures figures;
        figures.statistics = fds.report_history_statistics();
        figures.scale = fds.channel_request.scale;
        figures.file = fds.input_filename;
        figures.format = "text";
        figures.samples = fds.num_points;
        figures.time_step = fds.dt;
        fds.input_figures.push_back(figures);
    }
    // Otherwise the history was taken already (arrays, or a channel of a
    // measured data file), its figures with it.
    fds.observer->progress(forcepsd::Phase::reading, 1, 1, fds.record);
    fds.frequency();
    warn_of_band(fds);
}

// The band against the data, once the grid is built.  A grid that stops
// short of fend, at its first point above the Nyquist frequency, is said in
// one line: the data hold nothing above it.  A run from settings then ends
// its breakpoint PSD at the grid's last point; the dialogue keeps fend (its
// result files as they always were).  A run from settings is also told, once,
// of a grid above a tenth of the sample rate the filter runs at, where the
// filter under-counts a band-limited history (resampled_history.h).
void warn_of_band(FDS& fds) {
    if (fds.grid_without_history || fds.fn.empty() || !(fds.sr > 0.0)) return;
    const double top = fds.fn.back();
    const double nyquist = fds.sr / 2.0;
    if (top < fds.fend && top > nyquist) {
        if (fds.run_from_settings) {
            fds.say(Report::warning,
                    "forcepsd: warning: fmax (%g Hz) lies above the Nyquist frequency of the data, %g Hz:"
                    " the grid and a derived PSD end at %g Hz, the grid's first point above it\n",
                    fds.fend, nyquist, top);
            fds.fend = top;
        } else {
            fds.say(Report::warning,
                    "forcepsd: warning: the ending frequency (%g Hz) lies above the Nyquist frequency of"
                    " the data, %g Hz: the grid ends at %g Hz, its first point above it (best.psd still"
                    " ends at %g Hz)\n",
                    fds.fend, nyquist, top, fds.fend);
        }
    }
    const double tenth = fds.sr / 10.0;
    if (fds.run_from_settings && fds.oversample == 1 && top > tenth) {
        fds.say(Report::warning,
                "forcepsd: warning: the grid reaches %g Hz, above a tenth of the sample rate (%g Hz),"
                " where the filter under-counts the damage of a band-limited history (its response"
                " 3 %% low at a tenth, more above); oversample 4 (--oversample 4) resamples it first\n",
                top, tenth);
    }
}

// The history of the run, or each history event's, resampled to
// fds.oversample times its rate (resampled_history.h) for the filter; the
// grid was built on the rates as read.  dt and sr become the filter's.
static void oversample_histories(FDS& fds, bool mission) {
    const int factor = fds.oversample;
    if (factor <= 1) return;
    std::vector<float> resampled;
    auto resample = [&](std::vector<float>& samples, std::size_t n, const std::string& name) {
        std::string problem;
        if (n > static_cast<std::size_t>(std::numeric_limits<int>::max() / factor)) {
            problem = "too many samples to resample by " + std::to_string(factor);
        } else {
            problem = oversample_history(samples.data(), n, factor, resampled);
        }
        if (!problem.empty()) {
            const std::string message = name + ": " + problem;
            fds.fail(ErrorKind::input, message, "\n Error: " + message + ". \n", false);
        }
        samples.swap(resampled);
        std::vector<float>().swap(resampled);
    };
    if (!mission) {
        const std::size_t n = std::min(static_cast<std::size_t>(std::max(fds.num_points, 0)), fds.force.size());
        resample(fds.force, n, fds.input_filename);
        fds.num_points = static_cast<int>(fds.force.size());
        fds.dt /= factor;
        fds.sr *= factor;
        return;
    }
    for (MissionEvent& event : fds.mission_events) {
        if (event.spec.kind != forcepsd::EventKind::history) continue;
        resample(event.force, event.force.size(), event.file);
        event.time_step /= factor;
        event.sample_rate *= factor;
    }
}

// A run stopped before its search leaves no result file behind.
[[noreturn]] static void stop_before_search(FDS& fds) {
    fds.take_back_results();
    throw forcepsd::RunError(ErrorKind::interrupted,
                             "interrupted before the search; no result files written", "", false);
}

void input_stage(FDS& fds, bool mission) {
    if (fds.stop_requested()) stop_before_search(fds);
    oversample_histories(fds, mission);
    if (mission) {
        fds.mission_input_damage();
    } else {
        fds.input_damage_spectrum();
    }
    fds.say(Report::dialogue, "\n");
    if (fds.stop_requested()) stop_before_search(fds);
    fds.check_input_damage();
    fds.check_damage_range();
    fds.check_raised_peaks();
}

void search_and_refine(FDS& fds, int refine_budget) {
    run_search(fds);
#ifdef FORCEPSD_WITH_REFINE
    if (refine_budget > 0 && !fds.search_interrupted) run_refinement(fds, refine_budget);
#else
    (void)refine_budget;
#endif
    if (fds.search_interrupted && !(fds.record < kNoRecord)) stop_before_search(fds);
}

// The final report names a damage model other than the historical counts
// (whose reports stay as they always were).
static void report_damage_model(FDS& fds) {
    if (fds.damage_model == forcepsd::DamageModel::counts) return;
    fds.say(Report::final_report, " The damage model is:  %s \n",
            fds.damage_model == forcepsd::DamageModel::dirlik
                ? "dirlik (expected damage in closed form)"
                : "narrowband (Rayleigh expected damage)");
}

// The final report's metric line; a check names only a metric other than
// the historical transmitted force (its report stays as it always was).
static void report_metric(FDS& fds, bool only_other = false) {
    if (fds.response_metric == forcepsd::ResponseMetric::relative_displacement) {
        fds.say(Report::final_report,
                "\n The fatigue metric is:  relative displacement as pseudo-acceleration"
                " omega0^2 z (peak-valley)/2 \n");
    } else if (!only_other) {
        fds.say(Report::final_report, "\n The fatigue metric is:  transmitted force (peak-valley)/2 \n");
    }
}

// A PSD whose damage, or its ratio to the input damage, is not a finite
// number at some grid point ends the run before any of its files: its levels
// and the input damage then lie too far apart for double precision.  `what`
// names the PSD ("the derived PSD", "the checked PSD").
static void refuse_non_finite_damage(FDS& fds, const char* what) {
    for (int i = 0; i < static_cast<int>(fds.damp.size()); ++i) {
        for (int l = 0; l < static_cast<int>(fds.bexp.size()); ++l) {
            for (std::size_t k = 0; k < fds.fn.size(); ++k) {
                const std::size_t c = fds.cell(i, l, static_cast<int>(k));
                const double damage = fds.sam_damage[c];
                const double input = fds.input_damage[c];
                const double ratio = input > 0.0 ? damage / input : 0.0;
                if (std::isfinite(damage) && std::isfinite(ratio)) continue;
                fds.take_back_results();
                char text[320];
                std::snprintf(text, sizeof text,
                              "%s's damage at Q %g, b %g, %g Hz is not a finite number (%g against an input"
                              " damage of %g): the levels are beyond double precision;"
                              " no result files were written",
                              what, fds.Q[i], fds.bexp[l], fds.fn[k], damage, input);
                throw forcepsd::RunError(ErrorKind::input, text,
                                         std::string("\n Error: ") + text + ". \n");
            }
        }
    }
}

// A derived PSD is a table a check must read back: a breakpoint level
// beyond the bounds of a table (kSmallestTableValue to kLargestTableValue,
// or 0) ends the run before any of its files, as an unscalable input does.
static void refuse_levels_beyond_a_table(FDS& fds) {
    for (int k = 0; k < fds.nbreak; ++k) {
        const double level = fds.best_amp[k];
        if (level == 0.0 || (level >= kSmallestTableValue && level <= kLargestTableValue)) continue;
        fds.take_back_results();
        char text[320];
        std::snprintf(text, sizeof text,
                      "the derived PSD's level at %g Hz (%g) is beyond the %g to %g a PSD table may"
                      " hold: the input damage is too far from what the PSD duration can do;"
                      " no result files were written",
                      fds.best_freq[k], level, kSmallestTableValue, kLargestTableValue);
        throw forcepsd::RunError(ErrorKind::input, text, std::string("\n Error: ") + text + ". \n");
    }
}

void final_results(FDS& fds, std::time_t start) {
    const Report final_report = Report::final_report;
    fds.say(final_report,
            "\n\n________________________________________________________________________");
    if (!(fds.record < kNoRecord)) {
        fds.take_back_results();  // the input damage files, whatever the front end
        const char* text = "no candidate PSD could be scaled to envelope the input damage;"
                           " no result files were written";
        throw forcepsd::RunError(ErrorKind::input, text,
                                 std::string("\n Error: ") + text + ". \n" +
                                     "\n\n Press any key to exit.\n");
    }
    refuse_levels_beyond_a_table(fds);
    for (int k = 0; k < fds.nbreak; ++k) {
        fds.sam_freq[k] = fds.best_freq[k];
        fds.amp[k] = fds.best_amp[k];
    }
    fds.interp_sam();
    fds.fds_sample();
    refuse_non_finite_damage(fds, "the derived PSD");

    fds.say(final_report, "\n\nOptimum Case\n");
    if (fds.observer->wants(final_report)) {
        // The breakpoint table is a trial's table in the dialogue: shown
        // here as part of the final report.
        forcepsd::Observer* observer = fds.observer;
        struct AsFinal : forcepsd::Observer {
            forcepsd::Observer* to;
            bool wants(Report) const override { return true; }
            void text(Report, const std::string& t) override { to->text(Report::final_report, t); }
        } as_final;
        as_final.to = observer;
        fds.observer = &as_final;
        fds.PRINTPSD();
        fds.observer = observer;
    }
    fds.writebest();

    fds.say(final_report, "\n force_rms=%10.4g %s rms\n", fds.force_rms_best,
            forcepsd::value_unit(fds.units));
    fds.say(final_report,
            "\n________________________________________________________________________");
    // A best.psd that failed has been reported by writebest instead.  The
    // historic runs call the column Force; a named unit, which may be an
    // acceleration, calls it PSD.
    if (!fds.best_psd_failed) {
        const char* column = forcepsd::has_historic_texts(fds.units) ? "Force" : "PSD";
        fds.say(final_report, "\n\n Optimum PSD written to file:  best.psd  - freq(Hz)  %s(%s) ",
                column, forcepsd::psd_unit(fds.units).c_str());
    }
    fds.output_files();
    fds.write_vrs();
    fds.write_extreme_response();  // a file per Q; its warnings as Report::warning
    report_metric(fds);
    report_damage_model(fds);
    fds.say(final_report, "\n\n Please call these files into your own graphics program. \n");

    std::time_t end = std::time(nullptr);
    fds.say(final_report, "\n Elapsed Time = %8.4g sec \n", std::difftime(end, start));
}

namespace {

// check_damage_Q<q>_b<b>.txt of case (i, l): natural frequency (Hz), the
// given PSD's damage, the input damage and their ratio, " %14.7e" as in the
// damage files.  The ratio is written as 0 where the input does no damage.
void write_check_file(FDS& fds, int i, int l) {
    char q_text[kQTextLength], b_text[kQTextLength], name[kNameLength];
    format_case_text(q_text, sizeof q_text, fds.Q[i]);
    format_case_text(b_text, sizeof b_text, fds.bexp[l]);
    std::snprintf(name, sizeof name, "check_damage_Q%s_b%s.txt", q_text, b_text);
    ResultFile file;
    if (!fds.create_result(file, name, Report::warning)) return;
    for (std::size_t k = 0; k < fds.fn.size(); ++k) {
        const std::size_t c = fds.cell(i, l, static_cast<int>(k));
        const double input = fds.input_damage[c];
        const double ratio = input > 0.0 ? fds.sam_damage[c] / input : 0.0;
        file.print(" %14.7e \t %14.7e \t %14.7e \t %14.7e\n", fds.fn[k], fds.sam_damage[c], input, ratio);
    }
    fds.finish_result(file, Report::warning);
}

// The smallest given / input damage ratio of case (i, l) over the grid
// points where the input does damage.
forcepsd::CheckCase check_case(const FDS& fds, int i, int l, double tolerance) {
    forcepsd::CheckCase c;
    c.q = fds.Q[i];
    c.b = fds.bexp[l];
    c.smallest_ratio = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < fds.fn.size(); ++k) {
        const std::size_t cell = fds.cell(i, l, static_cast<int>(k));
        if (!(fds.input_damage[cell] > 0.0)) continue;
        const double ratio = fds.sam_damage[cell] / fds.input_damage[cell];
        if (ratio < c.smallest_ratio) {
            c.smallest_ratio = ratio;
            c.at_fn = fds.fn[k];
        }
    }
    c.envelops = c.smallest_ratio >= 1.0 - tolerance;
    return c;
}

}  // namespace

forcepsd::CheckResult check_given_psd(FDS& fds, const PsdTable& psd, const std::string& psd_file,
                                      double tolerance) {
    const Report final_report = Report::final_report;
    fds.prepare_search_tables();
    fds.sam_damage.assign(fds.input_damage.size(), 0.0);
    fds.evaluation.damage_table_of_spectrum(fds, spectrum_of(psd), fds.given_moments, fds.sam_damage.data());
    if (fds.evaluation.refused_cycles() > 0.0) refuse_population(fds.evaluation.refused_cycles(), fds.duration);
    refuse_non_finite_damage(fds, "the checked PSD");
    fds.rms_fn = fds.evaluation.rms_fn;

    forcepsd::CheckResult check;
    check.done = true;
    check.psd_file = psd_file;
    check.tolerance = tolerance;
    check.envelops = true;
    fds.say(final_report, "\n\n Check of %s over %g sec against the input damage\n", psd_file.c_str(),
            fds.duration);
    for (int i = 0; i < static_cast<int>(fds.damp.size()); ++i) {
        for (int l = 0; l < static_cast<int>(fds.bexp.size()); ++l) {
            write_check_file(fds, i, l);
            const forcepsd::CheckCase c = check_case(fds, i, l, tolerance);
            fds.say(final_report, "\n Q = %g, b = %g: smallest damage ratio %.6g at %.6g Hz: %s", c.q, c.b,
                    c.smallest_ratio, c.at_fn, c.envelops ? "envelops" : "falls short");
            check.envelops = check.envelops && c.envelops;
            check.cases.push_back(c);
        }
    }
    int short_cases = 0;
    for (const forcepsd::CheckCase& c : check.cases) short_cases += c.envelops ? 0 : 1;
    if (check.envelops) {
        fds.say(final_report, "\n\n Verdict: the PSD envelops every case (tolerance %g)\n", tolerance);
    } else {
        fds.say(final_report, "\n\n Verdict: the PSD falls short in %d of %d cases (tolerance %g)\n",
                short_cases, static_cast<int>(check.cases.size()), tolerance);
    }
    report_metric(fds, true);
    report_damage_model(fds);
    fds.write_extreme_response();  // a file per Q; its warnings as Report::warning
    check.worst_ers_ratio = fds.worst_ers_ratio;
    check.worst_ers_fn = fds.worst_ers_fn;
    check.worst_ers_q = fds.worst_ers_q;
    return check;
}

void event_shares(const FDS& fds, forcepsd::Result& result) {
    // The tightest cell: the smallest envelope (or checked PSD) / input ratio.
    double tightest = std::numeric_limits<double>::infinity();
    std::size_t tightest_cell = 0;
    for (std::size_t i = 0; i < fds.damp.size(); ++i) {
        for (std::size_t l = 0; l < fds.bexp.size(); ++l) {
            for (std::size_t k = 0; k < fds.fn.size(); ++k) {
                const std::size_t c = fds.cell(static_cast<int>(i), static_cast<int>(l), static_cast<int>(k));
                if (!(fds.input_damage[c] > 0.0)) continue;
                const double ratio = fds.sam_damage[c] / fds.input_damage[c];
                if (ratio < tightest) {
                    tightest = ratio;
                    tightest_cell = c;
                    result.tightest_fn = fds.fn[k];
                    result.tightest_q = fds.Q[i];
                    result.tightest_b = fds.bexp[l];
                }
            }
        }
    }
    result.life_duration = fds.life_duration;
    if (!(tightest < std::numeric_limits<double>::infinity())) return;
    const std::vector<EventEntries> events = entries_of_events(fds.mission_events);
    for (std::size_t g = 0; g < events.size() && g < fds.event_damage.size(); ++g) {
        const MissionEvent* first = &fds.mission_events[events[g].first];
        std::string names;
        for (std::size_t e = events[g].first; e < events[g].end; ++e) {
            const MissionEvent& event = fds.mission_events[e];
            const bool measured = event.spec.kind == forcepsd::EventKind::history ||
                                  (event.spec.kind == forcepsd::EventKind::shock && !event.file.empty());
            if (measured) names += (names.empty() ? "" : ", ") + event.file;
        }
        if (fds.event_damage[g].size() <= tightest_cell) continue;
        forcepsd::EventShare share;
        share.kind = forcepsd::event_kind_name(first->spec.kind);
        share.name = names.empty() ? first->spec.label : names;
        share.repeats = first->repeats;
        share.duration = first->seconds;
        share.share = first->repeats * fds.damage_factor * fds.event_damage[g][tightest_cell] /
                      fds.input_damage[tightest_cell];
        result.event_shares.push_back(share);
    }
}

forcepsd::Settings settings_of(const FDS& fds, int refine_budget, int threads) {
    forcepsd::Settings s;
    s.units = fds.units;
    s.fmin = fds.fn.empty() ? 0.0 : fds.fn[0];
    s.fmax = fds.fend;
    s.points_per_octave = fds.points_per_octave;
    s.q = fds.Q;
    s.b = fds.bexp;
    s.trials = fds.ntrials;
    s.breakpoints = fds.nbreak;
    s.slope_limited = fds.slope_flag == 1;
    s.slope_limit = fds.slope_limit_db;
    s.first_slope_positive = fds.init_slope_flag == 1;
    s.last_slope_negative = fds.final_slope_flag == 1;
    s.duration = fds.duration;
    s.sample_rate = fds.preset_sample_rate;
    s.refine = refine_budget;
    s.threads = threads;
    s.output_dir = fds.output_dir;
    return s;
}

forcepsd::Result result_of(const FDS& fds) {
    forcepsd::Result r;
    r.interrupted = fds.search_interrupted;
    r.trials_done = fds.trials_done;
    r.record = fds.record;
    r.force_rms = fds.force_rms_best;
    r.refined = fds.refined_record;
    r.refine_evaluations = fds.refine_evaluations;
    r.refine_runs = fds.refine_runs;
    r.refine_best_ratio = fds.refine_best_ratio;
    r.breakpoint_freq.assign(fds.best_freq, fds.best_freq + fds.nbreak);
    r.breakpoint_psd.assign(fds.best_amp, fds.best_amp + fds.nbreak);
    r.fn = fds.fn;
    const std::size_t ngrid = fds.fn.size();
    for (std::size_t i = 0; i < fds.damp.size(); ++i) {
        for (std::size_t l = 0; l < fds.bexp.size(); ++l) {
            forcepsd::CaseResult c;
            c.q = fds.Q[i];
            c.b = fds.bexp[l];
            for (std::size_t k = 0; k < ngrid; ++k) {
                const std::size_t cell =
                    fds.cell(static_cast<int>(i), static_cast<int>(l), static_cast<int>(k));
                c.input_damage.push_back(fds.input_damage[cell]);
                c.envelope_damage.push_back(fds.sam_damage[cell]);
            }
            r.cases.push_back(c);
        }
        forcepsd::ExtremeResult e;
        e.q = fds.Q[i];
        if (fds.peak_response.size() >= (i + 1) * ngrid && fds.test_peak.size() >= (i + 1) * ngrid) {
            e.history_peak.assign(fds.peak_response.begin() + i * ngrid,
                                  fds.peak_response.begin() + (i + 1) * ngrid);
            e.test_peak.assign(fds.test_peak.begin() + i * ngrid,
                               fds.test_peak.begin() + (i + 1) * ngrid);
        }
        if (i < fds.over_test_figures.size() && fds.vibration_peak.size() >= (i + 1) * ngrid) {
            const OverTestFigures& o = fds.over_test_figures[i];
            e.vibration_peak.assign(fds.vibration_peak.begin() + i * ngrid,
                                    fds.vibration_peak.begin() + (i + 1) * ngrid);
            e.worst_vibration_ratio = o.vibration_ratio;
            e.worst_vibration_fn = o.vibration_fn;
            e.worst_life_ratio = o.life_ratio;
            e.worst_life_fn = o.life_fn;
            if (o.life_entry >= 0) e.worst_life_event = fds.mission_events[o.life_entry].spec.label;
        }
        r.extremes.push_back(e);
    }
    std::size_t lines = std::min(std::min(fds.resp_psd.size(), ngrid), fds.rms_fn.size());
    r.vrs.assign(fds.rms_fn.begin(), fds.rms_fn.begin() + lines);
    r.shock_spectra = fds.shock_spectra;
    r.inputs = fds.input_figures;
    r.files_written = fds.files_written;
    r.files_failed = fds.files_failed;
    return r;
}

void write_summary(FDS& fds, const forcepsd::Settings& settings, const forcepsd::Input& input,
                   forcepsd::Result& result) {
    const char* name = "summary.json";
    ResultFile file;
    if (!fds.create_result(file, name, Report::warning)) return;
    const std::string path = file.name();
    result.files_written.push_back(path);  // listed in its own list of files
    file.print("%s", run_summary_text(settings, input, result).c_str());
    if (!fds.finish_result(file, Report::warning)) result.files_written.pop_back();
    fds.files_written = result.files_written;
    result.files_failed = fds.files_failed;
    fds.keep_results();  // the run's last file: the earlier ones it replaced go
}

}  // namespace analysis

namespace forcepsd {

namespace {

// Makes the output folder and its parents, as mkdir -p; the folders it
// made are added to `made`, parents first.
bool make_folders(const std::string& path, std::vector<std::string>& made) {
    if (path.empty()) return true;
    struct stat info;
    if (stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    const std::size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !make_folders(path.substr(0, slash), made)) {
        return false;
    }
    if (mkdir(path.c_str(), 0777) == 0) {
        made.push_back(path);
        return true;
    }
    return errno == EEXIST;
}

// Removes the folders a failed run made, deepest first; one that holds
// anything (not this run's) stays.
void remove_folders(const std::vector<std::string>& made) {
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder) rmdir(folder->c_str());
}

ChannelRequest channel_request_of(const Input& input, const Settings& settings) {
    ChannelRequest request;
    request.channel = input.channel;
    request.time_column = input.time_column;
    request.sample_rate = settings.sample_rate;
    request.sample_rate_variable = input.sample_rate_variable;
    const std::string problem = setting_value_problem("scale", input.scale);
    if (!problem.empty()) throw RunError(ErrorKind::settings, "scale: " + problem);
    request.scale = input.scale;
    request.scale_given = input.scale_given;
    return request;
}

// Opens the input: a mission file or the events of a job become the
// mission's events; any other file is read as measured data (one channel);
// arrays are taken as they are.  mission: the run is a mission's.
void open_input(FDS& fds, const Input& input, bool& mission) {
    mission = false;
    const int sources = (input.file.empty() ? 0 : 1) + (input.events.empty() ? 0 : 1) +
                        (input.force.empty() && input.time.empty() ? 0 : 1);
    if (sources != 1) {
        throw RunError(ErrorKind::settings,
                       sources == 0 ? "no input: give a history file, events or arrays"
                                    : "give one input only: a file, events or arrays");
    }
    if (!input.file.empty()) {
        if (!analysis::open_input_file(fds, input.file)) {
            throw RunError(ErrorKind::input, input.file + ": cannot open it (" +
                                                 std::strerror(errno ? errno : ENOENT) + ")");
        }
        mission = fds.load_mission();
        if (!mission) {
            std::fclose(fds.input_file);
            fds.input_file = nullptr;
        }
    } else if (!input.events.empty()) {
        std::snprintf(fds.input_filename, sizeof fds.input_filename, "%s", "events");
        analysis::take_events(fds, input.events);
        mission = true;
    } else {
        if (input.time.size() != input.force.size()) {
            throw RunError(ErrorKind::input, "time and force arrays differ in length (" +
                                                 std::to_string(input.time.size()) + " and " +
                                                 std::to_string(input.force.size()) + ")");
        }
        std::snprintf(fds.input_filename, sizeof fds.input_filename, "%s",
                      input.name.empty() ? "force array" : input.name.c_str());
    }
}

// The history of a run that is not a mission's, with its report.
void take_single_history(FDS& fds, const Input& input) {
    if (!input.file.empty()) {
        fds.input_figures.assign(1, fds.take_measured_channel(input.file, fds.channel_request));
        return;
    }
    if (input.scale == 1.0) {
        fds.take_history(input.time.data(), input.force.data(), input.time.size());
    } else {
        std::vector<double> scaled = input.force;
        for (double& sample : scaled) sample *= input.scale;
        fds.take_history(input.time.data(), scaled.data(), input.time.size());
    }
    InputFigures figures;
    figures.statistics = fds.report_history_statistics();
    figures.scale = input.scale;
    figures.samples = fds.num_points;
    figures.time_step = fds.dt;
    fds.input_figures.assign(1, figures);
}

// The steps of derive once its output folder is there.
Result run_analysis(FDS& fds, const Settings& settings, const Input& input, Observer& observer) {
    const auto started = std::chrono::steady_clock::now();
    const std::time_t start = std::time(nullptr);
    fds.observer = &observer;
    fds.output_dir = settings.output_dir;
    fds.preset_sample_rate = settings.sample_rate;
    configure_thread_pool(settings.threads);
    crt_rand_reset();  // every run draws the same sequence from its start
    fds.initialize();

    fds.channel_request = channel_request_of(input, settings);
    fds.damage_factor = settings.damage_factor;
    fds.ers_margin_db = settings.ers_margin_db;
    fds.damage_model = settings.damage_model;
    fds.response_metric = settings.metric;
    fds.oversample = settings.oversample;
    fds.run_from_settings = true;
    // A PSD to check is read first: a bad table ends the run before the
    // input stage's work.
    PsdTable given_psd;
    if (!settings.check_psd.empty()) given_psd = read_psd_table(settings.check_psd, settings.check_interpolation);
    bool mission = false;
    open_input(fds, input, mission);
    analysis::apply_band_and_cases(fds, settings);
    observer.progress(Phase::reading, 0, 1, fds.record);
    if (!mission) take_single_history(fds, input);
    analysis::read_input(fds, mission);
    if (fds.input_file != nullptr) {
        std::fclose(fds.input_file);
        fds.input_file = nullptr;
    }
    if (!mission) fds.life_duration = static_cast<double>(fds.num_points) * fds.dt;
    // Before the input stage's work, so that a resolution the record cannot
    // give ends the run at once.
    std::vector<MeasuredPsd> measured = analysis::measured_psds(fds, mission, settings);
    analysis::apply_search_settings(fds, settings);
    // A synthesis rate the PSD cannot take ends the run before the search;
    // the search's PSD ends at the grid's last point.
    if (settings.synthesize && !fds.fn.empty()) {
        const double last = settings.check_psd.empty() ? fds.fn.back() : analysis::last_frequency(given_psd);
        analysis::synthesis_rate(settings, last, fds.sr);
    }
    analysis::input_stage(fds, mission);
    CheckResult check;
    if (settings.check_psd.empty()) {
        analysis::search_and_refine(fds, settings.refine);
        analysis::final_results(fds, start);
    } else {
        check = analysis::check_given_psd(fds, given_psd, settings.check_psd, settings.tolerance);
    }

    Result result = analysis::result_of(fds);
    if (check.done) {
        result.check = check;
        result.record = 0.0;
        result.breakpoint_freq = given_psd.freq;
        result.breakpoint_psd = given_psd.value;
        result.force_rms = psd_table_rms(given_psd);
    }
    analysis::event_shares(fds, result);
    if (settings.synthesize) {
        PsdTable derived;
        derived.freq = result.breakpoint_freq;
        derived.value = result.breakpoint_psd;
        analysis::synthesize_and_verify(fds, settings, check.done ? given_psd : derived, result);
    }
    analysis::write_measured_psd(fds, measured);
    result.files_written = fds.files_written;
    result.files_failed = fds.files_failed;
    result.measured_psd = std::move(measured);
    result.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    analysis::write_summary(fds, settings, input, result);
    return result;
}

}  // namespace

// A run that ends with an error leaves nothing it wrote: its result files
// go (the earlier files they replaced come back), and so do the folders it
// made, before the error goes on to the caller.
Result derive(const Settings& settings, const Input& input, Observer& observer) {
    check_settings(settings);
    std::vector<std::string> made;
    if (!make_folders(settings.output_dir, made)) {
        const int error = errno;
        remove_folders(made);
        struct stat st;
        if (stat(settings.output_dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            throw RunError(ErrorKind::settings,
                           "output folder " + settings.output_dir + ": it is a file, not a folder");
        }
        throw RunError(ErrorKind::settings, "output folder " + settings.output_dir +
                                                ": cannot create it (" + std::strerror(error) +
                                                ")");
    }
    // Noted for a process ended at once, which removes them while empty.
    const int note = note_made_folders(made);
    std::unique_ptr<FDS> owner(new FDS);
    try {
        Result result = run_analysis(*owner, settings, input, observer);
        forget_made_folders(note);
        return result;
    } catch (...) {
        owner->take_back_results();
        remove_folders(made);
        forget_made_folders(note);
        throw;
    }
}

}  // namespace forcepsd
