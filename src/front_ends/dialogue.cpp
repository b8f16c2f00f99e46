// dialogue.cpp - the interactive front end's questions: units and input
// file, band and cases, search settings, each answered from standard input
// (or any stream, for tests) and asked again after a wrong answer.
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "analysis.h"
#include "fds.h"
#include "key_press.h"
#include "platform.h"
#include "scripted_options.h"

int mflag = 0;

namespace {

// Limits of the dialogue's answers.
const int kMaxCasesAsked = 3;          // Q cases and exponent cases
const int kMaxTrials = 100000;
const int kMinBreakpoints = 3;
const int kMaxBreakpointsUsed = 12;    // options, job files and Python take up to 40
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
bool handle_info_option(const char* arg) {
    if (std::strcmp(arg, "--version") == 0) {
        std::printf("forcepsd %s\n", kVersion);
        std::fflush(stdout);
        return true;
    }
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
        std::fputs(scripted_help_text().c_str(), stdout);
        std::fflush(stdout);
        return true;
    }
    return false;
}
// ---- Dialogue -------------------------------------------------------------------

void FDS::files() {
    std::string name;
    if (!ask_units_and_file_name(stdin, name)) end_of_input();
    if (mflag != 0) {
        name = command_line_name.empty() ? std::string(input_filename) : command_line_name;
    }

    while (!analysis::open_input_file(*this, name)) {
        std::printf("\n Failed to open file: %s \n", name.c_str());
        if (!ask_word(stdin, "\n Please enter the input filename: \n", name)) end_of_input();
    }
}

// Units, and the input file name unless the command line gave it (mflag).
bool FDS::ask_units_and_file_name(FILE* answers, std::string& name) {
    if (!ask_int_from(answers, "\n Select units:  1=English  2=metric \n", iunit)) return false;
    units = iunit == 1 ? forcepsd::Units::english : forcepsd::Units::metric;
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
    set_slope_limit(slope_limit);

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

// The time-step dialogue's answers: whether to go on with an assumed sample
// rate (1 = yes, any other whole number = no) and, when so, that rate in
// samples/s, asked again until it is finite and above 0.
bool ask_sample_rate_answers(FILE* answers, bool& go_on, double& sr) {
    int answer = 0;
    if (!ask_int_from(answers, "\n Enter new sample rate?  1=yes  2=no \n", answer)) return false;
    go_on = (answer == 1);
    if (!go_on) return true;
    const char* rate_prompt = "\n\n Assume constant sample rate. Enter sample rate (samples/sec) \n";
    if (!ask_real_from(answers, rate_prompt, sr)) return false;
    while (!(sr > 0.0 && std::isfinite(sr))) {
        std::printf("\n Error: the sample rate must be a finite number above 0. \n");
        if (!ask_real_from(answers, rate_prompt, sr)) return false;
    }
    return true;
}

