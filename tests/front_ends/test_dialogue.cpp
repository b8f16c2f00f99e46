// The question-and-answer dialogue: prompts in order, conversions, clamps,
// refused answers, end of input, the input-file loop and the info options.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "e2e.h"
#include "run_error.h"
#include "fds.h"

namespace {

// ---- The system's questions ----------------------------------------------------
const std::string kUnits = "\n Select units:  1=English  2=metric \n";
// The tests match these texts byte for byte, so trailing spaces and blank lines count. One of the
// two column texts follows this one, chosen by the units answer.
const std::string kExplain = "\n\n The applied force file must contain two columns: \n";
const std::string kColumnsLbf = " time(sec)  force(lbf)    \n";
const std::string kColumnsN = " time(sec)  force(N)    \n";
const std::string kInputFilename = "\n Input filename \n";
const std::string kPleaseEnter = "\n Please enter the input filename: \n";
const std::string kStart = "\n\n Enter starting frequency (Hz) \n";
const std::string kEnd = "\n\n Enter ending frequency (Hz) \n";
const std::string kQCases = "\n Enter the number of amplification factor Q cases (max=3):   \n";
const std::string kBCases = "\n Enter the number of fatigue exponent cases (max=3):  \n";
// From here on some prompts end without a line break. The break seen after them in the captured
// output comes from the start of the next prompt or message.
const std::string kTrials = "\n\n Input number of trials ";
const std::string kBreakpoints = "\n\n Enter number of breakpoints for envelope (min=3 max=12): ";
const std::string kSlopes = "\n\n Constrain slopes?  1=yes 2=no ";
const std::string kLimit = "\n Enter absolute slope limit (dB/octave): ";
const std::string kInitial = "\n\n Further constrain initial slope to be positive ?  1=yes 2=no ";
const std::string kFinal = "\n\n Further constrain final slope to be negative ?  1=yes 2=no ";
const std::string kDuration = "\n Enter the PSD duration (sec) ";

// The number counts from 1, so the first prompt goes with Q[0]. This prompt ends on its own line,
// while the fatigue exponent prompt ends with a line break.
std::string q_prompt(int i) { return "\n Enter amplification factor " + std::to_string(i) + ":  "; }
std::string b_prompt(int i) { return "\n Enter fatigue exponent: " + std::to_string(i) + " \n"; }
// The same text is expected for a name that does not exist and for one that is too long, with the
// name repeated in full.
std::string failed(const std::string& name) { return "\n Failed to open file: " + name + " \n"; }

// ---- Messages for refused answers ----------------------------------------------
const std::string kEndOfInput = "\n Error: the input ended while an answer was expected. \n";
// The word is repeated as typed. A number with something attached, such as 10Hz, is refused as a
// whole rather than read as 10.
std::string not_a_number(const std::string& w) {
    return "\n Error: a number was expected, not \"" + w + "\". \n";
}
// Used for the counts. A decimal such as 2.5 is refused here just like a word, not rounded or cut
// to 2.
std::string not_a_whole_number(const std::string& w) {
    return "\n Error: a whole number was expected, not \"" + w + "\". \n";
}
const std::string kBadStart = "\n Error: the starting frequency must be a finite number above 0 Hz. \n";
const std::string kBadEnd = "\n Error: the ending frequency must be a finite number (Hz). \n";
// Expected only for a count below 1. A count above 3 is cut to 3 without this message, as the
// answer 5 in the clamp test shows.
const std::string kBadQCases = "\n Error: the number of amplification factor Q cases must be 1 to 3. \n";
const std::string kBadBCases = "\n Error: the number of fatigue exponent cases must be 1 to 3. \n";
const std::string kBadQ = "\n Error: Q must be a finite number above 0.5 (a damping ratio below 1). \n";
const std::string kBadB = "\n Error: the fatigue exponent must be a finite number above 0. \n";
// Expected for 0 and negative counts. A count above 100,000 gets a different message and is
// lowered to the maximum instead of being asked again.
const std::string kBadTrials = "\n Error: the number of trials must be 1 to 100,000. \n";
const std::string kBadLimit = "\n Error: the slope limit must be a finite number (dB/octave). \n";
const std::string kBadDuration = "\n Error: the PSD duration must be a finite number above 0 sec. \n";

const double kLog10Of2 = 0.3010299956639812;

// A 0.4 s force history at 1000 samples/s (constant step) behind a header line.
std::string history() {
    // The header line makes each run that reads this history also go through the skipping of a
    // line that is not data.
    std::string text = "Time (sec), Force (N)\n";
    const double pi = 3.141592653589793;
    for (int i = 0; i < 400; ++i) {
        double t = i * 0.001;
        // Three sines at 50, 120 and 7 Hz. The amplitudes add up to 17 at most, so a formatted
        // line stays far below the 64 characters of the buffer.
        double f = 10.0 * std::sin(2 * pi * 50 * t) + 5.0 * std::sin(2 * pi * 120 * t + 1.0) +
                   2.0 * std::sin(2 * pi * 7 * t);
        char line[64];
        std::snprintf(line, sizeof line, "%.6f, %.5f\n", t, f);
        text += line;
    }
    return text;
}

// Gives the program a history named hist.txt to open. The answers become its standard input, and
// when they run out the program sees end of input.
e2e::RunResult run(const std::vector<std::string>& args, const std::string& answers) {
    return e2e::run_forcepsd(args, answers, {{"hist.txt", history()}});
}

// The output from the first question on (the banner and argument lines cut off).
std::string dialogue(const e2e::RunResult& r) {
    std::size_t at = r.out.find(kUnits);
    // Without a units question the whole output is returned behind a marker, so the comparison in
    // the test fails and shows what the program printed instead.
    return at == std::string::npos ? std::string("<no units question in>\n") + r.out
                                   : r.out.substr(at);
}

// ---- In-process console: answers on standard input, output to a file -----------
class Console {
public:
    // Creates both files up front but redirects nothing. The answers are on disk before attach()
    // opens them, and the object owns the files until its destructor removes them.
    explicit Console(const std::string& answers) {
        // mkstemp writes the unique name over the X characters, so the pattern must be a writable
        // array and is copied to the member only after the call.
        char in_pattern[] = "/tmp/forcepsd_dialogue_in_XXXXXX";
        char out_pattern[] = "/tmp/forcepsd_dialogue_out_XXXXXX";
        int in_fd = mkstemp(in_pattern);
        int out_fd = mkstemp(out_pattern);
        in_path_ = in_pattern;
        out_path_ = out_pattern;
        e2e::write_file(in_path_, answers);
        close(in_fd);
        close(out_fd);
    }
    ~Console() {
        unlink(in_path_.c_str());
        unlink(out_path_.c_str());
    }

