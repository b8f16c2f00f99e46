// run_control.cpp - the analysis object's life, the dialogue and the reports.
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "fds.h"
#include "platform.h"
#include "result_file.h"

int mflag = 0;

const char* const kVersion = "1.3";
const char* const kCredits = "force PSD synthesis by fatigue damage spectrum enveloping";

namespace {

// Limits of the dialogue's answers.
const int kMaxCasesAsked = 3;          // Q cases and exponent cases
const int kMaxTrials = 100000;
const int kMinBreakpoints = 3;
const int kMaxBreakpointsUsed = 12;
const double kDefaultSlopeLimit = 60.0;  // dB/octave, when slopes are not constrained
const double kLog10Of2 = 0.3010299956639812;
const double kSmallestQ = 0.5;         // Q = 1/(2 zeta): Q above 0.5 keeps zeta below 1

// ---- Reading answers ----------------------------------------------------------
//
// Every question is answered from a stream and returns false at its end; the
// dialogue's operations read standard input and end the run there.

// Numbers are answered one word at a time and converted with "%d" or "%lf";
// a word that the conversion does not take whole ("abc", "10Hz", "2.5" for a
// count) is not a number: say what was expected and drop the word.
void reject_word(const char* expected, const std::string& word) {
    std::printf("\n Error: %s was expected, not \"%s\". \n", expected, word.c_str());
}

// Asks until the answer passes `acceptable`; after each refused answer prints
// `refusal` (which names the allowed range) and the prompt again.
bool ask_real_until(FILE* answers, const std::string& prompt, bool (*acceptable)(double),
                    const char* refusal, double& value) {
    for (;;) {
        if (!ask_real_from(answers, prompt, value)) return false;
        if (acceptable(value)) return true;
        std::fputs(refusal, stdout);
    }
}

// Prints the prompt and reads one word (a file name) of any length.
bool ask_word(FILE* answers, const std::string& prompt, std::string& word) {
    std::fputs(prompt.c_str(), stdout);
    return read_answer_word(answers, word);
}

bool is_finite(double x) { return std::isfinite(x); }
bool is_above_zero(double x) { return std::isfinite(x) && x > 0.0; }
bool is_above_smallest_q(double x) { return std::isfinite(x) && x > kSmallestQ; }

// A number of Q or exponent cases: more than 3 becomes 3 without a message,
// fewer than 1 is asked again.
bool ask_case_count(FILE* answers, const std::string& prompt, const char* refusal, int& n) {
    for (;;) {
        if (!ask_int_from(answers, prompt, n)) return false;
        if (n > kMaxCasesAsked) n = kMaxCasesAsked;
        if (n >= 1) return true;
        std::fputs(refusal, stdout);
    }
}

std::string numbered_prompt(const char* format, int i) {
    char text[80];
    std::snprintf(text, sizeof text, format, static_cast<long>(i));
    return text;
}

// ---- Result files ------------------------------------------------------------

// Creates a result file for writing; says so and returns false when it cannot
// be created, so that the caller skips it and goes on with the others.
bool create_result_file(ResultFile& file, const char* name) {
    if (file.create(name)) return true;
    std::printf("\n Error: could not create the file %s \n", name);
    return false;
}

}  // namespace

void end_of_input() {
    std::printf("\n Error: the input ended while an answer was expected. \n");
    exit_now();
}

// One blank-separated word of any length, as "%s" reads it (leading blanks
// and line ends skipped); false at the end of input.
bool read_answer_word(FILE* answers, std::string& word) {
    int c;
    do {
        c = std::getc(answers);
    } while (c != EOF && std::isspace(c));
    if (c == EOF) return false;
    word.clear();
    while (c != EOF && !std::isspace(c)) {
        word.push_back(static_cast<char>(c));
        c = std::getc(answers);
    }
    if (c != EOF) std::ungetc(c, answers);
    return true;
}

// Prints the prompt and reads a whole number, asking the same question again
// after a word that is not one.
bool ask_int_from(FILE* answers, const std::string& prompt, int& value) {
    for (;;) {
        std::fputs(prompt.c_str(), stdout);
        std::string word;
        if (!read_answer_word(answers, word)) return false;
        int used = 0;
        if (std::sscanf(word.c_str(), "%d%n", &value, &used) == 1 &&
            static_cast<std::size_t>(used) == word.size()) {
            return true;
        }
        reject_word("a whole number", word);
    }
}

