// fds.cpp - the analysis object's life: construction and the initial state,
// its reports through the observer, the end of a run, and the checked
// creation of its result files.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "fds.h"
#include "result_file.h"

const char* const kVersion = "1.3";
const char* const kCredits = "force PSD synthesis by fatigue damage spectrum enveloping";

namespace {

const double kLog10Of2 = 0.3010299956639812;

// Shows nothing, never asks to stop, never assumes a sample rate.
class SilentObserver : public forcepsd::Observer {
public:
    bool wants(forcepsd::Report) const override { return false; }
};

}  // namespace

// "%g" text of a Q or exponent value for file names, bounded by the buffer,
// with its decimal point (if any) replaced by 'p': 12.5 -> "12p5", 10 -> "10".
// A text longer than the buffer is cut at its end.
void format_case_text(char* text, std::size_t size, double value) {
    char full[32];  // any "%g" text of a double fits
    std::snprintf(full, sizeof full, "%g", value);
    char* point = std::strchr(full, '.');
    if (point != nullptr) *point = 'p';
    std::size_t length = std::min(std::strlen(full), size - 1);
    std::memcpy(text, full, length);
    text[length] = '\0';
}

forcepsd::Observer& silent_observer() {
    static SilentObserver silent;
    return silent;
}

forcepsd::Observer*& default_observer() {
    static forcepsd::Observer* observer = &silent_observer();
    return observer;
}

void FDS::say(forcepsd::Report kind, const char* format, ...) {
    if (!observer->wants(kind)) return;
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string text;
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(length));
    } else if (length > 0) {
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(again);
    observer->text(kind, text);
}

void FDS::fail(forcepsd::ErrorKind kind, const std::string& message,
               const std::string& console_text, bool wait_for_key) {
    throw forcepsd::RunError(kind, message, console_text, wait_for_key);
}

std::string FDS::result_path(const char* name) const { return ::result_path(output_dir, name); }

void FDS::set_slope_limit(double db_per_octave) {
    // A PSD rising s dB/octave grows as f^N with N = s / (10 log10 2): from
    // here on slope_limit is the largest |N| of a power-law segment.
    slope_limit_db = db_per_octave;
    slope_limit = std::fabs(db_per_octave) / 10.0 / kLog10Of2;
}

// ---- Result files ------------------------------------------------------------

// Creates result file `name` (in output_dir) for writing; says so and returns
// false when it cannot be created, so that the caller skips it and goes on
// with the others.
bool FDS::create_result(ResultFile& file, const char* name, forcepsd::Report kind) {
    const std::string path = result_path(name);
    if (file.create(path)) return true;
    ++files_failed;
    say(kind, "\n Error: could not create the file %s \n", path.c_str());
    return false;
}

// Finishes a result file: its final name holds it whole (and it is listed in
// files_written), or the failure is said and false returned.
// An earlier file under the name (one this run has not written already) is
// kept aside first, so that a run that fails can put it back.
bool FDS::finish_result(ResultFile& file, forcepsd::Report kind) {
    const std::string path = file.name();
    const bool written_before =
        std::find(files_written.begin(), files_written.end(), path) != files_written.end();
    struct stat info;
    const bool earlier = !written_before && file.is_open() && stat(path.c_str(), &info) == 0;
    const std::string kept = earlier ? keep_earlier_file(path) : "";
    std::string failure;
    if (file.finish(failure)) {
        files_written.push_back(path);
        if (earlier) earlier_files.push_back({path, kept});
        return true;
    }
    if (!kept.empty()) std::remove(kept.c_str());  // the earlier file is still in place
    ++files_failed;
    observer->text(kind, failure);
    return false;
}

void FDS::take_back_results() {
    for (auto name = files_written.rbegin(); name != files_written.rend(); ++name) {
        bool replaced = false;
        for (const EarlierFile& e : earlier_files) {
            if (e.path != *name) continue;
            replaced = true;
            if (!e.kept.empty()) std::rename(e.kept.c_str(), e.path.c_str());
        }
        if (!replaced) std::remove(name->c_str());
    }
    files_written.clear();
    earlier_files.clear();
}

void FDS::keep_results() {
    for (const EarlierFile& e : earlier_files) {
        if (!e.kept.empty()) std::remove(e.kept.c_str());
    }
    earlier_files.clear();
}
FDS::FDS()
    : a1(0), a2(0), damage_sum(0), fend(0), init_slope_flag(0), ir(0), slope_flag(0),
      num_points(0), last_fn(0), t_cur(0), t_first(0), x_cur(0), final_slope_flag(0),
      seg_slope(0), slope_limit(0), pi(0), line_buf(), m0(0), m1(0), m2(0), m4(0),
      b0(0), b1(0), b2(0), scale(0), force_rms(0), force_rms_record(0), rms(0),
      force_rms_best(0), duration(0), rate(0), dt(0), sr(0), best_freq(), best_amp(),
      amp(), ratio(0), record(0), nb(0), nq(0), iq(0), nfiles(0), progress_mode(0),
      iunit(0), ntrials(0), nlines(0), nbreak(0), itrial(0), qstr(), input_file(nullptr),
      input_filename(), damage_filename(), envelope_filename(), input_damage_names(),
      envelope_damage_names() {}

// An analysis object that ends without a verdict on its run (the dialogue
// keeps what an error left) keeps its result files.  A file a refused run
// left open is closed: a library caller (Python, a campaign's worker) makes
// many runs in one process.
FDS::~FDS() {
    if (input_file != nullptr && input_file != stdin) std::fclose(input_file);
    keep_results();
}
void FDS::set_input_filename(const char* name) {
    command_line_name = name;
    if (command_line_name.size() < static_cast<std::size_t>(kNameLength)) {
        std::snprintf(input_filename, sizeof input_filename, "%s", name);
    } else {
        input_filename[0] = '\0';  // too long to hold: files() reports it as not opened
    }
}

void FDS::initialize() {
    nfiles = 0;
    num_points = 0;
    nlines = 0;
    pi = 3.141592653589793;
    force_rms_record = kNoRecord;
    record = kNoRecord;
    best_trials.clear();
    best_trial_ratios.clear();
}