    // Runs body with the answers on stdin and stdout captured.  Safe to use in
    // a death test: the output stays in the file for the parent to read.
    void attach() {
        // Reopening stdin drops input buffered from an earlier console and clears its end-of-file
        // state. detach() does not put the old stdin back, so a later test must attach its own
        // answers.
        FILE* in = std::freopen(in_path_.c_str(), "r", stdin);
        (void)in;
        // Text still in the buffer belongs to the real standard output. Without this flush it
        // would end up in the captured file.
        std::fflush(stdout);
        // Keeps a second descriptor for the real standard output, because dup2 below closes
        // descriptor 1 before it reuses the number. detach() needs this copy to undo the
        // redirection.
        saved_stdout_ = dup(1);
        // Truncating means each attach starts with an empty capture, so output() returns only the
        // text written since the last attach.
        int fd = open(out_path_.c_str(), O_WRONLY | O_TRUNC);
        dup2(fd, 1);
        close(fd);
    }
    void detach() {
        // The flush has to come before dup2. Otherwise text still buffered by stdio would go to
        // the real output and be missing from the file.
        std::fflush(stdout);
        dup2(saved_stdout_, 1);
        close(saved_stdout_);
    }
    std::string output() const { return e2e::read_file(out_path_); }

    // The body must return normally. An exception leaving it would skip detach() and leave
    // standard output pointing at the file, so a test that expects an error catches it inside the
    // body.
    std::string run(const std::function<void()>& body) {
        attach();
        body();
        detach();
        return output();
    }

private:
    std::string in_path_;
    std::string out_path_;
    int saved_stdout_ = -1;
};

// A grid of n points at 24 per octave from 10 Hz, as frequency() leaves it.
void set_grid(FDS& fds, int n) {
    fds.fn.clear();
    for (int k = 0; k < n; ++k) fds.fn.push_back(10.0 * std::pow(2.0, k / 24.0));
    fds.last_fn = n - 1;
}

// Turns a slope in dB/octave into the exponent n of a power law f^n. One octave changes f^n by 10
// log10(2^n) = 3.0103 n dB, so 6 dB/octave gives about 1.993 and 60 gives about 19.93.
double exponent_of(double db_per_octave) { return db_per_octave / (10.0 * kLog10Of2); }

}  // namespace