// Prints the prompt and reads a real number, asking the same question again
// after a word that is not one.
bool ask_real_from(FILE* answers, const std::string& prompt, double& value) {
    for (;;) {
        std::fputs(prompt.c_str(), stdout);
        std::string word;
        if (!read_answer_word(answers, word)) return false;
        int used = 0;
        if (std::sscanf(word.c_str(), "%lf%n", &value, &used) == 1 &&
            static_cast<std::size_t>(used) == word.size()) {
            return true;
        }
        reject_word("a number", word);
    }
}

int ask_int(const std::string& prompt) {
    int value = 0;
    if (!ask_int_from(stdin, prompt, value)) end_of_input();
    return value;
}

double ask_real(const std::string& prompt) {
    double value = 0.0;
    if (!ask_real_from(stdin, prompt, value)) end_of_input();
    return value;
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

bool handle_info_option(const char* arg) {
    if (std::strcmp(arg, "--version") == 0) {
        std::printf("forcepsd %s\n", kVersion);
        std::fflush(stdout);
        return true;
    }
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
        std::printf(
            "Usage: forcepsd [input-file]\n"
            "\n"
            "Derives a force PSD that envelops a force time history in terms of\n"
            "fatigue damage spectra, for every amplification factor Q and fatigue\n"
            "exponent b asked for.\n"
            "\n"
            "The input file is a text file of time (s) and force pairs; when it is\n"
            "not named on the command line, the program asks for it.  The program\n"
            "then asks its questions on the console; the answers may also come from\n"
            "a file on standard input:\n"
            "\n"
            "    forcepsd history.txt < answers.txt\n"
            "\n"
            "The input file may instead be a mission file: a first line beginning\n"
            "with \"# forcepsd mission\", then one line per event holding a repeat\n"
            "count and a history file name.  The input damage is then the sum over\n"
            "the events of repeats times each event's damage.\n"
            "\n"
            "Files written into the working directory:\n"
            "  input_damage_Q<q>_b<b>.txt          input damage per natural frequency\n"
            "  best_envelope_damage_Q<q>_b<b>.txt  damage of the optimum PSD\n"
            "  best.psd                            breakpoints of the optimum PSD\n"
            "  vrs.txt                             rms transmitted force per natural frequency\n"
            "  extreme_response_Q<q>.txt           largest transmitted force: the history's,\n"
            "                                      the test's expected, and their ratio\n"
            "\n"
            "Options:\n"
            "  -h, --help     this text\n"
            "  --version      the version\n"
            "  --threads N    threads of the input stage and the search (default:\n"
            "                 every processor this process may use)\n"
            "  --refine[=N]   after the trials, refine the search's result by CMA-ES\n"
            "                 within N evaluations (default 3000); pays on\n"
            "                 nonstationary histories, tones and several Q and b\n"
            "                 cases, where it often halves the over-prediction\n");
        std::fflush(stdout);
        return true;
    }
    return false;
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
}

// ---- Dialogue -------------------------------------------------------------------

// Opens `name` as the input file.  A name too long for input_filename, a name
// that does not open and a directory all count as "cannot be opened".
static bool open_input_file(FDS& fds, const std::string& name) {
    if (name.size() >= static_cast<std::size_t>(kNameLength)) return false;
    std::snprintf(fds.input_filename, sizeof fds.input_filename, "%s", name.c_str());
    FILE* file = std::fopen(fds.input_filename, "rb");
    if (file == nullptr) return false;
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(file);
        return false;
    }
    fds.input_file = file;
    return true;
}

void FDS::files() {
    std::string name;
    if (!ask_units_and_file_name(stdin, name)) end_of_input();
    if (mflag != 0) {
        name = command_line_name.empty() ? std::string(input_filename) : command_line_name;
    }

    while (!open_input_file(*this, name)) {
        std::printf("\n Failed to open file: %s \n", name.c_str());
        if (!ask_word(stdin, "\n Please enter the input filename: \n", name)) end_of_input();
    }
}

// Units, and the input file name unless the command line gave it (mflag).
bool FDS::ask_units_and_file_name(FILE* answers, std::string& name) {
    if (!ask_int_from(answers, "\n Select units:  1=English  2=metric \n", iunit)) return false;
    if (mflag != 0) return true;
    std::printf("\n\n The applied force file must contain two columns: \n");
    if (iunit == 1) {
        std::printf(" time(sec)  force(lbf)    \n");
    } else {
        std::printf(" time(sec)  force(N)    \n");
    }
    return ask_word(answers, "\n Input filename \n", name);
}

