// Scripted runs end to end: the committed golden runs again from named
// options and from job files, bad options refused before any work, a clean
// interrupt, result files that are whole or absent under a file size limit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e.h"
#include "golden.h"

namespace {

std::size_t count_of(const std::string& text, const std::string& part);

// The fixtures of golden run `name` (its input files), as golden.h gathers them.
std::map<std::string, std::string> golden_fixtures(const std::string& name) {
    std::map<std::string, std::string> fixtures;
    fixtures["force_history.txt"] =
        e2e::read_file(std::string(FORCEPSD_SOURCE_DIR) + "/examples/force_history.txt");
    const std::string dir = golden::folder(name);
    for (const std::string& file : e2e::list_dir(dir)) {
        if (file == "answers.txt" || file == "args.txt" || file == "expected") continue;
        fixtures[file] = e2e::read_file(dir + "/" + file);
    }
    return fixtures;
}

// A golden run's dialogue answers as options and as a job file.  Where fmax
// lies above the data's Nyquist frequency (past_nyquist), the dialogue's PSD
// ends at fmax but a scripted run's at the grid's last point: their input
// damage is the same, their search not.
struct Equivalent {
    const char* golden;
    std::vector<std::string> options;
    const char* job;
    bool past_nyquist = false;
};

const Equivalent kEquivalents[] = {
    {"example",
     {"force_history.txt", "--fmin", "10", "--fmax", "500", "--q", "10,25", "--b", "4,6.4",
      "--trials", "100", "--breakpoints", "6", "--duration", "2.0"},
     "input = \"force_history.txt\"\nfmin = 10\nfmax = 500\nq = [10, 25]\nb = [4, 6.4]\n"
     "trials = 100\nbreakpoints = 6\nduration = 2.0\n"},
    {"three_by_three",
     {"force_history.txt", "--units", "metric", "--fmin", "5", "--fmax", "1000", "--q",
      "5,10,25", "--b", "3,5,8", "--trials", "150", "--breakpoints", "8", "--duration", "60"},
     "input = \"force_history.txt\"\nunits = \"metric\"\nfmin = 5\nfmax = 1000.0\n"
     "q = [5, 10, 25]\nb = [3, 5, 8]\ntrials = 150\nbreakpoints = 8\nduration = 60\n"},
    {"slopes_phase2",
     {"sweep_bursts.txt", "--units", "english", "--fmin", "20", "--fmax", "1500", "--q", "10",
      "--b", "4", "--trials", "1500", "--breakpoints", "5", "--slope-limit", "12",
      "--first-slope-positive", "--last-slope-negative", "--duration", "30"},
     "input = \"sweep_bursts.txt\"\nunits = \"english\"\nfmin = 20\nfmax = 1500\nq = [10]\n"
     "b = [4]\ntrials = 1500\nbreakpoints = 5\nslope_limit = 12\nfirst_slope_positive = true\n"
     "last_slope_negative = true\nduration = 30\n"},
    {"mission",
     {"mission.txt", "--fmin", "10", "--fmax", "1500", "--q", "10,25", "--b", "4,6.4",
      "--trials", "60", "--breakpoints", "6", "--duration", "60"},
     // The mission's events listed in the job itself.
     "fmin = 10\nfmax = 1500\nq = [10, 25]\nb = [4, 6.4]\ntrials = 60\nbreakpoints = 6\n"
     "duration = 60\n\n[[event]]\nfile = \"force_history.txt\"\nrepeats = 400\n\n"
     "[[event]]\nfile = \"rough_road_half_second.txt\"\nrepeats = 2.5\n",
     true},
};

// Every committed result file, byte for byte, and a summary.json that agrees
// with the run's console and best.psd.  past_nyquist: the input damage files
// only, and a best.psd that ends at their last natural frequency.
void expect_golden_files(const std::string& name, const e2e::RunResult& r,
                         const std::string& label, bool past_nyquist = false) {
    ASSERT_FALSE(r.timed_out) << label;
    EXPECT_EQ(r.status, 0) << label << "\n" << r.out;
    const std::string expected_dir = golden::folder(name) + "/expected";
    if (past_nyquist) {
        ASSERT_TRUE(r.files.count("best.psd") && r.files.count("input_damage_Q10_b4.txt")) << label;
        const std::vector<double> grid = e2e::column(r.files.at("input_damage_Q10_b4.txt"), 0);
        const std::vector<double> psd = e2e::column(r.files.at("best.psd"), 0);
        EXPECT_NEAR(psd.back(), grid.back(), 1e-5 * grid.back()) << label;
    }
    for (const std::string& file : e2e::list_dir(expected_dir)) {
        if (file == "stdout.txt") continue;
        if (past_nyquist && file.compare(0, 13, "input_damage_") != 0) continue;
        auto written = r.files.find(file);
        ASSERT_NE(written, r.files.end()) << label << ": " << file << " was not written";
        EXPECT_TRUE(written->second == e2e::read_file(expected_dir + "/" + file))
            << label << ": " << file << " differs";
    }
    ASSERT_TRUE(r.files.count("summary.json")) << label;
    golden::expect_summary_matches(r.files.at("summary.json"), r.out, r.files.at("best.psd"),
                                   label);
}

TEST(ScriptedRun, EveryGoldenRunFromOptionsAndFromAJobFileWritesItsFiles) {
    for (const Equivalent& e : kEquivalents) {
        std::map<std::string, std::string> fixtures = golden_fixtures(e.golden);
        e2e::RunResult from_options = e2e::run_forcepsd(e.options, "", fixtures);
        expect_golden_files(e.golden, from_options, std::string(e.golden) + " (options)",
                            e.past_nyquist);
        // The console names every record but none of the trials' tables.
        EXPECT_EQ(from_options.out.find("PSD Coordinates"), std::string::npos) << e.golden;
        EXPECT_NE(from_options.out.find("New record: trial 0 "), std::string::npos) << e.golden;

        fixtures["run.toml"] = e.job;
        e2e::RunResult from_job = e2e::run_forcepsd({"--job", "run.toml"}, "", fixtures);
        from_job.files.erase("run.toml");
        expect_golden_files(e.golden, from_job, std::string(e.golden) + " (job file)",
                            e.past_nyquist);
    }
}

// ---- Units ------------------------------------------------------------------------

// The text after "force_rms=" on the first line of `out` holding `mark`, the
// figure's padding trimmed off its front.
std::string rms_tail(const std::string& out, const std::string& mark) {
    const std::size_t line = out.find(mark);
    if (line == std::string::npos) return "";
    const std::size_t at = out.find("force_rms=", line);
    const std::size_t end = out.find('\n', line + 1);
    if (at == std::string::npos || at > end) return "";
    std::string tail = out.substr(at + 10, end - at - 10);
    return tail.substr(tail.find_first_not_of(' '));
}

// Each unit, from options and from a job file: the report, the record lines
// and summary.json name it (metric and english keep the historic texts, the
// tables' G^2/Hz included), and the result files are the metric run's byte
// for byte: the unit changes texts only.
TEST(ScriptedRun, TheUnitChangesTheTextsOnlyAndNamedUnitsShowThemselves) {
    struct Case {
        const char* units;
        const char* heading;       // the breakpoint table's units line
        const char* rms_line;      // the final force_rms line, after the figure
        const char* written;       // the best.psd line's column
        const char* record_unit;   // after the force_rms figure of a "New record:" line
        const char* psd_unit;      // summary.json psd_unit and units.psd
        const char* value_unit;    // summary.json units.force
    } cases[] = {
        {"metric", "(Hz)      (G^2/Hz)     (N)       (dB/octave) \n", " N rms\n",
         "freq(Hz)  Force(N^2/Hz) \n", "", "N^2/Hz", "N"},
        {"english", "(Hz)      (G^2/Hz)     (N)       (dB/octave) \n", " lbf rms\n",
         "freq(Hz)  Force(lbf^2/Hz) \n", "", "lbf^2/Hz", "lbf"},
        {"N", "(Hz)      (N^2/Hz)     (N)       (dB/octave) \n", " N rms\n",
         "freq(Hz)  PSD(N^2/Hz) \n", " N", "N^2/Hz", "N"},
        {"kN", "(Hz)      (kN^2/Hz)    (N)       (dB/octave) \n", " kN rms\n",
         "freq(Hz)  PSD(kN^2/Hz) \n", " kN", "kN^2/Hz", "kN"},
        {"lbf", "(Hz)      (lbf^2/Hz)   (N)       (dB/octave) \n", " lbf rms\n",
         "freq(Hz)  PSD(lbf^2/Hz) \n", " lbf", "lbf^2/Hz", "lbf"},
        {"g", "(Hz)      (g^2/Hz)     (N)       (dB/octave) \n", " g rms\n",
         "freq(Hz)  PSD(g^2/Hz) \n", " g", "g^2/Hz", "g"},
        {"m/s2", "(Hz)      ((m/s^2)^2/Hz) (N)       (dB/octave) \n", " m/s^2 rms\n",
         "freq(Hz)  PSD((m/s^2)^2/Hz) \n", " m/s^2", "(m/s^2)^2/Hz", "m/s^2"},
    };
    const std::vector<std::string> settings = {"--fmin", "10", "--fmax", "500", "--q", "10,25",
                                               "--b", "4,6.4", "--trials", "40", "--duration", "2"};
    const char* job_settings =
        "input = \"force_history.txt\"\nfmin = 10\nfmax = 500\nq = [10, 25]\nb = [4, 6.4]\n"
        "trials = 40\nduration = 2\n";
    std::map<std::string, std::string> fixtures = golden_fixtures("example");
    std::vector<std::string> plain = {"force_history.txt"};
    plain.insert(plain.end(), settings.begin(), settings.end());
    const e2e::RunResult reference = e2e::run_forcepsd(plain, "", fixtures);
    ASSERT_EQ(reference.status, 0) << reference.out;
    // No unit given is metric, texts included.
    EXPECT_NE(reference.out.find(cases[0].heading), std::string::npos);

    for (const Case& c : cases) {
        std::vector<std::string> options = plain;
        options.insert(options.end(), {"--units", c.units});
        fixtures["run.toml"] = std::string(job_settings) + "units = \"" + c.units + "\"\n";
        const e2e::RunResult runs[] = {e2e::run_forcepsd(options, "", fixtures),
                                       e2e::run_forcepsd({"--job", "run.toml"}, "", fixtures)};
        for (const e2e::RunResult& r : runs) {
            const std::string label = std::string(c.units) + (&r == &runs[0] ? " (options)" : " (job file)");
            ASSERT_EQ(r.status, 0) << label << "\n" << r.out;
            EXPECT_NE(r.out.find(c.heading), std::string::npos) << label << "\n" << r.out;
            EXPECT_NE(r.out.find(c.written), std::string::npos) << label << "\n" << r.out;
            const std::string rms = rms_tail(r.out, "\n force_rms=");
            EXPECT_EQ(rms.substr(rms.find(' ')) + "\n", c.rms_line) << label;
            const std::string record = rms_tail(r.out, "\n New record: trial 0 ");
            const std::size_t figure_end = record.find_first_not_of("0123456789.e+-");
            ASSERT_NE(figure_end, std::string::npos) << label << ": " << record;
            EXPECT_GT(figure_end, 0u) << label << ": " << record;
            EXPECT_EQ(record.substr(figure_end), std::string(c.record_unit) + " ") << label;

            const nlohmann::json summary = nlohmann::json::parse(r.files.at("summary.json"));
            EXPECT_EQ(summary["units"]["system"], c.units) << label;
            EXPECT_EQ(summary["units"]["force"], c.value_unit) << label;
            EXPECT_EQ(summary["units"]["psd"], c.psd_unit) << label;
            EXPECT_EQ(summary["psd_unit"], c.psd_unit) << label;
            EXPECT_EQ(summary["force_rms"], nlohmann::json::parse(reference.files.at("summary.json"))["force_rms"])
                << label;
            for (const auto& file : reference.files) {
                if (file.first == "summary.json" || file.first == "run.toml") continue;
                ASSERT_TRUE(r.files.count(file.first)) << label << ": no " << file.first;
                EXPECT_TRUE(r.files.at(file.first) == file.second) << label << ": " << file.first << " differs";
            }
        }
    }

    // The search's own lines in a named unit: every trial's and record's
    // force_rms figure is followed by the unit.
    std::vector<std::string> verbose = plain;
    verbose.insert(verbose.end(), {"--units", "g", "--verbose"});
    const e2e::RunResult r = e2e::run_forcepsd(verbose, "", fixtures);
    ASSERT_EQ(r.status, 0);
    const std::size_t records = count_of(r.out, "\n  Record: record=");
    EXPECT_EQ(records, 40u);
    EXPECT_EQ(count_of(r.out, "\n   Trial:  ratio="), records);
    EXPECT_EQ(count_of(r.out, " g   \n  Record: record="), records);
    EXPECT_EQ(count_of(r.out, " g \n"), records);
    EXPECT_EQ(count_of(r.out, "(Hz)      (g^2/Hz)     (N)"), records + 1);  // and the optimum's
    EXPECT_EQ(r.out.find("G^2/Hz"), std::string::npos);
}

// --verbose prints the dialogue's reports of the search: the console from
// the trials to the end is the dialogue's, the elapsed time aside.
TEST(ScriptedRun, VerboseShowsTheDialoguesReportsAndQuietNothing) {
    const Equivalent& e = kEquivalents[0];
    std::vector<std::string> verbose = e.options;
    verbose.push_back("--verbose");
    e2e::RunResult r = e2e::run_forcepsd(verbose, "", golden_fixtures(e.golden));
    ASSERT_EQ(r.status, 0);
    const std::string dialogue =
        golden::mask_elapsed(e2e::read_file(golden::folder(e.golden) + "/expected/stdout.txt"));
    const std::string from = "\n\n Phase 1, Trial 0,";
    const std::string to = "\n Elapsed Time = <masked> sec \n";
    const std::string out = golden::mask_elapsed(r.out);
    ASSERT_NE(out.find(from), std::string::npos);
    ASSERT_NE(out.find(to), std::string::npos);
    EXPECT_EQ(out.substr(out.find(from), out.find(to) + to.size() - out.find(from)),
              dialogue.substr(dialogue.find(from), dialogue.find(to) + to.size() - dialogue.find(from)));

    std::vector<std::string> quiet = e.options;
    quiet.push_back("--quiet");
    e2e::RunResult q = e2e::run_forcepsd(quiet, "", golden_fixtures(e.golden));
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out, "");
    EXPECT_TRUE(q.files.count("best.psd"));
}

