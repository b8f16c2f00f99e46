// mission_run.cpp - a run on a life profile: the events' histories read in
// turn, and the mission's input damage as the sum over events of repeats times
// the event's damage.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "fds.h"
#include "mission_file.h"
#include "platform.h"

namespace {

// Smallest time step the filter can work with, s (as for a single history).
const double kSmallestEventStep = 1e-10;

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

// Opens a history file for reading; null for a name that does not open or
// names a folder.
FILE* open_history(const std::string& name) {
    FILE* file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) return nullptr;
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

std::string whole_file(FILE* file) {
    std::string text;
    char block[1 << 16];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
    return text;
}

}  // namespace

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
    const std::string text = heading + whole_file(input_file);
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
        FILE* file = open_history(event.file);
        if (file == nullptr) {
            refuse_mission_line(*this, event.line,
                                "cannot open the history file " + event.file);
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
        bool first_line = true;
        while (data_lines < 2 && std::fgets(line, sizeof line, file) != nullptr) {
            if (first_line && begins_mission(line)) {
                std::fclose(file);
                refuse_mission_line(*this, event.line,
                                    event.file + " is itself a mission file; missions do not nest");
            }
            first_line = false;
            int is_header;
            line_test(is_header, line);
            if (!is_header) ++data_lines;
        }
        std::fclose(file);
        if (data_lines < 2) {
            refuse_mission_line(*this, event.line,
                                "the history file " + event.file +
                                    " holds fewer than two data lines");
        }
    }
}

// Reads every event's history with the ordinary reader (its report and, when
// the step varies, its sample-rate dialogue), each after one line naming the
// event.  The event of the lowest sample rate (the first of equals) sets the
// grid: dt, sr, t_first and num_points are its values for frequency().
void FDS::read_mission_histories() {
    const int count = static_cast<int>(mission_events.size());
    FILE* mission_file = input_file;
    std::size_t slowest = 0;
    for (int e = 0; e < count; ++e) {
        MissionEvent& event = mission_events[e];
        say(forcepsd::Report::history, "\n Event %d of %d: %g repeats, history file %s \n", e + 1, count,
                    event.repeats, event.file.c_str());
        input_file = open_history(event.file);
        if (input_file == nullptr) {
            refuse_mission_line(*this, event.line,
                                "cannot open the history file " + event.file);
        }
        if (event.measured) {
            std::fclose(input_file);
            input_file = nullptr;
            ChannelRequest request = channel_request;
            request.channel = event.channel;
            const std::string mission_name = input_filename;
            take_measured_channel(event.file, request);
            std::snprintf(input_filename, sizeof input_filename, "%s", mission_name.c_str());
            event.time_step = dt;
            event.sample_rate = sr;
        } else {
            long data_lines = 0;
            header_read(data_lines, event.time_step, event.sample_rate);
            std::fclose(input_file);
            input_file = nullptr;
        }
        if (!(event.time_step >= kSmallestEventStep)) refuse_time_step(event.time_step);
        event.force.swap(force);
        event.t_first = t_first;
        if (event.sample_rate < mission_events[slowest].sample_rate) slowest = e;
    }
    input_file = mission_file;
    force.clear();
    const MissionEvent& grid_event = mission_events[slowest];
    dt = grid_event.time_step;
    sr = grid_event.sample_rate;
    t_first = grid_event.t_first;
    num_points = static_cast<int>(grid_event.force.size());
}

// input_damage and peak_response of the mission, for every damping case,
// exponent and grid point:
//   D[i][l][k] = sum over events e, in mission order, of repeats_e D_e[i][l][k]
//   peak[i][k] = max over events of peak_e[i][k]    (repeats do not raise it)
// each event filtered with its own time step.  One progress line per event.
void FDS::sum_mission_damage() {
    const std::size_t ngrid = fn.size();
    input_damage.assign(static_cast<std::size_t>(kMaxCases) * kMaxCases * ngrid, 0.0);
    peak_response.assign(damp.size() * ngrid, 0.0);
    std::vector<double> event_damage, event_peak;
    const int count = static_cast<int>(mission_events.size());
    for (int e = 0; e < count; ++e) {
        const MissionEvent& event = mission_events[e];
        if (progress_mode == 1) {
            say(forcepsd::Report::dialogue, "\n\n calculating event %d of %d", e + 1, count);
        }
        observer->progress(forcepsd::Phase::input_damage, e, count, record);
        history_damage(event.force.data(), event.force.size(), event.time_step, event_damage,
                       event_peak);
        for (std::size_t c = 0; c < input_damage.size(); ++c) {
            input_damage[c] += event.repeats * event_damage[c];
        }
        for (std::size_t p = 0; p < peak_response.size(); ++p) {
            if (event_peak[p] > peak_response[p]) peak_response[p] = event_peak[p];
        }
    }
    observer->progress(forcepsd::Phase::input_damage, count, count, record);
}

// The mission's input damage, then its files case by case, as a single
// history's are written.  The events' samples are not needed afterwards.
void FDS::mission_input_damage() {
    sum_mission_damage();
    for (iq = 0; iq < static_cast<int>(damp.size()); ++iq) {
        format_case_text(qstr, sizeof qstr, Q[iq]);
        write_damage_files();
    }
    for (MissionEvent& event : mission_events) std::vector<float>().swap(event.force);
}
