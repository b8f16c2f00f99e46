// mission_run.cpp - a run on a life profile: the events' histories read in
// turn, and the mission's input damage as the sum over events of repeats times
// the event's damage.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstring>
#include <string>

#include "breakpoint_psd.h"
#include "event_damage.h"
#include "extreme_response.h"
#include "fds.h"
#include "input_copy.h"
#include "measured_data.h"
#include "mission_file.h"
#include "platform.h"
#include "small_text_file.h"

namespace {

// Smallest time step the filter can work with, s (as for a single history).
const double kSmallestEventStep = 1e-10;
const double kLn2 = 0.6931471805599453;

// A mission line that cannot be used: said once, naming the mission file and
// the line, then the run ends as on any other fatal input error.
[[noreturn]] void refuse_mission_line(FDS& fds, int line, const std::string& what) {
    const std::string where =
        fds.events_from_job ? "event " + std::to_string(line)
                            : std::string("mission file ") + fds.input_filename + ", line " +
                                  std::to_string(line);
    const std::string message = where + ": " + what;
    fds.fail(forcepsd::ErrorKind::input, message,
             "\n Error: " + message + ". \n" + "\n Press any key to exit  \n");
}

// The same for an event: a job's events are named by their label (the job
// file and the [[event]] table), a mission file's by their line.
[[noreturn]] void refuse_event(FDS& fds, const MissionEvent& event, const std::string& what) {
    if (!fds.events_from_job || event.spec.label.empty()) refuse_mission_line(fds, event.line, what);
    const std::string message = event.spec.label + ": " + what;
    fds.fail(forcepsd::ErrorKind::input, message,
             "\n Error: " + message + ". \n" + "\n Press any key to exit  \n");
}

// Opens a history file for reading; null for a name that does not open or
// names a folder.
FILE* open_history(const std::string& name) {
    FILE* file = std::fopen(path_to_read(name).c_str(), "rb");
    if (file == nullptr) return nullptr;
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

}  // namespace

// Events whose samples are read from a file: histories and measured shocks.
static bool reads_samples(const MissionEvent& event) {
    return event.spec.kind == forcepsd::EventKind::history ||
           (event.spec.kind == forcepsd::EventKind::shock && !event.spec.file.empty());
}

// A mission file is known by its first bytes.  Only a file whose first
// character is '#' is read any further, so a history stream that cannot be
// rewound is never disturbed; a '#' file that is no mission is rewound for
// the reader.  For a mission, every event is checked before anything else
// happens: its file opens, is not a mission itself, and holds at least two
// data lines (the reader's own line test, stopping at the second one).
bool FDS::load_mission() {
    mission_events.clear();
    int first = std::getc(input_file);
    if (first == EOF) {
        std::rewind(input_file);
        return false;
    }
    std::ungetc(first, input_file);
    if (first != '#') return false;
    const std::size_t heading_length = std::strlen(kMissionHeading);
    std::string heading(heading_length, '\0');
    heading.resize(std::fread(&heading[0], 1, heading_length, input_file));
    if (!begins_mission(heading)) {
        std::rewind(input_file);
        return false;
    }
    std::string rest;
    if (!read_at_most(input_file, kMaxSmallTextBytes, rest)) {
        const std::string message = std::string("mission file ") + input_filename + ": holds more than " +
                                    kMaxSmallTextText + "; a mission file is a small text file";
        fail(forcepsd::ErrorKind::input, message, "\n Error: " + message + ". \n" + "\n Press any key to exit  \n");
    }
    const std::string text = heading + rest;
    std::rewind(input_file);

    int error_line = 0;
    std::string error;
    if (!parse_mission(text, folder_of(input_filename), mission_events, error_line, error)) {
        refuse_mission_line(*this, error_line, error);
    }
    check_mission_events();
    return true;
}

// Every event's file opens, is not a mission itself, and holds at least two
// data lines (the reader's own line test, stopping at the second one).
void FDS::check_mission_events() {
    for (MissionEvent& event : mission_events) {
        if (event.spec.kind == forcepsd::EventKind::psd) {
            take_event_psd(event);
            continue;
        }
        if (!reads_samples(event)) continue;
        // A pipe is read once, here; a device (/dev/zero) or a socket is no history.
        if (reads_only_once(event.file) && !names_pipe(event.file)) {
            refuse_event(*this, event, "the history file " + event.file + " is not a regular file or a pipe");
        }
        const std::string problem =
            input_copies.copy_if_read_once(event.file, kMaxCopiedInputBytes, [this] { return stop_requested(); });
        if (problem == InputCopies::kCopyInterrupted) {
            const std::string message = "interrupted while reading the history file " + event.file;
            fail(forcepsd::ErrorKind::interrupted, message, "\n " + message + " \n", false);
        }
        if (!problem.empty()) refuse_event(*this, event, "the history file " + event.file + " " + problem);
        FILE* file = open_history(event.file);
        if (file == nullptr) {
            refuse_event(*this, event, "cannot open the history file " + event.file);
        }
        // A binary file, or a channel named, goes to the measured-data
        // readers, which check it as they read it.
        event.measured = !event.channel.empty() || data_format_of(event.file) != DataFormat::text;
        if (event.measured) {
            std::fclose(file);
            continue;
        }
        char line[kLineLength];
        long data_lines = 0;
        long lines = 0;
        while (data_lines < 2 && std::fgets(line, sizeof line, file) != nullptr) {
            if (++lines == 1 && begins_mission(line)) {
                std::fclose(file);
                refuse_event(*this, event, event.file + " is itself a mission file; missions do not nest");
            }
            int is_header;
            line_test(is_header, line);
            if (is_header) continue;
            const std::string problem = data_lines == 0 ? decimal_comma_problem(line) : "";
            if (!problem.empty()) {
                std::fclose(file);
                refuse_event(*this, event,
                             "the history file " + event.file + ", line " + std::to_string(lines) + ": " + problem);
            }
            ++data_lines;
        }
        std::fclose(file);
        if (data_lines < 2) {
            refuse_event(*this, event, event.spec.kind == forcepsd::EventKind::shock
                                           ? "key \"file\": the shock file " + event.file +
                                                 " holds fewer than two samples"
                                           : "the history file " + event.file + " holds fewer than two data lines");
        }
    }
}

namespace {

bool all_finite(const std::vector<double>& values) {
    for (double value : values) {
        if (!std::isfinite(value)) return false;
    }
    return true;
}

SweepEvent sweep_of(const forcepsd::Event& spec) {
    SweepEvent sweep;
    sweep.from = spec.from;
    sweep.to = spec.to;
    if (spec.amplitude_freq.empty()) {
        sweep.amp_freq.assign(1, spec.from);
        sweep.amp_value.assign(1, spec.amplitude);
    } else {
        sweep.amp_freq = spec.amplitude_freq;
        sweep.amp_value = spec.amplitude_value;
    }
    sweep.log_spacing = spec.log_spacing;
    sweep.rate = spec.rate;
    sweep.sweeps = spec.sweeps;
    return sweep;
}

// Which key of an event makes its own damage (or largest response) not
// finite, with its value, as "key \"rate\" (1e-300)".  A sine's damage is
// f T (|H| A)^b, a sweep's sweeps x (60 / (rate ln 2) or 1 / rate) x an
// integral over the band of f^p (|H| A)^b, a psd event's about duration x
// (its PSD)^(b/2): the key named is the factor of the largest order of
// magnitude, the amplitude (the PSD's values) when (largest response)^b is
// not finite by itself.  A history's damage is named by its file.
std::string overflow_culprit(const FDS& fds, const MissionEvent& event, const std::vector<double>& peak) {
    const forcepsd::Event& spec = event.spec;
    double largest_b = 0.0;
    for (double b : fds.bexp) largest_b = std::max(largest_b, b);
    double largest_peak = 0.0;
    bool peaks_finite = true;
    for (double p : peak) {
        peaks_finite = peaks_finite && std::isfinite(p);
        if (std::isfinite(p)) largest_peak = std::max(largest_peak, p);
    }
    // Orders of magnitude (log10) of the factors; the response's first.
    const double response = largest_b * std::log10(largest_peak);
    const bool response_overflows = !peaks_finite || !(response < 308.0);
    struct Factor {
        std::string key;
        double value;
        double magnitude;
    };
    std::vector<Factor> factors;
    auto named = [](const std::string& key, double value) {
        char text[120];
        std::snprintf(text, sizeof text, "key \"%s\" (%g)", key.c_str(), value);
        return std::string(text);
    };
    switch (spec.kind) {
        case forcepsd::EventKind::history:
            return "the history file " + event.file;
        case forcepsd::EventKind::shock:
            if (!spec.file.empty()) return "key \"file\" (" + event.file + ")";
            return named("amplitude", spec.amplitude);
        case forcepsd::EventKind::psd: {
            double largest_value = 0.0;
            for (double v : event.psd_value) largest_value = std::max(largest_value, std::fabs(v));
            char value[80];
            std::snprintf(value, sizeof value, "a value of %g", largest_value);
            const std::string table = spec.psd_file.empty() ? "key \"table\" (" + std::string(value) + ")"
                                                            : "key \"psd\" (" + spec.psd_file + ", " + value + ")";
            if (response_overflows || !(0.5 * largest_b * std::log10(largest_value) < std::log10(spec.duration))) {
                return table;
            }
            return named("duration", spec.duration);
        }
        case forcepsd::EventKind::sine: {
            if (response_overflows) return named("amplitude", spec.amplitude);
            factors = {{"amplitude", spec.amplitude, response},
                       {"duration", spec.duration, std::log10(spec.duration)},
                       {"frequency", spec.frequency, std::log10(spec.frequency)}};
            break;
        }
        case forcepsd::EventKind::sweep: {
            double largest_amplitude = std::fabs(spec.amplitude);
            for (double a : spec.amplitude_value) largest_amplitude = std::max(largest_amplitude, std::fabs(a));
            if (response_overflows) return named("amplitude", largest_amplitude);
            const bool to_is_top = std::fabs(spec.to) >= std::fabs(spec.from);
            const double top = to_is_top ? spec.to : spec.from;
            const double per_rate = spec.log_spacing ? 60.0 / (kLn2 * spec.rate) : 1.0 / spec.rate;
            factors = {{"amplitude", largest_amplitude, response},
                       {"rate", spec.rate, std::isfinite(per_rate) ? std::log10(per_rate) : 400.0},
                       {"sweeps", spec.sweeps, std::log10(spec.sweeps)},
                       // a linear sweep weighs f^2 over the band, a log sweep ln(high / low)
                       {to_is_top ? "to" : "from", top,
                        spec.log_spacing ? std::log10(std::log(std::fabs(top))) : 2.0 * std::log10(std::fabs(top))}};
            break;
        }
    }
    const Factor* worst = &factors.front();
    for (const Factor& f : factors) {
        if (f.magnitude > worst->magnitude) worst = &f;
    }
    return named(worst->key, worst->value);
}

}  // namespace

// A psd event's breakpoints, from its file or its table, read before any
// damage is computed.
void FDS::take_event_psd(MissionEvent& event) {
    if (event.spec.psd_file.empty()) {
        event.psd_freq = event.spec.psd_freq;
        event.psd_value = event.spec.psd_value;
        event.psd_band_end = event.spec.psd_band_end;
        return;
    }
    try {
        const PsdTable table = read_psd_table(event.spec.psd_file, event.spec.interpolation);
        event.psd_freq = table.freq;
        event.psd_value = table.value;
        event.psd_band_end = table.band_end;
    } catch (const forcepsd::RunError& error) {
        refuse_event(*this, event, error.what());
    }
}

namespace {

// The line that introduces an event that is not a measured history.
std::string synthetic_event_text(const forcepsd::Event& spec) {
    char text[200];
    switch (spec.kind) {
        case forcepsd::EventKind::psd:
            std::snprintf(text, sizeof text, "random, PSD %s, %g sec",
                          spec.psd_file.empty() ? "table" : spec.psd_file.c_str(), spec.duration);
            break;
        case forcepsd::EventKind::sine:
            std::snprintf(text, sizeof text, "sine, %g Hz, amplitude %g, %g sec", spec.frequency,
                          spec.amplitude, spec.duration);
            break;
        case forcepsd::EventKind::shock:
            std::snprintf(text, sizeof text, "shock, %s, amplitude %g, %g sec", spec.shape.c_str(),
                          spec.amplitude, spec.duration);
            break;
        default:
            std::snprintf(text, sizeof text, "sweep, %g to %g Hz at %g %s, %g sweep(s)", spec.from, spec.to,
                          spec.rate, spec.log_spacing ? "oct/min" : "Hz/sec", spec.sweeps);
            break;
    }
    return text;
}

}  // namespace

// Reads every history event's history with the ordinary reader (its report
// and, when the step varies, its sample-rate dialogue), each after one line
// naming the event.  The event of the lowest sample rate (the first of
// equals) sets the grid: dt, sr, t_first and num_points are its values for
// frequency().  A life profile without a history event has no Nyquist limit:
// sr is infinite and the grid runs from the starting to the ending frequency.
void FDS::read_mission_histories() {
    const std::vector<EventEntries> events = entries_of_events(mission_events);
    const int groups = static_cast<int>(events.size());
    // The mission's own text was read whole by load_mission: its file is
    // closed here, so that a history refused below leaves no file open.
    if (input_file != nullptr) {
        std::fclose(input_file);
        input_file = nullptr;
    }
    int slowest = -1;
    for (int g = 0; g < groups; ++g) {
     for (std::size_t e = events[g].first; e < events[g].end; ++e) {
        MissionEvent& event = mission_events[e];
        const int measurements = static_cast<int>(events[g].end - events[g].first);
        if (!reads_samples(event)) {
            event.seconds = event.spec.kind == forcepsd::EventKind::sweep ? sweep_duration(sweep_of(event.spec))
                                                                          : event.spec.duration;
            say(forcepsd::Report::history, "\n Event %d of %d: %g repeats, %s \n", g + 1, groups,
                event.repeats, synthetic_event_text(event.spec).c_str());
            continue;
        }
        if (measurements > 1) {
            say(forcepsd::Report::history, "\n Event %d of %d, measurement %d of %d: %g repeats, history file %s \n",
                g + 1, groups, event.measurement + 1, measurements, event.repeats, event.file.c_str());
        } else {
            say(forcepsd::Report::history, "\n Event %d of %d: %g repeats, %s file %s \n", g + 1,
                groups, event.repeats, event.spec.kind == forcepsd::EventKind::shock ? "shock" : "history",
                event.file.c_str());
        }
        input_file = open_history(event.file);
        if (input_file == nullptr) {
            refuse_event(*this, event, "cannot open the history file " + event.file);
        }
        if (event.measured) {
            std::fclose(input_file);
            input_file = nullptr;
            ChannelRequest request = channel_request;
            request.channel = event.channel;
            const std::string mission_name = input_filename;
            event.statistics = take_measured_channel(event.file, request).statistics;
            std::snprintf(input_filename, sizeof input_filename, "%s", mission_name.c_str());
            event.time_step = dt;
            event.sample_rate = sr;
        } else {
            // The reader's messages name the history file, not the mission's.
            long data_lines = 0;
            const std::string mission_name = input_filename;
            std::snprintf(input_filename, sizeof input_filename, "%s", event.file.c_str());
            header_read(data_lines, event.time_step, event.sample_rate);
            std::snprintf(input_filename, sizeof input_filename, "%s", mission_name.c_str());
            event.statistics = report_history_statistics();
            std::fclose(input_file);
            input_file = nullptr;
        }
        if (!(event.time_step >= kSmallestEventStep)) {
            char text[120];
            std::snprintf(text, sizeof text, "the time step of %g sec is too small (the smallest is 1e-10 sec)",
                          event.time_step);
            refuse_event(*this, event, "history file " + event.file + ": " + text);
        }
        event.force.swap(force);
        event.t_first = t_first;
        event.seconds = static_cast<double>(event.force.size()) * event.time_step;
        // A console without the dialogue's reports (a scripted run) gets the
        // event's first time, step and points here, after its own report;
        // the dialogue keeps the grid event's after the last event (frequency()).
        if (!observer->wants(forcepsd::Report::dialogue)) {
            say(forcepsd::Report::history, "\n t1=%9.5g sec  dt=%8.4g sec\n", event.t_first, event.time_step);
            say(forcepsd::Report::history, "\n\n number of input points = %ld \n\n",
                static_cast<long>(event.force.size()));
        }
        if (slowest < 0 || event.sample_rate < mission_events[slowest].sample_rate) slowest = static_cast<int>(e);
     }
    }
    force.clear();
    life_duration = 0.0;
    for (const EventEntries& entries : events) {
        // A measured event lasts as long as its measurements on average.
        double seconds = 0.0;
        for (std::size_t e = entries.first; e < entries.end; ++e) seconds += mission_events[e].seconds;
        life_duration += mission_events[entries.first].repeats * seconds / static_cast<double>(entries.end - entries.first);
    }
    grid_without_history = slowest < 0;
    if (slowest < 0) {
        dt = 0.0;
        sr = std::numeric_limits<double>::infinity();
        t_first = 0.0;
        num_points = 0;
        return;
    }
    const MissionEvent& grid_event = mission_events[slowest];
    dt = grid_event.time_step;
    sr = grid_event.sample_rate;
    t_first = grid_event.t_first;
    num_points = static_cast<int>(grid_event.force.size());
}

// Damage table (cell()) and peaks (case i * size(fn) + k) of a psd event:
// its table read as given (given_psd_table.h), the damage of the run's model
// over the event's duration, and Davenport's expected largest response over
// that duration.
void FDS::psd_event_damage(const MissionEvent& event, std::vector<double>& damage, std::vector<double>& peak) {
    const GivenSpectrum spectrum =
        spectrum_of_table(event.spec.interpolation, event.psd_freq, event.psd_value, event.psd_band_end);
    prepare_search_tables();
    damage.assign(static_cast<std::size_t>(kMaxCases) * kMaxCases * fn.size(), 0.0);
    const double test_duration = duration;
    duration = event.spec.duration;
    std::vector<double> moments;
    evaluation.damage_table_of_spectrum(*this, spectrum, moments, damage.data());
    const double refused = evaluation.refused_cycles();
    expected_peaks_of_moments(moments, duration, peak);
    duration = test_duration;
    if (refused > 0.0) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "a response has %.4g cycles over the event's %g sec, more than can be counted; "
                      "shorten it and raise its repeats",
                      refused, event.spec.duration);
        refuse_event(*this, event, text);
    }
}