void FDS::select_parameters() {
    if (!ask_parameters(stdin)) end_of_input();
}

bool FDS::ask_parameters(FILE* answers) {
    progress_mode = 1;

    double start = 0.0;
    if (!ask_real_until(answers, "\n\n Enter starting frequency (Hz) \n", is_above_zero,
                        "\n Error: the starting frequency must be a finite number above 0 Hz. \n",
                        start)) {
        return false;
    }
    fn.push_back(start);
    if (!ask_real_until(answers, "\n\n Enter ending frequency (Hz) \n", is_finite,
                        "\n Error: the ending frequency must be a finite number (Hz). \n", fend)) {
        return false;
    }

    if (!ask_case_count(answers, "\n Enter the number of amplification factor Q cases (max=3):   \n",
                        "\n Error: the number of amplification factor Q cases must be 1 to 3. \n",
                        nq)) {
        return false;
    }
    for (int i = 1; i <= nq; ++i) {
        double q = 0.0;
        if (!ask_real_until(
                answers, numbered_prompt("\n Enter amplification factor %ld:  ", i),
                is_above_smallest_q,
                "\n Error: Q must be a finite number above 0.5 (a damping ratio below 1). \n", q)) {
            return false;
        }
        Q.push_back(q);
        // Q = 1 / (2 zeta)
        damp.push_back(1.0 / (2.0 * q));
    }

    if (!ask_case_count(answers, "\n Enter the number of fatigue exponent cases (max=3):  \n",
                        "\n Error: the number of fatigue exponent cases must be 1 to 3. \n", nb)) {
        return false;
    }
    for (int i = 1; i <= nb; ++i) {
        double b = 0.0;
        if (!ask_real_until(answers, numbered_prompt("\n Enter fatigue exponent: %ld \n", i),
                            is_above_zero,
                            "\n Error: the fatigue exponent must be a finite number above 0. \n",
                            b)) {
            return false;
        }
        bexp.push_back(b);
    }
    return true;
}

// Every candidate puts its breakpoints on distinct grid points, so the grid
// must hold at least as many points as the breakpoints asked for.
void FDS::fit_breakpoints_to_grid() {
    const int grid_points = static_cast<int>(fn.size());
    if (grid_points < kMinBreakpoints) {
        std::printf(
            "\n Error: the frequency range is too narrow for a PSD of 3 breakpoints:"
            " the grid has only %d natural frequencies. \n",
            grid_points);
        std::printf("\n Press any key to exit  ");
        wait_for_key_and_exit();
    }
    if (grid_points < nbreak) {
        std::printf("\n The grid has only %d natural frequencies: breakpoints set to %d. \n",
                    grid_points, grid_points);
        nbreak = grid_points;
    }
}

void FDS::read_input_parameters() {
    if (!ask_search_parameters(stdin)) end_of_input();
}

bool FDS::ask_search_parameters(FILE* answers) {
    for (;;) {
        if (!ask_int_from(answers, "\n\n Input number of trials ", ntrials)) return false;
        if (ntrials > kMaxTrials) {
            std::printf("\n The maximum number of trials is 100,000 \n");
            ntrials = kMaxTrials;
        }
        if (ntrials >= 1) break;
        std::printf("\n Error: the number of trials must be 1 to 100,000. \n");
    }

    if (!ask_int_from(answers, "\n\n Enter number of breakpoints for envelope (min=3 max=12): ",
                      nbreak)) {
        return false;
    }
    if (nbreak < kMinBreakpoints) nbreak = kMinBreakpoints;
    if (nbreak > kMaxBreakpointsUsed) nbreak = kMaxBreakpointsUsed;
    fit_breakpoints_to_grid();

    if (!ask_int_from(answers, "\n\n Constrain slopes?  1=yes 2=no ", slope_flag)) return false;
    if (slope_flag == 1) {
        if (!ask_real_until(answers, "\n Enter absolute slope limit (dB/octave): ", is_finite,
                            "\n Error: the slope limit must be a finite number (dB/octave). \n",
                            slope_limit)) {
            return false;
        }
    } else {
        slope_limit = kDefaultSlopeLimit;
    }
    // A PSD rising s dB/octave grows as f^N with N = s / (10 log10 2): from
    // here on slope_limit is the largest |N| of a power-law segment.
    slope_limit = std::fabs(slope_limit) / 10.0 / kLog10Of2;

    if (!ask_int_from(answers, "\n\n Further constrain initial slope to be positive ?  1=yes 2=no ",
                      init_slope_flag)) {
        return false;
    }
    if (!ask_int_from(answers, "\n\n Further constrain final slope to be negative ?  1=yes 2=no ",
                      final_slope_flag)) {
        return false;
    }

    return ask_real_until(answers, "\n Enter the PSD duration (sec) ", is_above_zero,
                          "\n Error: the PSD duration must be a finite number above 0 sec. \n",
                          duration);
}