// ---- End to end ---------------------------------------------------------------------

TEST(DialogueRun, AsksEveryQuestionInOrderAndEndsWithStatusOne) {
    // In order: metric, the file, 10 to 200 Hz, two Q values (10 and 25), two exponents (4 and
    // 6.4), 1 trial, 4 breakpoints, no slope limit, neither end slope constrained, and a PSD
    // duration of 2 s.
    e2e::RunResult r = run({}, "2\nhist.txt\n10\n200\n2\n10\n25\n2\n4\n6.4\n1\n4\n2\n2\n2\n2.0\n");
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("argc ="), std::string::npos);

    std::string first_part = kUnits + kExplain + kColumnsN + kInputFilename + kStart + kEnd +
                             kQCases + q_prompt(1) + q_prompt(2) + kBCases + b_prompt(1) +
                             b_prompt(2);
    std::string d = dialogue(r);
    // The opening questions must follow one another with nothing in between, so they are compared
    // as one block.
    EXPECT_EQ(d.substr(0, first_part.size()), first_part);

    // The search settings come after the history has been read and the grid built.
    std::size_t at = first_part.size();
    for (const std::string& prompt : {kTrials, kBreakpoints, kSlopes, kInitial, kFinal, kDuration}) {
        // Each search starts where the previous prompt ended, so a prompt that appears too early
        // is not found. Other output may stand between the prompts.
        std::size_t next = d.find(prompt, at);
        ASSERT_NE(next, std::string::npos) << "missing or out of order:" << prompt << "\n" << d;
        at = next + prompt.size();
    }
    // The limit is asked for only after a 1 to the slope question, and the answer here was 2.
    EXPECT_EQ(d.find(kLimit), std::string::npos);
    EXPECT_EQ(d.find("Error"), std::string::npos) << d;
}

TEST(DialogueRun, UnitsAnswerChoosesTheColumnTextAndEndOfInputStopsTheRun) {
    struct Case {
        std::string answers;
        std::string expected;
    };
    // Answers are separated by spaces here and by line breaks elsewhere, and both work. A 7 gives
    // the metric text, as any whole number other than 1 is not refused. A word is refused and the
    // question asked again, after which the 2 counts.
    const Case cases[] = {
        {"1 hist.txt", kUnits + kExplain + kColumnsLbf},
        {"2 hist.txt", kUnits + kExplain + kColumnsN},
        {"7 hist.txt", kUnits + kExplain + kColumnsN},
        {"metric 2 hist.txt", kUnits + not_a_whole_number("metric") + kUnits + kExplain + kColumnsN},
    };
    for (const Case& c : cases) {
        e2e::RunResult r = run({}, c.answers);
        EXPECT_EQ(r.status, 1) << c.answers;
        // Every case runs out of answers after the file name. The history opens, so the run always
        // stops at the starting frequency question.
        EXPECT_EQ(dialogue(r), c.expected + kInputFilename + kStart + kEndOfInput) << c.answers;
    }
}

