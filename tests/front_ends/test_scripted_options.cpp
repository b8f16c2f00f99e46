// The scripted mode's front end: named options and job files into a
// ScriptedRun, each refusal one line naming the option or the job file's
// line and key; and the setting ranges that check_settings shares with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <string>
#include <vector>

#include "forcepsd.h"
#include "scripted_options.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// A fresh folder for job files, removed at the end of the test.
class TempFolder {
public:
    // Makes the folder at once, so an object that exists has a folder of its own. If that fails
    // the constructor throws, the destructor does not run and there is nothing to remove.
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "forcepsd_scripted_XXXXXX").string();
        // mkdtemp writes the chosen name over the six X characters, so it needs the string's own
        // writable buffer; `pattern` holds the real path only after this call.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // Removes the folder with everything written below it, also when a failed ASSERT leaves the
    // test early.
    ~TempFolder() {
        // With an error_code, remove_all reports a file system error there instead of throwing it,
        // and an exception leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // Writes `text` to name (folders made as needed) and returns its full path.
    std::string write(const std::string& name, const std::string& text) const {
        // Joining keeps a relative name below the folder; an absolute name would replace the
        // folder, and the file would then not be removed with it.
        fs::path file = path_ / name;
        // Needed for names such as "jobs/job.toml". For a plain name the parent is the temporary
        // folder itself, which exists already, and the call does nothing.
        fs::create_directories(file.parent_path());
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a parser opens it.
        std::ofstream(file) << text;
        return file.string();
    }
    // Gives the full path without creating anything, for names a test expects to see. The parts
    // are joined as they stand, so "jobs/../hist.txt" keeps its "..".
    std::string path(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// A complete command line, then `extra` (a later option overrides an earlier one).
Args valid_plus(const Args& extra) {
    // Holds the input and the five required options and nothing optional, so the defaults stay
    // visible. As `extra` goes at the very end, a lone "--fmin" in it really has no value after
    // it.
    Args args = {"h.txt", "--fmin", "5", "--fmax", "100", "--q", "10", "--b", "4", "--duration", "60"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// The message of the RunError(settings) the arguments raise; "" when none.
std::string error_of(const Args& args) {
    // Catches RunError alone: an exception of another type passes through and fails the calling
    // test instead of being taken for a refusal.
    try {
        parse_scripted_command_line(args);
    } catch (const forcepsd::RunError& error) {
        // Checked here once, so each test that asks for a message also checks the kind of error.
        EXPECT_EQ(error.kind(), forcepsd::ErrorKind::settings);
        return error.what();
    }
    // Reached when the line was accepted. The callers look for a text that is not empty, so an
    // accepted line fails their check.
    return "";
}

// A command line that must be refused. `message` must not be empty: an empty text is found in any
// string, even in the "" of an accepted line.
struct ErrorCase {
    Args args;
    std::string message;  // expected in the error's text
};

// Runs each line through error_of and checks the text, with the whole line joined as the label,
// because many rows differ only in their last arguments.
void expect_errors(const std::vector<ErrorCase>& cases) {
    for (const ErrorCase& c : cases) {
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        std::string message = error_of(c.args);
        // Looks for a part of the text, not the whole. A row can thus ask for little: for "--fmin"
        // without a value the message just has to name the option.
        EXPECT_NE(message.find(c.message), std::string::npos)
            << shown << "\n  got: " << message << "\n  expected: " << c.message;
        // A refusal is meant to be a single line, so a line break anywhere in it is a failure.
        EXPECT_EQ(message.find('\n'), std::string::npos) << shown;
    }
}

// Compares two runs field by field and exactly, without a tolerance: the same decimal text must
// become the same double by either route. `job_file` is left out because it differs by nature
// between a job and a command line. A field that is not listed here is not compared, so a new
// setting needs its own line.
void expect_same_run(const ScriptedRun& a, const ScriptedRun& b) {
    const forcepsd::Settings& x = a.settings;
    const forcepsd::Settings& y = b.settings;
    EXPECT_EQ(x.units, y.units);
    EXPECT_EQ(x.fmin, y.fmin);
    EXPECT_EQ(x.fmax, y.fmax);
    EXPECT_EQ(x.q, y.q);
    EXPECT_EQ(x.b, y.b);
    EXPECT_EQ(x.trials, y.trials);
    EXPECT_EQ(x.breakpoints, y.breakpoints);
    EXPECT_EQ(x.slope_limited, y.slope_limited);
    EXPECT_EQ(x.slope_limit, y.slope_limit);
    EXPECT_EQ(x.first_slope_positive, y.first_slope_positive);
    EXPECT_EQ(x.last_slope_negative, y.last_slope_negative);
    EXPECT_EQ(x.duration, y.duration);
    EXPECT_EQ(x.sample_rate, y.sample_rate);
    EXPECT_EQ(x.refine, y.refine);
    EXPECT_EQ(x.threads, y.threads);
    EXPECT_EQ(x.output_dir, y.output_dir);
    EXPECT_EQ(x.points_per_octave, y.points_per_octave);
    EXPECT_EQ(x.damage_model, y.damage_model);
    EXPECT_EQ(x.metric, y.metric);
    EXPECT_EQ(a.input.file, b.input.file);
    // Compares the number of events, not what they hold; the test that uses this function has a
    // plain input file on both sides.
    EXPECT_EQ(a.input.events.size(), b.input.events.size());
    EXPECT_EQ(a.quiet, b.quiet);
    EXPECT_EQ(a.verbose, b.verbose);
    EXPECT_EQ(a.progress, b.progress);
}

// Parses a minimal line first to see the defaults, then a line that moves the settings away from
// them, so a setting that is read but not stored would show up as its default.
TEST(ScriptedOptions, CommandLineSetsEverySettingAndLeavesDefaultsOtherwise) {
    ScriptedRun plain = parse_scripted_command_line(valid_plus({}));
    EXPECT_EQ(plain.input.file, "h.txt");
    EXPECT_EQ(plain.settings.q, std::vector<double>{10.0});
    EXPECT_EQ(plain.settings.trials, 1000);
    EXPECT_EQ(plain.settings.breakpoints, 6);
    EXPECT_EQ(plain.settings.points_per_octave, 24);
    EXPECT_FALSE(plain.settings.slope_limited);
    EXPECT_EQ(plain.settings.units, forcepsd::Units::metric);
    EXPECT_EQ(plain.settings.refine, 0);
    EXPECT_EQ(plain.settings.threads, 0);
    EXPECT_EQ(plain.settings.damage_model, forcepsd::DamageModel::counts);
    EXPECT_EQ(plain.settings.metric, forcepsd::ResponseMetric::transmitted_force);
    // Progress has three states: without --progress or --no-progress it is neither on nor off but
    // automatic.
    EXPECT_EQ(plain.progress, ScriptedRun::Progress::automatic);
    EXPECT_TRUE(plain.job_file.empty());

    // Mixes "--name value" with "--name=value" and puts the history file last, as neither the form
    // nor the place should matter. "-24" follows --slope-limit with its own dash and must be taken
    // as the value, not as an option.
    ScriptedRun run = parse_scripted_command_line(
        {"--units", "english", "--fmin=2.5", "--fmax", "2000", "--q", "10, 25,50", "--b", "4,6.5",
         "--trials", "200", "--breakpoints", "8", "--slope-limit", "-24", "--first-slope-positive",
         "--last-slope-negative", "--duration", "3600", "--sample-rate", "1000", "--output-dir",
         "out", "--quiet", "--verbose", "--no-progress", "--refine=500", "--threads=3",
         "--damage-model", "dirlik", "--points-per-octave", "48", "--metric", "relative-displacement",
         "h.txt"});
    const forcepsd::Settings& s = run.settings;
    EXPECT_EQ(s.units, forcepsd::Units::english);
    EXPECT_EQ(s.fmin, 2.5);
    EXPECT_EQ(s.fmax, 2000.0);
    // The list was given as "10, 25,50": the space after the first comma must not spoil the
    // number.
    EXPECT_EQ(s.q, (std::vector<double>{10.0, 25.0, 50.0}));
    EXPECT_EQ(s.b, (std::vector<double>{4.0, 6.5}));
    EXPECT_EQ(s.trials, 200);
    EXPECT_EQ(s.breakpoints, 8);
    // No separate switch was given: --slope-limit itself turns the limit on as well as setting its
    // value.
    EXPECT_TRUE(s.slope_limited);
    EXPECT_EQ(s.slope_limit, -24.0);
    EXPECT_TRUE(s.first_slope_positive);
    EXPECT_TRUE(s.last_slope_negative);
    EXPECT_EQ(s.duration, 3600.0);
    EXPECT_EQ(s.sample_rate, 1000.0);
    EXPECT_EQ(s.output_dir, "out");
    EXPECT_EQ(s.refine, 500);
    EXPECT_EQ(s.threads, 3);
    EXPECT_EQ(s.damage_model, forcepsd::DamageModel::dirlik);
    EXPECT_EQ(s.points_per_octave, 48);
    EXPECT_EQ(s.metric, forcepsd::ResponseMetric::relative_displacement);
    EXPECT_TRUE(run.quiet);
    EXPECT_TRUE(run.verbose);
    EXPECT_EQ(run.progress, ScriptedRun::Progress::off);
    EXPECT_EQ(run.input.file, "h.txt");

    // A bare --refine takes the default budget; the last of --progress and
    // --no-progress wins; --threads also takes its value as the next argument.
    ScriptedRun flags = parse_scripted_command_line(
        valid_plus({"--refine", "--no-progress", "--progress", "--threads", "2"}));
    EXPECT_EQ(flags.settings.refine, forcepsd::kDefaultRefineEvaluations);
    EXPECT_EQ(flags.progress, ScriptedRun::Progress::on);
    EXPECT_EQ(flags.settings.threads, 2);

    // The dialogue asks for 3 to 12 breakpoints; options take up to 40.
    EXPECT_EQ(parse_scripted_command_line(valid_plus({"--breakpoints", "40"})).settings.breakpoints, 40);
}

// Most rows append one bad argument to a line that is otherwise complete, so the refusal must come
// from that argument. Two rows are written out in full because they leave out required options or
// the input.
TEST(ScriptedOptions, BadCommandLinesAreRefusedNamingTheOption) {
    // The values sit at or just past a limit to fix which side it belongs to: --q 0.5 is refused
    // because the limit itself is excluded, while 100001 trials is one above the largest count
    // allowed. --fmin 100 equals --fmax and is refused, so the two may not be equal. An empty --q
    // is a list of 0 values, but the gap in "4,,6" is an empty number. "KN" fails where "kN" is
    // allowed, so case counts.
    expect_errors({
        {valid_plus({"--fmax2", "5"}), "unknown option --fmax2"},
        {valid_plus({"--fmax2=5"}), "unknown option --fmax2"},
        {valid_plus({"-q"}), "unknown option -q (options take two dashes: --q, --quiet)"},
        {valid_plus({"--durration", "5"}), "unknown option --durration (did you mean --duration?)"},
        {valid_plus({"--frobnicate"}), "unknown option --frobnicate"},
        {{"h.txt", "--fmax", "100", "--b", "4"}, "missing required options: --fmin, --q, --duration"},
        {{"--fmin", "5", "--fmax", "100", "--q", "10", "--b", "4", "--duration", "60"},
         "no input: give a history file or input/[[event]] in the job file"},
        {valid_plus({"other.txt"}), "unexpected argument \"other.txt\""},
        // --refine takes its number only as --refine=N: here 500 is a second input.
        {valid_plus({"--refine", "500"}), "unexpected argument \"500\""},
        {valid_plus({"--fmin", "abc"}), "--fmin: \"abc\" is not a number"},
        {valid_plus({"--fmin", "5Hz"}), "--fmin: \"5Hz\" is not a number"},
        {valid_plus({"--fmin", "-5"}), "--fmin: must be above 0, not -5"},
        {valid_plus({"--fmin", "100"}), "--fmin: must be below --fmax (100), not 100"},
        {valid_plus({"--fmax", "0"}), "--fmax: must be above 0, not 0"},
        {valid_plus({"--q", "0.5"}), "--q: must be above 0.5, not 0.5"},
        {valid_plus({"--q", "10,0.4"}), "--q: must be above 0.5, not 0.4"},
        {valid_plus({"--q", ""}), "--q: must hold 1 to 3 values, not 0"},
        {valid_plus({"--b", "1,2,3,4"}), "--b: must hold 1 to 3 values, not 4"},
        {valid_plus({"--b", "4,,6"}), "--b: \"\" is not a number"},
        {valid_plus({"--b", "0"}), "--b: must be above 0, not 0"},
        {valid_plus({"--trials", "0"}), "--trials: must be 1 to 100000, not 0"},
        {valid_plus({"--trials", "100001"}), "--trials: must be 1 to 100000, not 100001"},
        {valid_plus({"--trials", "10.5"}), "--trials: \"10.5\" is not a whole number"},
        {valid_plus({"--breakpoints", "2"}), "--breakpoints: must be 3 to 40, not 2"},
        {valid_plus({"--breakpoints", "41"}), "--breakpoints: must be 3 to 40, not 41"},
        {valid_plus({"--points-per-octave", "5"}), "--points-per-octave: must be 6 to 96, not 5"},
        {valid_plus({"--points-per-octave=97"}), "--points-per-octave: must be 6 to 96, not 97"},
        {valid_plus({"--points-per-octave", "2.5"}),
         "--points-per-octave: \"2.5\" is not a whole number"},
        {valid_plus({"--duration", "0"}), "--duration: must be above 0, not 0"},
        {valid_plus({"--duration", "nan"}), "--duration: must be finite, not nan"},
        {valid_plus({"--slope-limit", "inf"}), "--slope-limit: must be finite, not inf"},
        {valid_plus({"--sample-rate", "0"}), "--sample-rate: must be above 0, not 0"},
        {valid_plus({"--threads", "0"}), "--threads: must be 1 to 1024, not 0"},
        {valid_plus({"--threads=1025"}), "--threads: must be 1 to 1024, not 1025"},
        {valid_plus({"--refine=0"}), "--refine: must be 1 to 100000000, not 0"},
        {valid_plus({"--refine=100000001"}), "--refine: must be 1 to 100000000, not 100000001"},
        {valid_plus({"--refine=lots"}), "--refine: \"lots\" is not a whole number"},
        {valid_plus({"--units", "si"}),
         "--units: must be N, kN, lbf, g, m/s2, metric or english, not \"si\""},
        {valid_plus({"--units", "furlong"}),
         "--units: must be N, kN, lbf, g, m/s2, metric or english, not \"furlong\""},
        {valid_plus({"--units", "KN"}),
         "--units: must be N, kN, lbf, g, m/s2, metric or english, not \"KN\""},
        {valid_plus({"--damage-model", "rainflow"}),
         "--damage-model: must be counts, dirlik or narrowband, not \"rainflow\""},
        {valid_plus({"--metric", "relative_displacement"}),
         "--metric: must be transmitted-force or relative-displacement, not "
         "\"relative_displacement\""},
        {valid_plus({"--quiet=maybe"}), "--quiet: \"maybe\" is not true or false"},
        {valid_plus({"--fmin"}), "--fmin"},
        {valid_plus({"--job", "/nonexistent/x.toml"}),
         "job file /nonexistent/x.toml: cannot open it (No such file or directory)"},
    });
}

// Both requests must be answered before the checks for required options and input, which these
// lines would fail.
TEST(ScriptedOptions, HelpAndVersionNeedNoOtherOption) {
    ScriptedRun help = parse_scripted_command_line({"--help"});
    EXPECT_TRUE(help.show_help);
    EXPECT_FALSE(help.show_version);
    // A history file on the same line does not turn the request into a run.
    EXPECT_TRUE(parse_scripted_command_line({"h.txt", "--version"}).show_version);

    // The help is generated from the declarations, ranges and defaults included.
    std::string text = scripted_help_text();
    // Each part must stand in the text unbroken, so a change in wrapping or spacing inside one of
    // them fails this test as a wrong range would. The ranges and defaults repeat those the error
    // cases and the first test expect.
    for (const char* part : {"--q LIST", "1 to 3 values, each above 0.5", "--breakpoints N",
                             "3 to 40; default 6", "--points-per-octave N", "6 to 96; default 24",
                             "--progress, --no-progress", "--job FILE.toml"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
}

// Writes one run twice, as a job file and as options, and expects equal results. Where an option
// has dashes its key has underscores, as with --slope-limit and slope_limit.
TEST(ScriptedOptions, JobFileGivesTheSameRunAsTheCommandLine) {
    TempFolder folder;
    // The values also try TOML's types: an integer stands for a real in `fmax`, `q` mixes both,
    // and `b` is a single number where a list is possible.
    std::string job = folder.write("job.toml",
                                   "# every key of a scripted run\n"
                                   "input = \"hist.txt\"\n"
                                   "units = \"english\"\n"
                                   "fmin = 2.5\n"
                                   "fmax = 2000       # an integer where a real is expected\n"
                                   "q = [10, 25, 50.0]\n"
                                   "b = 4\n"
                                   "trials = 200\n"
                                   "breakpoints = 8\n"
                                   "slope_limit = -24\n"
                                   "first_slope_positive = true\n"
                                   "last_slope_negative = true\n"
                                   "duration = 3600\n"
                                   "sample_rate = 1000.0\n"
                                   "output_dir = \"out\"\n"
                                   "quiet = true\n"
                                   "verbose = true\n"
                                   "progress = false\n"
                                   "refine = 500\n"
                                   "threads = 3\n"
                                   "damage_model = \"narrowband\"\n"
                                   "points_per_octave = 96\n"
                                   "metric = \"relative-displacement\"\n");
    ScriptedRun from_job = parse_scripted_command_line({"--job", job});
    // The input and output folder are given with their full paths here, because the job's relative
    // names are taken from the job's folder while names on the command line stay as typed.
    // --no-progress is the counterpart of progress = false.
    ScriptedRun from_line = parse_scripted_command_line(
        {folder.path("hist.txt"), "--units", "english", "--fmin", "2.5", "--fmax", "2000", "--q",
         "10,25,50", "--b", "4", "--trials", "200", "--breakpoints", "8", "--slope-limit", "-24",
         "--first-slope-positive", "--last-slope-negative", "--duration", "3600", "--sample-rate",
         "1000", "--output-dir", folder.path("out"), "--quiet", "--verbose", "--no-progress",
         "--refine=500", "--threads", "3", "--damage-model=narrowband", "--points-per-octave=96",
         "--metric=relative-displacement"});
    expect_same_run(from_job, from_line);
    EXPECT_EQ(from_job.settings.trials, 200);  // both sides really read it
    EXPECT_EQ(from_job.settings.points_per_octave, 96);
    // The path of the job is kept as it was given; the command line test expects it to be empty
    // without --job.
    EXPECT_EQ(from_job.job_file, job);

    // refine = true is the default budget, a single number is a one-value list.
    std::string small = folder.write("small.toml",
                                     "input = \"h\"\nfmin = 5\nfmax = 100\nq = 10\nb = [4]\n"
                                     "duration = 1\nrefine = true\n");
    // No input is given beside the job, so the file named inside it has to satisfy the check for
    // an input.
    ScriptedRun run = parse_scripted_command_line({"--job", small});
    EXPECT_EQ(run.settings.refine, forcepsd::kDefaultRefineEvaluations);
    EXPECT_EQ(run.settings.q, std::vector<double>{10.0});
}

// Sets values in a job and gives some of them again as options: those must win, and the rest must
// come through from the job.
TEST(ScriptedOptions, CommandLineOverridesTheJobFile) {
    TempFolder folder;
    std::string job = folder.write("job.toml",
                                   "input = \"hist.txt\"\nfmin = 5\nfmax = 100\nq = [10, 50]\n"
                                   "b = 4\nduration = 60\nquiet = true\nprogress = false\n"
                                   "refine = true\noutput_dir = \"out\"\n");
    // --quiet=false is the way to undo a flag that the job sets, as leaving the option out would
    // keep true. "other.txt" takes the place of the job's input and does not count as a second,
    // unexpected argument.
    ScriptedRun run = parse_scripted_command_line({"--job", job, "--fmin", "1", "--quiet=false",
                                                   "--progress", "--refine=77", "--output-dir",
                                                   "o2", "other.txt"});
    EXPECT_EQ(run.settings.fmin, 1.0);
    EXPECT_EQ(run.settings.q, (std::vector<double>{10.0, 50.0}));  // kept from the job
    EXPECT_FALSE(run.quiet);
    EXPECT_EQ(run.progress, ScriptedRun::Progress::on);
    EXPECT_EQ(run.settings.refine, 77);
    EXPECT_EQ(run.settings.output_dir, "o2");  // as given, not from the job's folder
    EXPECT_EQ(run.input.file, "other.txt");

    // fmin from the job against fmax from the command line.
    EXPECT_EQ(error_of({"--job", job, "--fmax", "4"}),
              "job file " + job + ", line 2: key \"fmin\" must be below --fmax (4), not 5");

    // A history on the command line replaces the job's events.
    std::string events = folder.write("events.toml",
                                      "fmin = 5\nfmax = 100\nq = 10\nb = 4\nduration = 60\n"
                                      "[[event]]\nfile = \"a.txt\"\n");
    // The job is complete apart from its input, which it gives as an event, so the run depends on
    // the history file taking over.
    ScriptedRun replaced = parse_scripted_command_line({"--job", events, "h.txt"});
    EXPECT_EQ(replaced.input.file, "h.txt");
    // The events must be gone, not merely ignored, so that the run holds one kind of input.
    EXPECT_TRUE(replaced.input.events.empty());
}

// Each row is a job text with a fault and the start of its message. Most rows lack required keys
// such as `fmin` or `duration`, so a fault in a key must be reported before missing settings are.
TEST(ScriptedOptions, JobFileErrorsNameTheKeyAndLine) {
    TempFolder folder;
    // `text` is written to a file as it stands, so blank lines and comments count in the line
    // number that `message` expects.
    struct JobCase {
        std::string text;
        std::string message;  // after "job file <path>, "
    };
    const std::vector<JobCase> cases = {
        {"fmin = 5\n\n# typo\nfmx = 3\n", "line 4: unknown key \"fmx\""},
        {"fmin = \"5\"\n", "line 1: key \"fmin\" must be a number"},
        {"fmin = 5\nbreakpoints = 41\n", "line 2: key \"breakpoints\" must be 3 to 40, not 41"},
        {"points_per_octave = 5\n", "line 1: key \"points_per_octave\" must be 6 to 96, not 5"},
        {"points_per_octave = 97\n", "line 1: key \"points_per_octave\" must be 6 to 96, not 97"},
        {"points_per_octave = 2.5\n", "line 1: key \"points_per_octave\" must be a whole number"},
        {"trials = 10.0\n", "line 1: key \"trials\" must be a whole number"},
        // The first problem in the file is reported, not the first key in order.
        {"trials = 0\nb = 0\n", "line 1: key \"trials\" must be 1 to 100000, not 0"},
        {"q = [10, \"a\"]\n", "line 1: key \"q\" must be a number or an array of numbers"},
        {"q = []\n", "line 1: key \"q\" must hold 1 to 3 values, not 0"},
        {"b = [1, 2, 3, 4]\n", "line 1: key \"b\" must hold 1 to 3 values, not 4"},
        {"q = 0.4\n", "line 1: key \"q\" must be above 0.5, not 0.4"},
        {"duration = inf\n", "line 1: key \"duration\" must be finite, not inf"},
        {"quiet = 1\n", "line 1: key \"quiet\" must be true or false"},
        {"units = \"furlong\"\n",
         "line 1: key \"units\" must be \"N\", \"kN\", \"lbf\", \"g\", \"m/s2\", \"metric\" or \"english\""},
        {"damage_model = \"Dirlik\"\n",
         "line 1: key \"damage_model\" must be \"counts\", \"dirlik\" or \"narrowband\""},
        {"metric = \"pseudo-velocity\"\n",
         "line 1: key \"metric\" must be \"transmitted-force\" or \"relative-displacement\""},
        {"refine = 2.5\n", "line 1: key \"refine\" must be true, false or a whole number"},
        {"refine = 0\n", "line 1: key \"refine\" must be 1 to 100000000, not 0"},
        {"threads = 2000\n", "line 1: key \"threads\" must be 1 to 1024, not 2000"},
        {"input = \"\"\n", "line 1: key \"input\" must not be empty"},
        {"fmin = 5\n[section]\nx = 1\n", "line 2: unknown key \"section\""},
        {"fmin = 5\nfmax = \n", "line 2: "},  // toml++'s own description follows
        {"fmin = 5\nfmin = 6\n", "line 2: "},
        {"input = \"x\"\n[[event]]\nfile = \"y\"\n",
         "line 2: key \"input\" and [[event]] tables exclude each other"},
        {"event = 3\n", "line 1: key \"event\" must be [[event]] tables"},
        {"[[event]]\nfile = \"a\"\n\n[[event]]\nrepeats = 2\n", "line 4: [[event]] 2: no \"file\" (or \"files\")"},
        {"[[event]]\nfile = \"a\"\nrepeats = 0\n", "line 3: [[event]] 1, key \"repeats\" must be above 0, not 0"},
        {"[[event]]\nfile = \"a\"\ncolour = 2\n", "line 3: unknown key \"colour\" in [[event]] 1"},
        {"[[event]]\nfile = \"a\"\nchannel = 2.5\n",
         "line 3: [[event]] 1, key \"channel\" must be a string or a whole number"},
        // Events of every kind, each problem before any damage is computed.
        {"[[event]]\nkind = \"impact\"\n",
         "line 2: [[event]] 1, key \"kind\" must be \"history\", \"psd\", \"sine\", \"sweep\" or \"shock\", not \"impact\""},
        // Shocks: a classical pulse's shape, amplitude, duration, rise and fall.
        {"[[event]]\nkind = \"shock\"\nshape = \"sawtooth\"\namplitude = 5\nduration = 0.01\n",
         "line 1: [[event]] 1: key \"shape\" must be \"half-sine\", \"terminal-peak-sawtooth\", "
         "\"initial-peak-sawtooth\", \"trapezoid\" or \"rectangle\", not \"sawtooth\""},
        {"[[event]]\nkind = \"shock\"\nshape = \"half-sine\"\namplitude = -5\nduration = 0.01\n",
         "line 4: [[event]] 1, key \"amplitude\" must be above 0, not -5"},
        {"[[event]]\nkind = \"shock\"\nshape = \"half-sine\"\nduration = 0.01\n",
         "line 1: [[event]] 1: key \"amplitude\" must be above 0, not 0"},
        {"[[event]]\nkind = \"shock\"\nshape = \"rectangle\"\namplitude = 5\nduration = 0\n",
         "line 5: [[event]] 1, key \"duration\" must be above 0, not 0"},
        {"[[event]]\nkind = \"shock\"\nshape = \"trapezoid\"\namplitude = 5\nduration = 0.01\n"
         "rise = 0.006\nfall = 0.005\n",
         "line 1: [[event]] 1: keys \"rise\" (0.006) and \"fall\" (0.005) add up to more than the pulse's "
         "\"duration\" (0.01)"},
        {"[[event]]\nkind = \"shock\"\nshape = \"trapezoid\"\namplitude = 5\nduration = 0.01\nrise = -1\n",
         "line 6: [[event]] 1, key \"rise\" must be 0 or more, not -1"},
        {"[[event]]\nkind = \"shock\"\nshape = \"half-sine\"\namplitude = 5\nduration = 0.01\nfall = 0.002\n",
         "line 1: [[event]] 1: keys \"rise\" and \"fall\" apply to a \"trapezoid\" only"},
        {"[[event]]\nkind = \"shock\"\nfile = \"s.txt\"\nshape = \"half-sine\"\n",
         "line 1: [[event]] 1: keys \"file\" (a measured shock) and \"shape\" (a classical pulse) exclude each other"},
        {"[[event]]\nkind = \"shock\"\nfile = \"s.txt\"\namplitude = 3\n",
         "line 1: [[event]] 1: key \"amplitude\" applies to a classical pulse, not to a shock \"file\""},
        {"[[event]]\nkind = \"shock\"\nrepeats = 4\n", "line 1: [[event]] 1: no \"file\" or \"shape\""},
        {"[[event]]\nkind = \"shock\"\nshape = \"half-sine\"\namplitude = 5\nduration = 0.01\nchannel = \"x\"\n",
         "line 1: [[event]] 1: key \"channel\" needs a shock \"file\""},
        {"[[event]]\nkind = \"shock\"\nshape = \"half-sine\"\nrate = 4\n",
         "line 4: [[event]] 1: key \"rate\" does not apply to a shock event"},
        {"[[event]]\nkind = \"sine\"\nfrequency = 50\nduration = 10\n",
         "line 1: [[event]] 1: key \"amplitude\" must be above 0, not 0"},
        {"[[event]]\nkind = \"sine\"\nfrequency = -5\n",
         "line 3: [[event]] 1, key \"frequency\" must be above 0, not -5"},
        {"[[event]]\nkind = \"sine\"\nfrequency = 50\namplitude = 2\nduration = 0\n",
         "line 5: [[event]] 1, key \"duration\" must be above 0, not 0"},
        {"[[event]]\nkind = \"sweep\"\nfrom = 100\nto = 20\namplitude = 1\nrate = 1\n",
         "line 1: [[event]] 1: key \"from\" must be below \"to\" (20), not 100"},
        {"[[event]]\nkind = \"sweep\"\nfrom = 10\nto = 20\namplitude = 1\nrate = 0\n",
         "line 6: [[event]] 1, key \"rate\" must be above 0, not 0"},
        {"[[event]]\nkind = \"sweep\"\nfrom = 10\nto = 20\namplitude = 1\nspacing = \"octave\"\n",
         "line 6: [[event]] 1, key \"spacing\" must be \"log\" or \"linear\""},
        {"[[event]]\nkind = \"psd\"\ntable = [[10, 1], [5, 2]]\nduration = 1\n",
         "line 1: [[event]] 1: key \"table\", row 2: frequencies must rise, but 5 follows 10"},
        {"[[event]]\nkind = \"psd\"\ntable = [[10, 1], [20, -1]]\nduration = 1\n",
         "line 1: [[event]] 1: key \"table\", row 2: the PSD value must be finite and at or above 0, not -1"},
        {"[[event]]\nkind = \"psd\"\ntable = [[10, 20, 1], [15, 30, 2]]\ninterpolation = \"bands\"\nduration = 1\n",
         "line 1: [[event]] 1: key \"table\", row 2: the band from 15 overlaps the one before, which ends at 20"},
        {"[[event]]\nkind = \"psd\"\ntable = [[10, 20, 1], [20, 30, 2]]\nduration = 1\n",
         "line 1: [[event]] 1: key \"table\": rows [start, end, level] are level bands; give interpolation = \"bands\""},
        {"[[event]]\nkind = \"psd\"\ntable = [[10, 1], [20, 2]]\ninterpolation = \"spline\"\n",
         "line 4: [[event]] 1, key \"interpolation\" must be \"log-log\", \"linear\" or \"bands\""},
        {"[[event]]\nkind = \"psd\"\ntable = [10, 1]\n",
         "line 3: [[event]] 1, key \"table\" must be a table of rows [frequency, value]"},
        {"[[event]]\nkind = \"psd\"\nfile = \"a.txt\"\n",
         "line 3: [[event]] 1: key \"file\" does not apply to a psd event"},
        {"[[event]]\nfiles = [\"a\"]\ncombine = \"envelope\"\n",
         "line 1: [[event]] 1: key \"combine\" needs several \"files\", not one"},
        {"[[event]]\nfile = \"a\"\ncombine = \"mean\"\n",
         "line 1: [[event]] 1: key \"combine\" needs several \"files\""},
        {"[[event]]\nfiles = [\"a\", \"b\"]\n",
         "line 1: [[event]] 1: several \"files\" need \"combine\" (\"envelope\" or \"mean\")"},
        {"damage_factor = 0\n", "line 1: key \"damage_factor\" must be 1e-06 to 1000000, not 0"},
        {"tolerance = 0.7\n", "line 1: key \"tolerance\" must be 0 to 0.5, not 0.7"},
        {"channel = []\n", "line 1: key \"channel\" must not be empty"},
        {"fmin = 10 \u00a2\n", "line 1: a character that is not ASCII outside a string or a comment"},
        {"# Pr\u00fcfstand\nfmin = 10\nfmax = 5\u00d7\n",
         "line 3: a character that is not ASCII outside a string or a comment"},
        // Strings and comments may hold any character: the next fault is found.
        {"# Pr\u00fcfstand \u00a2\nchannel = \"F\\\"\u00b5\"\nlabel = \'\'\'\u00b5\n\u00a2\'\'\'\n",
         "line 3: unknown key \"label\""},
    };
    // The index goes into the file name, so the path in a message also tells which case it belongs
    // to.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string job = folder.write("job" + std::to_string(i) + ".toml", cases[i].text);
        // The history file satisfies the check for an input. It would also replace the job's
        // events, yet a fault in an event must still be reported, so the job is checked whether or
        // not its events are used.
        std::string message = error_of({"--job", job, "h.txt"});
        std::string expected = "job file " + job + ", " + cases[i].message;
        EXPECT_EQ(message.compare(0, expected.size(), expected), 0)
            << cases[i].text << "\n  got: " << message << "\n  expected: " << expected;
        // Matters most where a description from the TOML library is passed on, since it must be
        // fitted into one line too.
        EXPECT_EQ(message.find('\n'), std::string::npos) << cases[i].text;
    }
}

// The job lies in a subfolder, so its folder differs from both the temporary folder and the
// current directory, and a name resolved against the wrong one would show.
TEST(ScriptedOptions, RelativeNamesInAJobAreTakenFromItsFolder) {
    TempFolder folder;
    std::string job = folder.write("jobs/job.toml",
                                   "fmin = 5\nfmax = 100\nq = 10\nb = 4\nduration = 60\n"
                                   "output_dir = \"results\"\n"
                                   "[[event]]\nfile = \"taxi.txt\"\nrepeats = 20\n"
                                   "[[event]]\nfile = \"/data/flight.txt\"\n");
    ScriptedRun run = parse_scripted_command_line({"--job", job});
    // The output folder follows the same rule as the inputs: "results" in jobs/job.toml becomes
    // jobs/results.
    EXPECT_EQ(run.settings.output_dir, folder.path("jobs/results"));
    // With events in the job there is no single history file, and the field stays empty.
    EXPECT_TRUE(run.input.file.empty());
    // ASSERT stops the test here if the count is wrong; the lines below would otherwise index past
    // the end of the vector.
    ASSERT_EQ(run.input.events.size(), 2u);
    EXPECT_EQ(run.input.events[0].file, folder.path("jobs/taxi.txt"));
    EXPECT_EQ(run.input.events[0].repeats, 20.0);
    // An absolute name is kept as written and is not joined to the job's folder.
    EXPECT_EQ(run.input.events[1].file, "/data/flight.txt");
    // The second event gives no `repeats`, so it counts once.
    EXPECT_EQ(run.input.events[1].repeats, 1.0);

    // The name is joined to the folder without being tidied: "../hist.txt" becomes
    // jobs/../hist.txt, and the expected path keeps the ".." too.
    std::string with_input = folder.write("jobs/input.toml",
                                          "input = \"../hist.txt\"\nfmin = 5\nfmax = 100\nq = 10\n"
                                          "b = 4\nduration = 60\n");
    EXPECT_EQ(parse_scripted_command_line({"--job", with_input}).input.file,
              folder.path("jobs/../hist.txt"));
}

// --threads, --refine, --help and --version do not make a run scripted, alone or together with a
// history file, while one option of the scripted mode is enough.
TEST(ScriptedOptions, OnlyTheScriptedModesOwnOptionsMakeARunScripted) {
    // `scripted` is the expected answer for `args`, which hold no program name.
    struct Case {
        Args args;
        bool scripted;
    };
    // The lines that count as scripted are incomplete on purpose: "--fmin=5" alone could not be
    // run, but the choice of mode must not depend on that. The refusal is left to
    // parse_scripted_command_line, which can then name what is missing.
    const std::vector<Case> cases = {
        {{}, false},
        {{"h.txt"}, false},
        {{"h.txt", "--threads", "4", "--refine=500"}, false},
        {{"--refine", "--threads=2"}, false},
        {{"--help"}, false},
        {{"--version"}, false},
        {{"h.txt", "--fmin", "5"}, true},
        {{"--fmin=5"}, true},
        {{"--no-progress"}, true},
        {{"--quiet"}, true},
        {{"--job", "j.toml"}, true},
        {{"--job=j.toml"}, true},
        {{"--", "--fmin"}, false},  // after "--" every argument is a file name
    };
    for (const Case& c : cases) {
        // The whole line is the label, since rows differ in later arguments; for the empty line
        // the label is empty as well.
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        EXPECT_EQ(is_scripted_command_line(c.args), c.scripted) << shown;
    }
}

// check_settings takes Settings from any front end and names the setting by
// its job-file key; 0 stands for "none" in sample_rate, refine and threads.
TEST(CheckSettings, RefusesTheFirstBadSettingByItsKey) {
    // Sets the five settings that have no usable default and leaves the others alone, so this also
    // checks that the defaults pass.
    forcepsd::Settings valid;
    valid.fmin = 5.0;
    valid.fmax = 100.0;
    valid.q = {10.0};
    valid.b = {4.0};
    valid.duration = 60.0;
    // Confirms the starting point. Without it, a refusal below could come from `valid` itself and
    // not from the change under test.
    EXPECT_NO_THROW(forcepsd::check_settings(valid));

    // `change` is a plain function pointer, which a lambda converts to only if it captures
    // nothing, so each change works on its argument alone.
    struct Case {
        void (*change)(forcepsd::Settings&);
        std::string message;  // "" when the change is accepted
    };
    // Messages name the key, as in "fmin: ", where the command line has "--fmin: ". The last row
    // passes with zeros although the options refuse them: --threads 0 is an error, but threads = 0
    // in Settings means that none was given. 40 breakpoints are accepted and 41 refused, so the
    // upper limit belongs to the range.
    const std::vector<Case> cases = {
        {[](forcepsd::Settings& s) { s.fmin = 0.0; }, "fmin: must be above 0, not 0"},
        {[](forcepsd::Settings& s) { s.fmin = 100.0; }, "fmin: must be below fmax (100), not 100"},
        {[](forcepsd::Settings& s) { s.q = {}; }, "q: must hold 1 to 3 values, not 0"},
        {[](forcepsd::Settings& s) { s.q = {10.0, 0.5}; }, "q: must be above 0.5, not 0.5"},
        {[](forcepsd::Settings& s) { s.b = {1, 2, 3, 4}; }, "b: must hold 1 to 3 values, not 4"},
        {[](forcepsd::Settings& s) { s.trials = 100001; }, "trials: must be 1 to 100000, not 100001"},
        {[](forcepsd::Settings& s) { s.breakpoints = 2; }, "breakpoints: must be 3 to 40, not 2"},
        {[](forcepsd::Settings& s) { s.breakpoints = 41; }, "breakpoints: must be 3 to 40, not 41"},
        {[](forcepsd::Settings& s) { s.breakpoints = 40; }, ""},
        {[](forcepsd::Settings& s) { s.points_per_octave = 5; }, "points_per_octave: must be 6 to 96, not 5"},
        {[](forcepsd::Settings& s) { s.points_per_octave = 97; }, "points_per_octave: must be 6 to 96, not 97"},
        {[](forcepsd::Settings& s) { s.duration = -1.0; }, "duration: must be above 0, not -1"},
        {[](forcepsd::Settings& s) { s.slope_limit = NAN; }, ""},  // not limited: not used
        {[](forcepsd::Settings& s) {
             // The limit is examined only when it is switched on, so both fields are set; the row
             // above shows NAN passing with the switch off.
             s.slope_limited = true;
             s.slope_limit = INFINITY;
         },
         "slope_limit: must be finite, not inf"},
        {[](forcepsd::Settings& s) { s.sample_rate = -1.0; }, "sample_rate: must be above 0, not -1"},
        {[](forcepsd::Settings& s) { s.refine = -1; }, "refine: must be 1 to 100000000, not -1"},
        {[](forcepsd::Settings& s) { s.threads = 1025; }, "threads: must be 1 to 1024, not 1025"},
        {[](forcepsd::Settings& s) { s.metric = static_cast<forcepsd::ResponseMetric>(7); },
         "metric: must be transmitted-force or relative-displacement, not 7"},
        {[](forcepsd::Settings& s) {
             s.sample_rate = 0.0;
             s.refine = 0;
             s.threads = 0;
         },
         ""},
    };
    for (const Case& c : cases) {
        // Each case changes a fresh copy, so one bad value cannot carry over into the next case.
        forcepsd::Settings settings = valid;
        c.change(settings);
        std::string message;
        // When nothing is thrown `message` stays empty, which is what the accepted changes expect.
        try {
            forcepsd::check_settings(settings);
        } catch (const forcepsd::RunError& error) {
            EXPECT_EQ(error.kind(), forcepsd::ErrorKind::settings);
            message = error.what();
        }
        // The whole text is compared here, not a part of it, so a reworded message has to be
        // changed in the table too.
        EXPECT_EQ(message, c.message);
    }
}

}  // namespace
