// run_control.cpp - the analysis object's life, its reports, its result
// files and the steps of one trial.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "fds.h"
#include "platform.h"
#include "result_file.h"

const char* const kVersion = "1.3";
const char* const kCredits = "force PSD synthesis by fatigue damage spectrum enveloping";

namespace {

const int kMinBreakpoints = 3;
const double kLog10Of2 = 0.3010299956639812;
// Trials kept for the refinement to start from (FDS::best_trials).
const int kBestTrialsKept = 8;
// Two trials lie in the same place when every interior breakpoint of one is
// within this distance of the other's, in ln Hz (about 10 %): the search's
// perturbations of its record holder are kept only once.
const double kSamePlaceLogDistance = 0.1;

bool same_place(const Candidate& a, const Candidate& b) {
    if (a.nbreak != b.nbreak) return false;
    for (int i = 1; i < a.nbreak - 1; ++i) {
        if (!(std::fabs(std::log(a.freq[i] / b.freq[i])) < kSamePlaceLogDistance)) return false;
    }
    return true;
}

// Shows nothing, never asks to stop, never assumes a sample rate.
class SilentObserver : public forcepsd::Observer {
public:
    bool wants(forcepsd::Report) const override { return false; }
};

}  // namespace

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
bool FDS::finish_result(ResultFile& file, forcepsd::Report kind) {
    std::string failure;
    if (file.finish(failure)) {
        files_written.push_back(file.name());
        return true;
    }
    ++files_failed;
    observer->text(kind, failure);
    return false;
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

FDS::~FDS() = default;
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
// Every candidate puts its breakpoints on distinct grid points, so the grid
// must hold at least as many points as the breakpoints asked for.
void FDS::fit_breakpoints_to_grid() {
    const int grid_points = static_cast<int>(fn.size());
    if (grid_points < kMinBreakpoints) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the frequency range is too narrow for a PSD of 3 breakpoints:"
                      " the grid has only %d natural frequencies",
                      grid_points);
        fail(forcepsd::ErrorKind::settings, text,
             std::string("\n Error: ") + text + ". \n" + "\n Press any key to exit  ");
    }
    if (grid_points < nbreak) {
        say(forcepsd::Report::history, "\n The grid has only %d natural frequencies: breakpoints set to %d. \n",
                    grid_points, grid_points);
        nbreak = grid_points;
    }
}
// ---- Reports ----------------------------------------------------------------------

// Breakpoint table of the current candidate.  The slope of the segment from
// breakpoint k to k+1 is the power-law exponent N = ln(a[k+1]/a[k]) / ln(f[k+1]/f[k]),
// and N * 10 log10(2) in dB/octave.
void FDS::PRINTPSD() {
    if (!observer->wants(forcepsd::Report::dialogue)) return;
    say(forcepsd::Report::dialogue, "\n        Freq      PSD         Slope      Slope \n"
                "        (Hz)      (G^2/Hz)     (N)       (dB/octave) \n");
    for (int k = 0; k < nbreak; ++k) {
        if (k < nbreak - 1) {
            double n = std::log(amp[k + 1] / amp[k]) / std::log(sam_freq[k + 1] / sam_freq[k]);
            say(forcepsd::Report::dialogue, "%12.2f %12.5f %12.4f %12.4f\n", sam_freq[k], amp[k], n,
                        n * 10.0 * kLog10Of2);
        } else {
            say(forcepsd::Report::dialogue, "%12.2f %12.5f\n", sam_freq[k], amp[k]);
        }
    }
}

void FDS::writebest() {
    std::snprintf(damage_filename, sizeof damage_filename, "%s", "best.psd");
    ResultFile best;
    best_psd_failed = true;
    if (create_result(best, damage_filename)) {
        for (int k = 0; k < nbreak; ++k) {
            best.print("%12.5e \t %12.5e\n", best_freq[k], best_amp[k]);
        }
        best_psd_failed = !finish_result(best);
    }

    int n = 0;
    const int grid_points = static_cast<int>(fn.size());
    for (int i = 0; i < static_cast<int>(damp.size()); ++i) {
        for (int j = 0; j < static_cast<int>(bexp.size()); ++j) {
            ResultFile envelope;
            bool written = false;
            if (create_result(envelope, envelope_damage_names[n])) {
                for (int k = 0; k < grid_points; ++k) {
                    envelope.print("%12.5e \t %12.5e\n", fn[k], sam_damage[cell(i, j, k)]);
                }
                written = finish_result(envelope);
            }
            if (n < kMaxNames) envelope_damage_failed[n] = !written;
            ++n;
        }
    }
}

void FDS::output_files() {
    if (progress_mode == 1) say(forcepsd::Report::final_report, "\n");
    say(forcepsd::Report::final_report, "\n\n FDS Output files - fn(Hz) Damage Index \n\n");
    for (int n = 0; n < nfiles; ++n) {
        if (!input_damage_failed[n]) say(forcepsd::Report::final_report, " %s \n", input_damage_names[n]);
    }
    say(forcepsd::Report::final_report, "\n");
    for (int n = 0; n < nfiles; ++n) {
        if (!envelope_damage_failed[n]) say(forcepsd::Report::final_report, " %s \n", envelope_damage_names[n]);
    }
}