TEST(DialogueRun, EndOfInputAtTheFirstQuestionAndInTheFileLoop) {
    e2e::RunResult at_units = run({}, "");
    EXPECT_EQ(at_units.status, 1);
    EXPECT_EQ(dialogue(at_units), kUnits + kEndOfInput);

    // The answers end after a name that does not open, so the input runs out inside the loop that
    // asks for another name.
    e2e::RunResult in_loop = run({}, "2 a.txt");
    EXPECT_EQ(in_loop.status, 1);
    EXPECT_EQ(dialogue(in_loop), kUnits + kExplain + kColumnsN + kInputFilename + failed("a.txt") +
                                     kPleaseEnter + kEndOfInput);
}

TEST(DialogueRun, FileOnTheCommandLineSkipsTheExplanationAndTheNameQuestion) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"hist.txt"}, std::vector<std::string>{"hist.txt", "extra"}}) {
        // The two answers are the units and the starting frequency. The file question is skipped,
        // so 10 must be taken as the frequency and the input ends at the next question.
        e2e::RunResult r = run(args, "1 10");
        EXPECT_EQ(r.status, 1);
        // argc also counts the program name, so one argument gives 2 and two give 3. The second
        // argument is counted but does not change the dialogue.
        std::string argc_line = "\n\n  argc = " + std::to_string(args.size() + 1) + " ";
        EXPECT_NE(r.out.find(argc_line), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\n argv[1] hist.txt "), std::string::npos);
        EXPECT_EQ(dialogue(r), kUnits + kStart + kEnd + kEndOfInput);
    }
}

TEST(DialogueRun, MissingFileIsAskedForAgainUntilOneOpens) {
    // Three failures in a row show that the loop has no limit of one or two attempts. The fourth
    // name opens and the dialogue moves on.
    e2e::RunResult typed = run({}, "2 a.txt b.txt c.txt hist.txt");
    EXPECT_EQ(dialogue(typed), kUnits + kExplain + kColumnsN + kInputFilename + failed("a.txt") +
                                   kPleaseEnter + failed("b.txt") + kPleaseEnter +
                                   failed("c.txt") + kPleaseEnter + kStart + kEndOfInput);

    e2e::RunResult named = run({"none.txt"}, "2 hist.txt");
    // A bad name from the command line leads into the same loop, without the explanation or the
    // first file name question.
    EXPECT_EQ(dialogue(named), kUnits + failed("none.txt") + kPleaseEnter + kStart + kEndOfInput);
}

// A name longer than the 259 characters the buffer holds is refused whole:
// here its first 259 characters name the history itself, so a truncated copy
// would quietly open the wrong name.
TEST(DialogueRun, OverLongFileNameIsRefusedNotTruncated) {
    std::string fits;
    // 125 times "./" is 250 characters, and "/hist.txt" adds 9, which makes exactly 259. The path
    // still leads to hist.txt in the working directory, since "./" and doubled slashes change
    // nothing.
    for (int i = 0; i < 125; ++i) fits += "./";
    fits += "/hist.txt";
    ASSERT_EQ(fits.size(), 259u);
    const std::string too_long = fits + "_and_more";

    // The long name must fail, and the 259-character name right after it must open. This checks
    // both sides of the limit in one run.
    e2e::RunResult typed = run({}, "2 " + too_long + " " + fits);
    EXPECT_EQ(dialogue(typed), kUnits + kExplain + kColumnsN + kInputFilename + failed(too_long) +
                                   kPleaseEnter + kStart + kEndOfInput);

    e2e::RunResult named = run({too_long}, "2 " + fits);
    EXPECT_EQ(dialogue(named), kUnits + failed(too_long) + kPleaseEnter + kStart + kEndOfInput);
}