// A denser grid: the example at 48 points per octave from 10 to 500 Hz (the
// history's Nyquist frequency is 1000 Hz, so fmax ends it) completes, and
// every input damage file has one line per grid point, fmin 2^(k/48) below
// 500 Hz and 500 Hz itself: 2 + floor(48 log2(50)) = 272 lines.
TEST(ScriptedRun, ADenserGridWritesOneLinePerNaturalFrequency) {
    const Equivalent& e = kEquivalents[0];
    std::vector<std::string> options = e.options;
    for (const char* more : {"--trials", "20", "--points-per-octave", "48"}) options.push_back(more);
    e2e::RunResult r = e2e::run_forcepsd(options, "", golden_fixtures(e.golden));
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.out;
    const long expected_lines = 2 + static_cast<long>(std::floor(48.0 * std::log2(500.0 / 10.0)));
    ASSERT_EQ(expected_lines, 272);
    for (const char* name : {"input_damage_Q10_b4.txt", "input_damage_Q25_b6p4.txt"}) {
        ASSERT_TRUE(r.files.count(name)) << name;
        const std::string& text = r.files.at(name);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), expected_lines) << name;
    }
    const nlohmann::json summary = nlohmann::json::parse(r.files.at("summary.json"));
    EXPECT_EQ(summary["settings"]["points_per_octave"], 48);
    EXPECT_EQ(summary["grid_points"], expected_lines);
}