// vrs.txt: one line per entry of resp_psd (one per grid point after
// fds_sample), the natural frequency and the rms transmitted force of the
// damping case evaluated last.
void FDS::write_vrs() {
    ResultFile file;
    if (!create_result(file, "vrs.txt")) return;
    std::size_t lines = resp_psd.size();
    if (fn.size() < lines) lines = fn.size();
    if (rms_fn.size() < lines) lines = rms_fn.size();
    for (std::size_t k = 0; k < lines; ++k) {
        file.print(" %12.5g \t %12.5g \n", fn[k], rms_fn[k]);
    }
    finish_result(file);
}

// One trial of the search.  The phase draw is taken in every trial, also in
// the first 20, before the generator draws its own numbers: phase 1 in the
// first 20 trials, while no record holder exists, and otherwise when the
// draw exceeds one half; phase 2 perturbs the record holder.  The candidate is
// put on the grid, its Dirlik damage computed, scaled to envelop the input
// and ranked; a ratio strictly below the record (never one that is not a
// number) makes it the record holder.
void FDS::run_trial() {
    Candidate candidate;
    const bool phase2 = draw_trial(itrial, candidate);
    print_trial_heading(itrial, phase2);
    TrialOutcome outcome;
    evaluate_candidate(candidate, outcome);
    commit_trial(itrial, candidate, outcome);
}

bool FDS::draw_trial(int trial, Candidate& candidate) {
    const double u = crt_rand() / 32767.0;
    const bool have_record_holder = record < kNoRecord;
    const bool phase2 = !(u > 0.5 || trial < 20 || !have_record_holder);
    if (phase2) {
        draw_phase2_candidate();
    } else {
        draw_phase1_candidate();
    }
    candidate.nbreak = nbreak;
    for (int k = 0; k < nbreak; ++k) {
        candidate.freq[k] = sam_freq[k];
        candidate.amp[k] = amp[k];
    }
    return phase2;
}

void FDS::print_trial_heading(int trial, bool phase2) {
    say(forcepsd::Report::dialogue, "\n\n Phase %d, Trial %ld, PSD Coordinates \n", phase2 ? 2 : 1,
                static_cast<long>(trial));
}

// Serial evaluation through the operations, which leave their working values
// (sam_psd, sam_damage, rms_fn, ...) behind as a trial always did.
void FDS::evaluate_candidate(const Candidate& candidate, TrialOutcome& outcome) {
    nbreak = candidate.nbreak;
    sam_freq.assign(candidate.freq, candidate.freq + candidate.nbreak);
    for (int k = 0; k < nbreak; ++k) amp[k] = candidate.amp[k];
    interp_sam();
    fds_sample();
    outcome_of_damage(*this, candidate, sam_damage.data(), outcome);
}

// Keeps `scaled` among best_trials when its ratio is lower than that of
// every kept trial in the same place (those then go) and than the last of a
// full list.  Called in trial order, so the list is the same for any thread
// count.
void FDS::keep_best_trial(const Candidate& scaled, double trial_ratio) {
    if (!(trial_ratio < kNoRecord)) return;  // not a number, or not scaled
    const int kept = static_cast<int>(best_trials.size());
    if (kept == kBestTrialsKept && !(trial_ratio < best_trial_ratios.back())) return;
    for (int j = 0; j < kept; ++j) {
        if (same_place(scaled, best_trials[j]) && !(trial_ratio < best_trial_ratios[j])) return;
    }
    std::vector<Candidate> trials;
    std::vector<double> ratios;
    bool placed = false;
    for (int j = 0; j < kept; ++j) {
        if (!placed && trial_ratio < best_trial_ratios[j]) {
            trials.push_back(scaled);
            ratios.push_back(trial_ratio);
            placed = true;
        }
        if (same_place(scaled, best_trials[j])) continue;  // higher ratio, same place
        trials.push_back(best_trials[j]);
        ratios.push_back(best_trial_ratios[j]);
    }
    if (!placed) {
        trials.push_back(scaled);
        ratios.push_back(trial_ratio);
    }
    if (static_cast<int>(trials.size()) > kBestTrialsKept) {
        trials.resize(kBestTrialsKept);
        ratios.resize(kBestTrialsKept);
    }
    best_trials.swap(trials);
    best_trial_ratios.swap(ratios);
}

bool FDS::commit_trial(int trial, const Candidate& candidate, const TrialOutcome& outcome) {
    itrial = trial;
    if (trial == 0) {  // a new search: trials kept from an earlier one on this object go
        best_trials.clear();
        best_trial_ratios.clear();
    }
    if (outcome.refused_cycles > 0.0) refuse_population(outcome.refused_cycles, duration);
    ++trials_done;
    nbreak = candidate.nbreak;
    sam_freq.assign(candidate.freq, candidate.freq + candidate.nbreak);
    for (int k = 0; k < nbreak; ++k) amp[k] = outcome.amp[k];
    scale = outcome.psd_factor;
    PRINTPSD();
    ratio = outcome.ratio;
    force_rms = outcome.force_rms;
    Candidate scaled = candidate;
    for (int k = 0; k < nbreak; ++k) scaled.amp[k] = outcome.amp[k];
    keep_best_trial(scaled, ratio);
    if (ratio < record) {
        low_core();
        record = ratio;
        return true;
    }
    return false;
}