// Damage table and peaks of a sine or sweep event, by the formulas of
// event_damage.h, for every damping case and exponent.
void FDS::deterministic_event_damage(const MissionEvent& event, std::vector<double>& damage,
                                     std::vector<double>& peak) {
    const std::size_t ngrid = fn.size();
    damage.assign(static_cast<std::size_t>(kMaxCases) * kMaxCases * ngrid, 0.0);
    peak.assign(damp.size() * ngrid, 0.0);
    const forcepsd::Event& spec = event.spec;
    const SweepEvent sweep = sweep_of(spec);
    for (std::size_t i = 0; i < damp.size(); ++i) {
        double* case_peak = peak.data() + i * ngrid;
        if (spec.kind == forcepsd::EventKind::sine) {
            sine_peaks(spec.frequency, spec.amplitude, fn.data(), ngrid, damp[i], case_peak,
                       response_metric);
        } else {
            sweep_peaks(sweep, fn.data(), ngrid, damp[i], case_peak, response_metric);
        }
        for (std::size_t l = 0; l < bexp.size(); ++l) {
            double* row = damage.data() + cell(static_cast<int>(i), static_cast<int>(l), 0);
            if (spec.kind == forcepsd::EventKind::sine) {
                sine_damage(spec.frequency, spec.amplitude, spec.duration, fn.data(), ngrid, damp[i], bexp[l], row,
                            response_metric);
            } else {
                sweep_damage(sweep, fn.data(), ngrid, damp[i], bexp[l], row, response_metric);
            }
        }
    }
}