// ---- Many breakpoints ---------------------------------------------------------------

// The example history with `more` options; standard error in the output.
e2e::RunResult run_example_with(const std::vector<std::string>& more) {
    std::vector<std::string> args = {"force_history.txt", "--fmin", "10", "--fmax", "500", "--q",
                                     "10,25", "--b", "4,6.4", "--duration", "2", "--no-progress"};
    args.insert(args.end(), more.begin(), more.end());
    return e2e::run_forcepsd(args, "", golden_fixtures("example"));
}

// 40 breakpoints, more than the dialogue takes, through the random search
// (phase 1 and phase 2): every candidate sits on distinct points of the
// grid, 10 Hz x 2^(j/24) up to 500 Hz, so best.psd does too.
TEST(ScriptedRun, FortyBreakpointsGiveARisingPsdOnGridPoints) {
    e2e::RunResult r = run_example_with({"--breakpoints", "40", "--trials", "200"});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(r.files.count("best.psd") && r.files.count("summary.json"));
    std::istringstream best(r.files.at("best.psd"));
    std::vector<double> freq;
    double f = 0.0, psd = 0.0;
    while (best >> f >> psd) {
        freq.push_back(f);
        EXPECT_TRUE(psd > 0.0 && std::isfinite(psd)) << f;
    }
    ASSERT_EQ(freq.size(), 40u);
    EXPECT_EQ(freq.front(), 10.0);
    EXPECT_EQ(freq.back(), 500.0);
    for (std::size_t k = 1; k < freq.size(); ++k) {
        EXPECT_GT(freq[k], freq[k - 1]) << k;
        const double steps = 24.0 * std::log2(freq[k] / 10.0);  // grid steps above 10 Hz
        if (k + 1 < freq.size()) {
            EXPECT_NEAR(steps, std::round(steps), 1e-3) << freq[k] << " Hz is not a grid point";
        }
    }
    const nlohmann::json summary = nlohmann::json::parse(r.files.at("summary.json"));
    EXPECT_EQ(summary["status"], "complete");
    EXPECT_EQ(summary["trials_done"], 200);
    EXPECT_EQ(summary["breakpoints"].size(), 40u);
    const double record = summary["record"];
    EXPECT_TRUE(std::isfinite(record) && record >= 1.0) << record;  // an envelope: ratio >= 1
}