// ---- Reports ----------------------------------------------------------------------

// Breakpoint table of the current candidate.  The slope of the segment from
// breakpoint k to k+1 is the power-law exponent N = ln(a[k+1]/a[k]) / ln(f[k+1]/f[k]),
// and N * 10 log10(2) in dB/octave.
void FDS::PRINTPSD() {
    std::printf("\n        Freq      PSD         Slope      Slope \n"
                "        (Hz)      (G^2/Hz)     (N)       (dB/octave) \n");
    for (int k = 0; k < nbreak; ++k) {
        if (k < nbreak - 1) {
            double n = std::log(amp[k + 1] / amp[k]) / std::log(sam_freq[k + 1] / sam_freq[k]);
            std::printf("%12.2f %12.5f %12.4f %12.4f\n", sam_freq[k], amp[k], n,
                        n * 10.0 * kLog10Of2);
        } else {
            std::printf("%12.2f %12.5f\n", sam_freq[k], amp[k]);
        }
    }
}

void FDS::writebest() {
    std::snprintf(damage_filename, sizeof damage_filename, "%s", "best.psd");
    ResultFile best;
    best_psd_failed = true;
    if (create_result_file(best, damage_filename)) {
        for (int k = 0; k < nbreak; ++k) {
            best.print("%12.5e \t %12.5e\n", best_freq[k], best_amp[k]);
        }
        best_psd_failed = !best.finish();
    }

    int n = 0;
    const int grid_points = static_cast<int>(fn.size());
    for (int i = 0; i < static_cast<int>(damp.size()); ++i) {
        for (int j = 0; j < static_cast<int>(bexp.size()); ++j) {
            ResultFile envelope;
            bool written = false;
            if (create_result_file(envelope, envelope_damage_names[n])) {
                for (int k = 0; k < grid_points; ++k) {
                    envelope.print("%12.5e \t %12.5e\n", fn[k], sam_damage[cell(i, j, k)]);
                }
                written = envelope.finish();
            }
            if (n < kMaxNames) envelope_damage_failed[n] = !written;
            ++n;
        }
    }
}

void FDS::output_files() {
    if (progress_mode == 1) std::printf("\n");
    std::printf("\n\n FDS Output files - fn(Hz) Damage Index \n\n");
    for (int n = 0; n < nfiles; ++n) {
        if (!input_damage_failed[n]) std::printf(" %s \n", input_damage_names[n]);
    }
    std::printf("\n");
    for (int n = 0; n < nfiles; ++n) {
        if (!envelope_damage_failed[n]) std::printf(" %s \n", envelope_damage_names[n]);
    }
}

// vrs.txt: one line per entry of resp_psd (one per grid point after
// fds_sample), the natural frequency and the rms transmitted force of the
// damping case evaluated last.
void FDS::write_vrs() {
    ResultFile file;
    if (!create_result_file(file, "vrs.txt")) return;
    std::size_t lines = resp_psd.size();
    if (fn.size() < lines) lines = fn.size();
    if (rms_fn.size() < lines) lines = rms_fn.size();
    for (std::size_t k = 0; k < lines; ++k) {
        file.print(" %12.5g \t %12.5g \n", fn[k], rms_fn[k]);
    }
    file.finish();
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
    std::printf("\n\n Phase %d, Trial %ld, PSD Coordinates \n", phase2 ? 2 : 1,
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

bool FDS::commit_trial(int trial, const Candidate& candidate, const TrialOutcome& outcome) {
    itrial = trial;
    if (outcome.refused_cycles > 0.0) refuse_population(outcome.refused_cycles, duration);
    nbreak = candidate.nbreak;
    sam_freq.assign(candidate.freq, candidate.freq + candidate.nbreak);
    for (int k = 0; k < nbreak; ++k) amp[k] = outcome.amp[k];
    scale = outcome.psd_factor;
    PRINTPSD();
    ratio = outcome.ratio;
    force_rms = outcome.force_rms;
    if (ratio < record) {
        low_core();
        record = ratio;
        return true;
    }
    return false;
}