// One usage, the same whichever way in reads the command line: --help or
// -h alone, after an option of the dialogue (--threads), after a setting of
// a scripted run (--fmin).  It speaks of every input format and lists
// summary.json among the files.
TEST(InfoOptions, HelpAndVersionPrintAndEndWithStatusZero) {
    const e2e::RunResult help = run({"--help"}, "");
    EXPECT_EQ(help.status, 0);
    // Searching backwards from position 0 can only match at the very start, so this requires the
    // usage line to be the first output, with no banner before it.
    EXPECT_EQ(help.out.rfind("Usage: forcepsd [OPTIONS] [HISTORY]\n", 0), 0u) << help.out;
    std::size_t usages = 0;
    for (std::size_t at = help.out.find("Usage:"); at != std::string::npos; at = help.out.find("Usage:", at + 1)) {
        ++usages;
    }
    EXPECT_EQ(usages, 1u) << help.out;
    for (const char* part : {"forcepsd history.txt < answers.txt", "MATLAB", "universal file", "sound file",
                             "# forcepsd mission", "  best.psd ", "  vrs.txt ", "  summary.json ", "--fmin HZ",
                             "--channel NAME", "130"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(help.out.find("time (s) and force pairs"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find(kUnits), std::string::npos);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"-h"}, {"--threads", "2", "--help"}, {"--fmin", "3", "--help"}}) {
        const e2e::RunResult r = run(args, "");
        EXPECT_EQ(r.status, 0) << args.front();
        // Comparing with the full text from --help alone means that nothing printed for the other
        // options may come before or after it.
        EXPECT_EQ(r.out, help.out) << args.front();
    }
    e2e::RunResult version = run({"--version"}, "");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "forcepsd 1.3\n");
}

// ---- In process: frequency range, Q cases, exponents ------------------------------

TEST(SelectParameters, ConvertsQToDampingAndClampsCaseCountsToThree) {
    FDS fds;
    // Both case counts are 5 and must be cut to 3. Without the cut, a fourth Q would be asked for
    // and the remaining answers would shift by one question.
    Console console("10 200 5 10 50 2.5 5 3 4 5");
    std::string out = console.run([&] { fds.select_parameters(); });

    // The exact match also shows that the counts are cut silently, with no message between the
    // prompts.
    EXPECT_EQ(out, kStart + kEnd + kQCases + q_prompt(1) + q_prompt(2) + q_prompt(3) + kBCases +
                       b_prompt(1) + b_prompt(2) + b_prompt(3));
    EXPECT_EQ(fds.progress_mode, 1);
    // At this stage the grid holds just the starting frequency, and the ending frequency is kept
    // apart in fend. The other grid points are not built by this call.
    EXPECT_EQ(fds.fn, std::vector<double>({10.0}));
    EXPECT_EQ(fds.fend, 200.0);
    EXPECT_EQ(fds.nq, 3);
    EXPECT_EQ(fds.Q, std::vector<double>({10.0, 50.0, 2.5}));
    ASSERT_EQ(fds.damp.size(), 3u);
    // Damping is 1 / (2 Q): 10 gives 0.05, 50 gives 0.01 and 2.5 gives 0.2.
    EXPECT_DOUBLE_EQ(fds.damp[0], 0.05);
    EXPECT_DOUBLE_EQ(fds.damp[1], 0.01);
    EXPECT_DOUBLE_EQ(fds.damp[2], 0.2);
    EXPECT_EQ(fds.nb, 3);
    EXPECT_EQ(fds.bexp, std::vector<double>({3.0, 4.0, 5.0}));
}

TEST(SelectParameters, RefusedAnswersAreExplainedAndAskedAgain) {
    FDS fds;
    // The wider gaps separate the questions. The accepted answers are 10, 200, 2 cases, Q 10 and
    // 25, 2 cases, and exponents 4 and 6.4. All the others are refused. Q = 0.5 is the boundary
    // itself: it gives a damping ratio of exactly 1, which is not below 1.
    Console console("abc 10Hz 0 -3 nan 10  inf 200  0 zz 2.5 2  0.5 0.2 10 25  0 2  0 -1 4 6.4");
    std::string out = console.run([&] { fds.select_parameters(); });

    // nan reads as a number and so gets the range message, while abc and 10Hz get the message for
    // a word that is not a number.
    EXPECT_EQ(out, kStart + not_a_number("abc") + kStart + not_a_number("10Hz") + kStart +
                       kBadStart + kStart + kBadStart + kStart + kBadStart + kStart +  //
                       kEnd + kBadEnd + kEnd +                             //
                       kQCases + kBadQCases + kQCases + not_a_whole_number("zz") + kQCases +
                       not_a_whole_number("2.5") + kQCases +               //
                       q_prompt(1) + kBadQ + q_prompt(1) + kBadQ + q_prompt(1) + q_prompt(2) +
                       kBCases + kBadBCases + kBCases +                    //
                       b_prompt(1) + kBadB + b_prompt(1) + kBadB + b_prompt(1) + b_prompt(2));
    EXPECT_EQ(fds.fn, std::vector<double>({10.0}));
    EXPECT_EQ(fds.fend, 200.0);
    EXPECT_EQ(fds.Q, std::vector<double>({10.0, 25.0}));
    EXPECT_EQ(fds.bexp, std::vector<double>({4.0, 6.4}));
}