// One entry's damage table and peaks, by its kind.
void FDS::event_damage_of(const MissionEvent& event, std::vector<double>& damage, std::vector<double>& peak) {
    switch (event.spec.kind) {
        case forcepsd::EventKind::history:
            history_damage(event.force.data(), event.force.size(), event.time_step, damage, peak);
            return;
        case forcepsd::EventKind::psd:
            psd_event_damage(event, damage, peak);
            return;
        case forcepsd::EventKind::sine:
        case forcepsd::EventKind::sweep:
            deterministic_event_damage(event, damage, peak);
            return;
        case forcepsd::EventKind::shock:
            shock_event_damage(event, damage, peak);
            return;
    }
}

// Warnings about what an event's damage leaves out or overstates: frequencies
// wholly outside the grid's band, and natural frequencies that a sweep passes
// too fast for the response to build up (its quasi-static damage overstates).
void FDS::warn_about_event(const MissionEvent& event) {
    const forcepsd::Event& spec = event.spec;
    double low = 0.0, high = 0.0;
    switch (spec.kind) {
        case forcepsd::EventKind::psd: low = event.psd_freq.front(); high = event.psd_freq.back(); break;
        case forcepsd::EventKind::sine: low = high = spec.frequency; break;
        case forcepsd::EventKind::sweep: low = spec.from; high = spec.to; break;
        default: return;
    }
    if (high < fn.front() || low > fn.back()) {
        say(forcepsd::Report::warning,
            "forcepsd: warning: %s: its frequencies (%g to %g Hz) lie wholly outside the grid's band "
            "(%g to %g Hz); it adds no damage there\n",
            spec.label.c_str(), low, high, fn.front(), fn.back());
    }
    if (spec.kind != forcepsd::EventKind::sweep) return;
    const SweepEvent sweep = sweep_of(spec);
    for (std::size_t i = 0; i < Q.size(); ++i) {
        double first = 0.0, last = 0.0;
        for (double f : fn) {
            if (!sweep_too_fast(sweep, f, Q[i])) continue;
            if (first == 0.0) first = f;
            last = f;
        }
        if (first > 0.0) {
            say(forcepsd::Report::warning,
                "forcepsd: warning: %s: at Q = %g the sweep passes the natural frequencies from %.4g to "
                "%.4g Hz in fewer than 10 Q cycles of their half-power band; its quasi-static damage "
                "overstates there\n",
                spec.label.c_str(), Q[i], first, last);
        }
    }
}

