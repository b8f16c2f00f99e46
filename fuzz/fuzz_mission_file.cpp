// fuzz_mission_file.cpp - arbitrary bytes as a mission file: first through
// the mission parser alone, then as the input of a whole run whose folder
// holds a few histories the mission may name (h1.txt, h2.txt, a history of
// zeros, one of a single data line, one of headers only, a nested mission).
// The parser either refuses with a line (from 1, within the text) and a
// one-line message, or gives events that each name a file and occur a
// positive finite number of times.  The run either refuses with
// RunError(settings or input), one line, leaving nothing in its output
// folder, or writes only whole files of finite numbers.
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "forcepsd.h"
#include "fuzz_files.h"
#include "fuzz_util.h"
#include "mission_file.h"

namespace {

// A two-column history of n samples at 1 kHz, force(k) from `shape`.
std::string history_text(int n, double (*shape)(int)) {
    std::string text = "time force\n";
    char line[80];
    for (int k = 0; k < n; ++k) {
        std::snprintf(line, sizeof line, "%.6f %.9g\n", k * 1e-3, shape(k));
        text += line;
    }
    return text;
}

double sine(int k) { return 100.0 * std::sin(2.0 * M_PI * 50.0 * k * 1e-3); }
double rough(int k) { return 30.0 * std::sin(0.37 * k) + 20.0 * std::sin(1.91 * k + 0.3 * (k % 7)); }
double zero(int) { return 0.0; }

const std::string& input_folder() {
    static const std::string dir = [] {
        const std::string folder = fuzz::fresh_folder("inputs");
        fuzz::write_file(folder + "/h1.txt", history_text(512, sine));
        fuzz::write_file(folder + "/h2.txt", history_text(300, rough));
        fuzz::write_file(folder + "/zero.txt", history_text(256, zero));
        fuzz::write_file(folder + "/one.txt", history_text(1, sine));
        fuzz::write_file(folder + "/headers.txt", "time force\nseconds newtons\n");
        fuzz::write_file(folder + "/nest.txt", "# forcepsd mission\n1 h1.txt\n");
        return folder;
    }();
    return dir;
}

int line_count(const std::string& text) {
    int lines = 1;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) lines += text[i] == '\n' ? 1 : 0;
    return lines;
}

void check_parse(const std::string& text) {
    std::vector<MissionEvent> events;
    int error_line = 0;
    std::string error;
    const std::string folder = input_folder() + "/";
    if (!parse_mission(text, folder, events, error_line, error)) {
        fuzz::require(!error.empty() && error.find('\n') == std::string::npos,
                      "a mission refusal that is not one non-empty line");
        fuzz::require(error_line >= 1 && error_line <= line_count(text), "a refusal's line outside the text");
        return;
    }
    fuzz::require(!events.empty(), "a mission read without an event");
    int previous_line = 1;
    for (const MissionEvent& event : events) {
        fuzz::require(std::isfinite(event.repeats) && event.repeats > 0.0, "repeats not above 0");
        fuzz::require(!event.file.empty() && event.file.find('\n') == std::string::npos,
                      "an event without a file name");
        fuzz::require(event.line > previous_line && event.line <= line_count(text),
                      "event lines not rising within the text");
        previous_line = event.line;
    }
}

forcepsd::Settings small_settings(const std::string& out) {
    forcepsd::Settings s;
    s.fmin = 20.0;
    s.fmax = 80.0;
    s.points_per_octave = 6;
    s.q = {10.0};
    s.b = {4.0};
    s.trials = 2;
    s.breakpoints = 3;
    s.duration = 10.0;
    s.threads = 1;
    s.output_dir = out;
    return s;
}

void check_run(const std::string& mission) {
    const std::string out = fuzz::fresh_folder("out");
    forcepsd::Input input;
    input.file = mission;
    fuzz::SilentObserver observer;
    try {
        const forcepsd::Result result = forcepsd::derive(small_settings(out), input, observer);
        fuzz::check_results(out, result);
    } catch (const forcepsd::RunError& error) {
        fuzz::check_refusal(error, {forcepsd::ErrorKind::settings, forcepsd::ErrorKind::input});
        fuzz::check_nothing_left(out, error);
    } catch (const std::exception& error) {
        fuzz::unexpected_exception(error);
    }
    fuzz::remove_tree(out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_stdout();
    fuzz::remove_scratch_folder_at_exit();
    input_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    check_parse(text);
    const std::string mission = input_folder() + "/mission.txt";
    fuzz::write_file(mission, data, size);
    check_run(mission);
    return 0;
}
