// fuzz_job_file.cpp - arbitrary bytes as a TOML job file, read by the
// scripted front end (--job) and then through the settings check.  The
// reader either refuses with RunError(settings) and one line naming the job
// file, or gives settings and events that the core's own checks
// (check_settings, check_events) take as they are: the reader checks every
// value where it reads it, so a value the core would refuse is one the reader
// let through.  No file the job names is opened.
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "forcepsd.h"
#include "fuzz_files.h"
#include "fuzz_util.h"
#include "scripted_options.h"
#include "settings_check.h"

namespace {

bool all_finite(const std::vector<double>& values) {
    for (double value : values) {
        if (!std::isfinite(value)) return false;
    }
    return true;
}

// What the reader promises of settings it gives, besides the core's check.
void check_read_settings(const ScriptedRun& run) {
    const forcepsd::Settings& s = run.settings;
    fuzz::require(!run.input.file.empty() || !run.input.events.empty(), "a run without an input");
    fuzz::require(std::isfinite(s.fmin) && std::isfinite(s.fmax) && s.fmin > 0.0 && s.fmin < s.fmax,
                  "a band that is not 0 < fmin < fmax");
    fuzz::require(all_finite(s.q) && all_finite(s.b), "a Q or b that is not finite");
    fuzz::require(std::isfinite(s.duration) && s.duration > 0.0, "a duration that is not above 0");
    fuzz::require(std::isfinite(s.damage_factor) && std::isfinite(s.ers_margin_db) &&
                      std::isfinite(s.slope_limit) && std::isfinite(s.tolerance) &&
                      std::isfinite(s.sample_rate),
                  "a setting that is not finite");
    for (const forcepsd::Event& event : run.input.events) {
        fuzz::require(std::isfinite(event.repeats) && event.repeats > 0.0, "repeats not above 0");
        fuzz::require(event.psd_freq.size() == event.psd_value.size(), "psd table columns differ");
        fuzz::require(all_finite(event.psd_freq) && all_finite(event.psd_value) &&
                          all_finite(event.psd_band_end) && all_finite(event.amplitude_freq) &&
                          all_finite(event.amplitude_value),
                      "an event's table holds a number that is not finite");
        fuzz::require(!event.label.empty(), "an event without a label");
    }
}

void read_job(const std::string& path) {
    ScriptedRun run;
    try {
        run = parse_scripted_command_line({"--job", path});
    } catch (const forcepsd::RunError& error) {
        fuzz::check_refusal(error, {forcepsd::ErrorKind::settings});
        return;
    } catch (const std::exception& error) {
        fuzz::unexpected_exception(error);
    }
    try {
        forcepsd::check_settings(run.settings);
        forcepsd::check_events(run.input.events);
    } catch (const forcepsd::RunError& error) {
        fuzz::finding("the job file reader gave settings the core refuses", error.what());
    } catch (const std::exception& error) {
        fuzz::unexpected_exception(error);
    }
    check_read_settings(run);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_stdout();
    fuzz::remove_scratch_folder_at_exit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzz::scratch_folder() + "/job.toml";
    fuzz::write_file(path, data, size);
    read_job(path);
    return 0;
}