// input_damage and peak_response of the mission, for every damping case,
// exponent and grid point:
//   D_g[i][l][k]  = the damage of event g: its one entry's, or of several
//                   measurements the largest (combine = envelope) or the mean
//   D[i][l][k]    = damage_factor x sum over events g, in order, of repeats_g D_g[i][l][k]
//   peak[i][k]    = max over entries of peak_e[i][k]    (repeats do not raise it)
// each history filtered with its own time step.  One progress line per entry.
// Each event's D_g is kept in event_damage for its share of the total.
void FDS::sum_mission_damage() {
    const std::size_t ngrid = fn.size();
    input_damage.assign(static_cast<std::size_t>(kMaxCases) * kMaxCases * ngrid, 0.0);
    peak_response.assign(damp.size() * ngrid, 0.0);
    vibration_peak.assign(damp.size() * ngrid, 0.0);
    peak_source.assign(damp.size() * ngrid, -1);
    shock_spectra.clear();
    std::vector<double> damage, peak;
    const int count = static_cast<int>(mission_events.size());
    event_damage.clear();
    for (int e = 0; e < count; ++e) {
        const MissionEvent& event = mission_events[e];
        if (e == 0 || event.measurement == 0) event_damage.emplace_back();
        if (progress_mode == 1) {
            say(forcepsd::Report::dialogue, "\n\n calculating event %d of %d", e + 1, count);
        }
        observer->progress(forcepsd::Phase::input_damage, e, count, record);
        warn_about_event(event);
        event_damage_of(event, damage, peak);
        if (!all_finite(damage) || !all_finite(peak)) {
            refuse_event(*this, event, overflow_culprit(*this, event, peak) + " makes the event's damage overflow");
        }
        std::vector<double>& combined = event_damage.back();
        if (event.measurement == 0) {
            combined = damage;
        } else if (event.spec.combine == forcepsd::Combine::envelope) {
            for (std::size_t c = 0; c < combined.size(); ++c) combined[c] = std::max(combined[c], damage[c]);
        } else {
            for (std::size_t c = 0; c < combined.size(); ++c) combined[c] += damage[c];
        }
        const bool shock = event.spec.kind == forcepsd::EventKind::shock;
        for (std::size_t p = 0; p < peak_response.size(); ++p) {
            if (peak[p] > peak_response[p]) {
                peak_response[p] = peak[p];
                peak_source[p] = e;
            }
            if (!shock && peak[p] > vibration_peak[p]) vibration_peak[p] = peak[p];
        }
        const bool last_of_event = e + 1 == count || mission_events[e + 1].measurement == 0;
        if (!last_of_event) continue;
        if (event.spec.combine == forcepsd::Combine::mean) {
            const double measurements = static_cast<double>(event.measurement + 1);
            for (double& value : combined) value /= measurements;
        }
        add_event_damage(event, combined);
    }
    if (damage_factor != 1.0) {
        for (double& value : input_damage) value *= damage_factor;
        if (!all_finite(input_damage)) {
            fail(forcepsd::ErrorKind::input, "damage_factor: the input damage times the factor overflows",
                 "\n Error: damage_factor: the input damage times the factor overflows. \n");
        }
    }
    observer->progress(forcepsd::Phase::input_damage, count, count, record);
}

// input_damage += repeats x the event's damage; an event whose repeats make
// the sum overflow is refused rather than carried on as infinite damage.
void FDS::add_event_damage(const MissionEvent& event, const std::vector<double>& damage) {
    for (std::size_t c = 0; c < input_damage.size(); ++c) {
        input_damage[c] += event.repeats * damage[c];
    }
    if (!all_finite(input_damage)) {
        char text[160];
        std::snprintf(text, sizeof text, "key \"repeats\" (%g) times the event's damage overflows", event.repeats);
        refuse_event(*this, event, events_from_job ? text : "the repeat count times the event's damage overflows");
    }
}

// The mission's input damage, then its files case by case, as a single
// history's are written.  The events' samples are not needed afterwards.
void FDS::mission_input_damage() {
    sum_mission_damage();
    check_raised_peaks();
    for (iq = 0; iq < static_cast<int>(damp.size()); ++iq) {
        format_case_text(qstr, sizeof qstr, Q[iq]);
        write_damage_files();
    }
    write_shock_spectra();
    for (MissionEvent& event : mission_events) std::vector<float>().swap(event.force);
}
