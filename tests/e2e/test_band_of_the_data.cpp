// The band against the data end to end: fmax above the history's Nyquist
// frequency (a scripted run's PSD ends at the grid's last point, the
// dialogue's at fmax as it always has, both say so once), a grid above a
// tenth of the sample rate (said once), and --oversample (its range, its
// key, summary.json).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e.h"

namespace {

// The bundled example: 4000 samples at 2000 samples/s, Nyquist 1000 Hz; the
// grid from 10 Hz ends at 1015.94 Hz, its first point above.
std::map<std::string, std::string> example() {
    return {{"force_history.txt",
             e2e::read_file(std::string(FORCEPSD_SOURCE_DIR) + "/examples/force_history.txt")}};
}

const char* const kNyquistWarning = "lies above the Nyquist frequency of the data, 1000 Hz";
const char* const kTenthWarning = "above a tenth of the sample rate (200 Hz)";

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The whole line of `text` holding `part` ("" when none).
std::string line_with(const std::string& text, const std::string& part) {
    const std::size_t at = text.find(part);
    if (at == std::string::npos) return "";
    const std::size_t start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    return text.substr(start, text.find('\n', at) - start);
}

e2e::RunResult scripted(const std::vector<std::string>& args,
                        std::map<std::string, std::string> fixtures = example()) {
    return e2e::run_forcepsd_with_links(args, "", fixtures, {}, 120, true);
}

TEST(BandOfTheData, AScriptedPsdPastNyquistEndsAtTheGridsLastPointAndSaysSoOnce) {
    const std::vector<std::string> band = {"--fmin", "10", "--fmax", "5000", "--q", "10", "--b", "4",
                                           "--trials", "30", "--duration", "2", "--no-progress"};
    std::vector<std::string> options = {"force_history.txt"};
    options.insert(options.end(), band.begin(), band.end());
    std::map<std::string, std::string> with_job = example();
    with_job["run.toml"] = "input = \"force_history.txt\"\nfmin = 10\nfmax = 5000\nq = 10\nb = 4\n"
                           "trials = 30\nduration = 2\n";
    const struct {
        const char* label;
        e2e::RunResult run;
    } runs[] = {{"options", scripted(options)},
                {"job file", scripted({"--job", "run.toml", "--no-progress"}, with_job)}};
    for (const auto& one : runs) {
        const e2e::RunResult& r = one.run;
        ASSERT_EQ(r.status, 0) << one.label << "\n" << r.out;
        const std::vector<double> grid = e2e::column(r.files.at("input_damage_Q10_b4.txt"), 0);
        const std::vector<double> psd = e2e::column(r.files.at("best.psd"), 0);
        EXPECT_NEAR(grid.back(), 1015.94, 0.01) << one.label;
        EXPECT_NEAR(psd.back(), grid.back(), 1e-5 * grid.back()) << one.label;
        const nlohmann::json summary = nlohmann::json::parse(r.files.at("summary.json"));
        EXPECT_NEAR(summary["breakpoints"].back()[0].get<double>(), grid.back(), 1e-7 * grid.back()) << one.label << ": the file keeps 8 digits";
        EXPECT_EQ(summary["settings"]["fmax"], 5000.0) << one.label << ": the setting as given";
        EXPECT_EQ(count_of(r.out, "Nyquist frequency of the data"), 1u) << one.label << "\n" << r.out;
        const std::string line = line_with(r.out, kNyquistWarning);
        EXPECT_EQ(line.compare(0, 28, "forcepsd: warning: fmax (500"), 0) << line;
        EXPECT_NE(line.find("end at 1015.94 Hz"), std::string::npos) << line;
        EXPECT_EQ(count_of(r.out, "a tenth of the sample rate"), 1u) << one.label;
    }
}

TEST(BandOfTheData, TheDialoguesPsdPastNyquistStillEndsAtFmaxWithTheWarningOnStandardErrorOnly) {
    // The golden example's answers with the ending frequency at 5000 Hz.
    const std::string answers = "2\nforce_history.txt\n10\n5000\n1\n10\n1\n4\n30\n6\n2\n2\n2\n2.0\n";
    const e2e::RunResult quiet_stderr = e2e::run_forcepsd({}, answers, example());
    const std::string dir = e2e::make_temp_dir();
    for (const auto& f : example()) e2e::write_file(dir + "/" + f.first, f.second);
    const e2e::RunResult merged = e2e::run_in(dir, FORCEPSD_BIN, {}, answers, 120, true);
    e2e::remove_tree(dir);
    for (const e2e::RunResult* r : {&quiet_stderr, &merged}) {
        ASSERT_TRUE(r->files.count("best.psd")) << r->out;
        EXPECT_EQ(e2e::column(r->files.at("best.psd"), 0).back(), 5000.0);
    }
    EXPECT_EQ(quiet_stderr.out.find("Nyquist frequency of the data"), std::string::npos);
    EXPECT_EQ(count_of(merged.out, "Nyquist frequency of the data"), 1u) << merged.out;
    EXPECT_NE(line_with(merged.out, kNyquistWarning).find("(best.psd still ends at 5000 Hz)"),
              std::string::npos);
    // The under-count above a tenth of the rate is no dialogue report.
    EXPECT_EQ(merged.out.find("a tenth of the sample rate"), std::string::npos);
}

TEST(BandOfTheData, OversampleIsCheckedRecordedAndLeavesNoTenthOfTheRateWarning) {
    const std::vector<std::string> base = {"force_history.txt", "--fmin", "10", "--fmax", "800", "--q", "10",
                                           "--b", "4", "--trials", "20", "--duration", "2", "--no-progress"};
    const struct {
        std::vector<std::string> extra;
        int status;
        const char* said;  // in the console, or the error line
    } cases[] = {
        {{}, 0, kTenthWarning},
        {{"--oversample", "1"}, 0, kTenthWarning},
        {{"--oversample", "4"}, 0, ""},
        {{"--oversample", "0"}, 2, "forcepsd: --oversample: must be 1 to 16, not 0"},
        {{"--oversample=2.5"}, 2, "forcepsd: --oversample: \"2.5\" is not a whole number"},
    };
    std::map<std::string, std::string> outputs;
    for (const auto& c : cases) {
        std::vector<std::string> args = base;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const e2e::RunResult r = scripted(args);
        const std::string label = c.extra.empty() ? "default" : c.extra.back();
        ASSERT_EQ(r.status, c.status) << label << "\n" << r.out;
        if (c.status != 0) {
            EXPECT_EQ(r.out, std::string(c.said) + "\n") << label;
            EXPECT_TRUE(r.files.empty()) << label;
            continue;
        }
        EXPECT_EQ(count_of(r.out, "a tenth of the sample rate"), *c.said ? 1u : 0u) << label << "\n" << r.out;
        const nlohmann::json summary = nlohmann::json::parse(r.files.at("summary.json"));
        EXPECT_EQ(summary["settings"]["oversample"], c.extra.empty() ? 1 : std::stoi(c.extra.back())) << label;
        outputs[label] = r.files.at("input_damage_Q10_b4.txt");
    }
    EXPECT_EQ(outputs["default"], outputs["1"]);
    EXPECT_NE(outputs["default"], outputs["4"]);

    // A life profile resamples its history events alike: one event of the
    // same history, once, has the same input damage.
    std::map<std::string, std::string> profile = example();
    profile["life.toml"] = "fmin = 10\nfmax = 800\nq = 10\nb = 4\ntrials = 20\nduration = 2\n"
                           "oversample = 4\n\n[[event]]\nfile = \"force_history.txt\"\nrepeats = 1\n";
    const e2e::RunResult life = scripted({"--job", "life.toml", "--no-progress"}, profile);
    ASSERT_EQ(life.status, 0) << life.out;
    EXPECT_EQ(life.files.at("input_damage_Q10_b4.txt"), outputs["4"]);

    // A job file's key, checked as the option is.
    std::map<std::string, std::string> fixtures = example();
    fixtures["run.toml"] = "input = \"force_history.txt\"\nfmin = 10\nfmax = 800\nq = 10\nb = 4\n"
                           "duration = 2\noversample = 17\n";
    const e2e::RunResult job = scripted({"--job", "run.toml"}, fixtures);
    EXPECT_EQ(job.status, 2);
    EXPECT_EQ(job.out, "forcepsd: job file run.toml, line 7: key \"oversample\" must be 1 to 16, not 17\n");
}

}  // namespace