// 24 breakpoints refined: 45 variables, far more interior frequencies than a
// draw keeps in order by chance; the refinement spends its whole budget and
// never more.
TEST(ScriptedRun, RefinementOfTwentyFourBreakpointsKeepsToItsBudget) {
    e2e::RunResult r = run_example_with({"--breakpoints", "24", "--trials", "50", "--refine=400"});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(r.files.count("summary.json"));
    const nlohmann::json summary = nlohmann::json::parse(r.files.at("summary.json"));
    EXPECT_EQ(summary["status"], "complete");
    EXPECT_EQ(summary["refinement"]["evaluations"], 400);
    EXPECT_TRUE(std::isfinite(summary["record"].get<double>()));
    std::istringstream out(r.out);
    int progress_lines = 0;
    for (std::string line; std::getline(out, line);) {
        const std::size_t at = line.find("Refinement: evaluations=");
        if (at == std::string::npos) continue;
        ++progress_lines;
        EXPECT_LE(std::stoi(line.substr(at + 24)), 400) << line;
    }
    EXPECT_GT(progress_lines, 0);
}

// ---- Bad options, values and inputs -------------------------------------------

TEST(ScriptedRun, BadOptionsAndInputsAreRefusedWithTheirStatusAndNoFiles) {
    const std::string history = "t f\n0 1\n0.001 -2\n0.002 3\n0.003 -1\n";
    const std::vector<std::string> good = {"--fmin", "10", "--fmax", "200", "--q", "10",
                                           "--b", "4", "--duration", "1"};
    auto with = [&](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {with({"h.txt"}, with(good, {"--bogus"})), 2, "unknown option --bogus"},
        {{"h.txt", "--fmin", "10"}, 2, "missing required options: --fmax, --q, --b, --duration"},
        {with({"h.txt"}, with(good, {"--fmax", "abc"})), 2, "--fmax: \"abc\" is not a number"},
        {with({"h.txt"}, with(good, {"--q", "0.5"})), 2, "--q: must be above 0.5, not 0.5"},
        {with({"h.txt"}, with(good, {"--fmin", "300"})), 2, "--fmin: must be below --fmax"},
        {with({"h.txt"}, with(good, {"--breakpoints", "41"})), 2, "--breakpoints: must be 3 to 40"},
        {with({"h.txt"}, with(good, {"--duration", "0"})), 2, "--duration: must be above 0"},
        {with({"h.txt"}, with(good, {"--b", ""})), 2, "--b"},
        {with({"h.txt"}, with(good, {"--job", "missing.toml"})), 2,
         "job file missing.toml: cannot open it"},
        {with({"h.txt"}, with(good, {"--job", "broken.toml"})), 2, "job file broken.toml, line 2"},
        {with({"h.txt"}, with(good, {"--output-dir", "h.txt/results"})), 2,
         "output folder h.txt/results: cannot create it"},
        {with({"nothing.txt"}, good), 3, "nothing.txt: cannot open it"},
        {with({"descending.txt"}, good), 3, "descending.txt, line 3: time 0.001 after 0.002"},
        {with({"varying.txt"}, good), 3, "varying.txt: the time step varies from 0.001 to 0.002"},
    };
    const std::map<std::string, std::string> fixtures = {
        {"h.txt", history},
        {"broken.toml", "fmin = 10\nfmax = = 3\n"},
        {"descending.txt", "0 1\n0.002 2\n0.001 3\n"},
        {"varying.txt", "0 1\n0.001 2\n0.003 3\n0.004 1\n"},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& a : c.args) label += a + " ";
        std::string dir = e2e::make_temp_dir();
        for (const auto& f : fixtures) e2e::write_file(dir + "/" + f.first, f.second);
        e2e::RunResult r = e2e::run_in(dir, FORCEPSD_BIN, c.args, "", 60, true);
        e2e::remove_tree(dir);
        EXPECT_EQ(r.status, c.status) << label << "\n" << r.out;
        EXPECT_NE(r.out.find("forcepsd: " + c.message), std::string::npos) << label << "\n" << r.out;
        EXPECT_TRUE(r.files.empty()) << label << ": " << r.files.begin()->first;
    }
}