// ---- In process: search settings ----------------------------------------------------

TEST(ReadInputParameters, AsksInOrderAndConvertsTheSlopeLimit) {
    FDS fds;
    set_grid(fds, 40);
    // In order: 1 trial, 4 breakpoints, slopes limited to -6 dB/octave, initial slope constrained,
    // final slope not, and 3.5 s.
    Console console("1 4 1 -6 1 2 3.5");
    std::string out = console.run([&] { fds.read_input_parameters(); });

    EXPECT_EQ(out, kTrials + kBreakpoints + kSlopes + kLimit + kInitial + kFinal + kDuration);
    EXPECT_EQ(fds.ntrials, 1);
    EXPECT_EQ(fds.nbreak, 4);
    EXPECT_EQ(fds.slope_flag, 1);
    // The sign of the answer is dropped, so -6 gives the same limit as 6. The stored value is the
    // power-law exponent, about 1.993, not the dB figure.
    EXPECT_DOUBLE_EQ(fds.slope_limit, 6.0 / (10.0 * 0.3010299956639812));
    EXPECT_EQ(fds.init_slope_flag, 1);
    EXPECT_EQ(fds.final_slope_flag, 2);
    EXPECT_EQ(fds.duration, 3.5);
}

TEST(ReadInputParameters, ClampsTrialsAndBreakpointsAndDefaultsTheSlopeLimit) {
    struct Case {
        std::string answers;
        int ntrials;
        bool trials_message;
        int nbreak;
        double slope_limit_db;
    };
    // Breakpoints below 3, even negative ones, are raised to 3, and those above 12 are lowered to
    // 12. Without a typed limit, 60 dB/octave applies. A typed 0 is kept as 0 and does not select
    // the default.
    const Case cases[] = {
        {"5 2 2 1 2 2.5", 5, false, 3, 60.0},
        {"5 -5 7 1 2 2.5", 5, false, 3, 60.0},  // any answer but 1: default limit
        {"7 3 1 6 2 2 10", 7, false, 3, 6.0},
        {"7 12 1 -6 2 2 10", 7, false, 12, 6.0},
        {"7 13 1 -6 2 2 10", 7, false, 12, 6.0},  // options take up to 40, the dialogue 12
        {"7 20 1 0 2 2 10", 7, false, 12, 0.0},
        {"100000 8 2 2 2 1", 100000, false, 8, 60.0},
        {"100001 8 2 2 2 1", 100000, true, 8, 60.0},
    };
    const std::string trials_message = "\n The maximum number of trials is 100,000 \n";
    for (const Case& c : cases) {
        FDS fds;
        // 40 points are more than the 12 breakpoints the dialogue allows, so the grid size never
        // cuts the count and only the dialogue's own limits are tested.
        set_grid(fds, 40);
        Console console(c.answers);
        std::string out = console.run([&] { fds.read_input_parameters(); });
        EXPECT_EQ(fds.ntrials, c.ntrials) << c.answers;
        EXPECT_EQ(out.find(trials_message) != std::string::npos, c.trials_message) << c.answers;
        EXPECT_EQ(fds.nbreak, c.nbreak) << c.answers;
        EXPECT_DOUBLE_EQ(fds.slope_limit, exponent_of(c.slope_limit_db)) << c.answers;
        // Values moved into range are not refusals, so no error text may appear, even for the case
        // that prints the trials message.
        EXPECT_EQ(out.find("Error"), std::string::npos) << c.answers;
    }
}

TEST(ReadInputParameters, RefusedAnswersAreExplainedAndAskedAgain) {
    FDS fds;
    set_grid(fds, 40);
    // 0, -3 and "many" are refused before 5 trials. Then inf and nan are refused before the limit
    // of 6, and 0, -1 and nan before the duration of 3.
    Console console("0 -3 many 5  4  1 inf nan 6  2 2  0 -1 nan 3");
    std::string out = console.run([&] { fds.read_input_parameters(); });

    EXPECT_EQ(out, kTrials + kBadTrials + kTrials + kBadTrials + kTrials +
                       not_a_whole_number("many") + kTrials + kBreakpoints + kSlopes + kLimit +
                       kBadLimit + kLimit + kBadLimit + kLimit + kInitial + kFinal + kDuration +
                       kBadDuration + kDuration + kBadDuration + kDuration + kBadDuration +
                       kDuration);
    EXPECT_EQ(fds.ntrials, 5);
    EXPECT_DOUBLE_EQ(fds.slope_limit, exponent_of(6.0));
    EXPECT_EQ(fds.duration, 3.0);
}

TEST(ReadInputParameters, BreakpointsAreCutToTheGridSize) {
    struct Case {
        int grid_points;
        std::string breakpoints;
        int nbreak;
        bool message;
    };
    // 8 breakpoints on 5 points become 5, with a message. 5 on 5 is just allowed and prints
    // nothing. 12 on 3 becomes 3, the smallest grid that still works.
    const Case cases[] = {{5, "8", 5, true}, {5, "5", 5, false}, {3, "12", 3, true}};
    for (const Case& c : cases) {
        FDS fds;
        set_grid(fds, c.grid_points);
        Console console("3 " + c.breakpoints + " 2 2 2 1");
        std::string out = console.run([&] { fds.read_input_parameters(); });
        EXPECT_EQ(fds.nbreak, c.nbreak);
        std::string message = "\n The grid has only " + std::to_string(c.grid_points) +
                              " natural frequencies: breakpoints set to " +
                              std::to_string(c.nbreak) + ". \n";
        EXPECT_EQ(out.find(message) != std::string::npos, c.message) << out;
        // The cut does not end the dialogue: the questions after the breakpoints are still asked,
        // down to the last one.
        EXPECT_NE(out.find(kDuration), std::string::npos);
    }
}

// The run ends with the error's text, which the dialogue prints before it
// waits for a key.
TEST(ReadInputParameters, GridNarrowerThanThreePointsEndsTheRun) {
    FDS fds;
    set_grid(fds, 2);
    Console console("3 4 2 2 2 1");
    // The starting value has a different kind from the one expected, so the check on the kind
    // below passes only if the call really replaced it.
    forcepsd::RunError error(forcepsd::ErrorKind::input, "");
    // The error is caught inside the body, so that run() still reaches detach() and the output can
    // be read afterwards.
    console.run([&] { error = run_error_of([&] { fds.read_input_parameters(); }); });
    EXPECT_EQ(error.kind(), forcepsd::ErrorKind::settings);
    EXPECT_TRUE(error.wait_for_key());
    std::string out = console.output() + error.console_text();
    // The run stops right after the breakpoints answer, although answers for the later questions
    // are waiting. Lowering 4 to the grid's 2 points would fall below the minimum of 3, so there
    // is nothing to cut to.
    EXPECT_EQ(out, kTrials + kBreakpoints +
                       "\n Error: the frequency range is too narrow for a PSD of 3 breakpoints:"
                       " the grid has only 2 natural frequencies. \n"
                       "\n Press any key to exit  ");
}

TEST(ReadInputParametersDeathTest, EndOfInputEndsTheRunAtOnce) {
    FDS fds;
    set_grid(fds, 40);
    // Only trials and breakpoints are answered, so the input ends at the slope question.
    Console console("10 4");
    // The statement runs in a child process, so attach() redirects only the child and needs no
    // detach(). The child leaves through exit, which does not run the destructor of a local
    // object, so the output file is still there for the parent to check.
    EXPECT_EXIT(
        {
            console.attach();
            fds.read_input_parameters();
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(console.output(), kTrials + kBreakpoints + kSlopes + kEndOfInput);
}