// ---- Interrupt --------------------------------------------------------------------

// A run started in `dir` in the background; standard output and error to files.
struct Background {
    pid_t pid = -1;
    std::string out_path;
};

Background start_in(const std::string& dir, const std::vector<std::string>& args,
                    const std::string& answers) {
    Background b;
    b.out_path = dir + "/../" + dir.substr(dir.rfind('/') + 1) + ".out";
    const std::string in_path = b.out_path + ".in";
    e2e::write_file(in_path, answers);
    b.pid = fork();
    if (b.pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (!std::freopen(in_path.c_str(), "r", stdin)) _exit(127);
        if (!std::freopen(b.out_path.c_str(), "w", stdout)) _exit(127);
        if (!std::freopen((b.out_path + ".err").c_str(), "w", stderr)) _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(FORCEPSD_BIN));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(FORCEPSD_BIN, argv.data());
        _exit(127);
    }
    return b;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// Waits until the run's console holds `count` copies of `mark` (false after
// two minutes or when the run ended first).
bool wait_for_console(const Background& b, const std::string& mark, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
        if (count_of(e2e::read_file(b.out_path), mark) >= count) return true;
        int status = 0;
        if (waitpid(b.pid, &status, WNOHANG) == b.pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// SIGINT once the search has set records: the trial ends, every result file
// is written for the record holder so far, summary.json says "interrupted",
// one line on standard error, status 130 and no temporary file; for the
// dialogue as for a scripted run.
TEST(ScriptedRun, InterruptDuringTheSearchWritesTheRecordHolderAndExits130) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string answers;
        std::string mark;   // console text that a committed trial or record leaves
        std::size_t marks;
    } cases[] = {
        {"scripted",
         {"force_history.txt", "--fmin", "10", "--fmax", "500", "--q", "10,25", "--b", "4,6.4",
          "--trials", "100000", "--duration", "2", "--threads", "2"},
         "",
         "New record:",
         3},
        {"dialogue", {"force_history.txt"}, "2\n10\n500\n1\n10\n1\n4\n100000\n6\n2\n2\n2\n2\n",
         "  Record: record=", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = e2e::make_temp_dir();
        e2e::write_file(dir + "/force_history.txt",
                        e2e::read_file(std::string(FORCEPSD_SOURCE_DIR) +
                                       "/examples/force_history.txt"));
        Background b = start_in(dir, c.args, c.answers);
        ASSERT_TRUE(wait_for_console(b, c.mark, c.marks)) << e2e::read_file(b.out_path);
        kill(b.pid, SIGINT);
        int status = 0;
        waitpid(b.pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 130);
        const std::string err = e2e::read_file(b.out_path + ".err");
        EXPECT_EQ(count_of(err, "forcepsd: interrupted after "), 1u) << err;

        const std::set<std::string> names = e2e::list_dir(dir);
        for (const std::string& name : names) EXPECT_NE(name[0], '.') << "temporary " << name;
        ASSERT_TRUE(names.count("best.psd"));
        ASSERT_TRUE(names.count("summary.json"));
        const std::string best = e2e::read_file(dir + "/best.psd");
        EXPECT_EQ(count_of(best, "\n"), 6u) << best;
        nlohmann::json summary = nlohmann::json::parse(e2e::read_file(dir + "/summary.json"));
        EXPECT_EQ(summary["status"], "interrupted");
        EXPECT_GT(summary["trials_done"].get<int>(), 0);
        EXPECT_LT(summary["trials_done"].get<int>(), 100000);
        golden::expect_summary_matches(e2e::read_file(dir + "/summary.json"),
                                       e2e::read_file(b.out_path), best, c.what, "interrupted");
        e2e::remove_tree(dir);
        unlink(b.out_path.c_str());
        unlink((b.out_path + ".err").c_str());
        unlink((b.out_path + ".in").c_str());
    }
}

// ---- Whole files only ----------------------------------------------------------

// Under a file size limit of 2,000 bytes (longer writes fail as on a full
// disk) every result file is either whole, as a run without the limit
// writes it, or absent; the run says which failed and ends with status 4.
TEST(ScriptedRun, FileSizeLimitLeavesEachResultWholeOrAbsent) {
    const Equivalent& e = kEquivalents[0];
    const std::map<std::string, std::string> fixtures = golden_fixtures(e.golden);
    e2e::RunResult reference = e2e::run_forcepsd(e.options, "", fixtures);
    ASSERT_EQ(reference.status, 0);

    const std::string dir = e2e::make_temp_dir();
    for (const auto& f : fixtures) e2e::write_file(dir + "/" + f.first, f.second);
    // The messages come through a pipe: a console file would be cut by the
    // limit too.  --quiet keeps them well below a pipe's capacity.
    int messages[2];
    ASSERT_EQ(pipe(messages), 0);
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
        rlimit limit{2000, 2000};
        setrlimit(RLIMIT_FSIZE, &limit);
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (!std::freopen("/dev/null", "r", stdin)) _exit(127);
        dup2(messages[1], 1);
        dup2(messages[1], 2);
        close(messages[0]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(FORCEPSD_BIN));
        for (const std::string& a : e.options) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(const_cast<char*>("--quiet"));
        argv.push_back(nullptr);
        execv(FORCEPSD_BIN, argv.data());
        _exit(127);
    }
    close(messages[1]);
    std::string console;
    char block[4096];
    for (ssize_t got; (got = read(messages[0], block, sizeof block)) > 0;) console.append(block, got);
    close(messages[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4) << console;

    std::size_t absent = 0;
    for (const auto& file : reference.files) {
        if (file.first == "summary.json") continue;
        const std::string path = dir + "/" + file.first;
        if (access(path.c_str(), F_OK) != 0) {
            ++absent;
            EXPECT_NE(console.find("could not write " + file.first + ": File too large"),
                      std::string::npos)
                << file.first << "\n" << console;
            continue;
        }
        EXPECT_TRUE(e2e::read_file(path) == file.second) << file.first << " is not whole";
    }
    EXPECT_GT(absent, 0u);  // the damage and extreme-response files exceed 2,000 bytes
    for (const std::string& name : e2e::list_dir(dir)) {
        EXPECT_NE(name[0], '.') << "temporary " << name;
    }
    e2e::remove_tree(dir);
}

}  // namespace
