// The measured PSD of a run end to end: measured_psd.txt and its summary for
// a life profile of histories at two sample rates, the job key beside the
// option, and the resolutions a record or band cannot give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e.h"
#include "welch_psd.h"

namespace {


// These tests run the forcepsd program on history files written for each case and judge it by its
// exit status, console text and result files. The successful runs are checked through
// measured_psd.txt, which is parsed back into rows of numbers, and through the measured_psd part
// of summary.json. The shared settings fix the analysis band at 10 to 400 Hz, so a case differs
// only in its inputs and the resolution it asks for. Each test skips itself when the build has no
// FFT.
const int kStatusSettings = 2;

std::string example(const std::string& name) {
    return e2e::read_file(std::string(FORCEPSD_SOURCE_DIR) + "/examples/" + name);
}

// 4 s of a 100 Hz sine of amplitude 10 sampled at 1024 Hz, as a history file.
std::string sine_history() {
    std::ostringstream out;
    out << "Time (sec), Force (N)\n";
    // The samples hold 400 whole periods of the sine, so its mean square is 10 * 10 / 2 = 50, the
    // figure the life profile test expects back.
    for (int i = 0; i < 4096; ++i) {
        char line[64];
        const double t = i / 1024.0;
        std::snprintf(line, sizeof line, "%.9f, %.9g\n", t, 10.0 * std::sin(2.0 * std::acos(-1.0) * 100.0 * t));
        out << line;
    }
    return out.str();
}

// Splits each line after the header at white space, whatever its number of fields, so callers
// check a row's size before indexing it.
std::vector<std::vector<double>> rows_of(const std::string& text) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<double> row;
        // Fields are read as text first because stream extraction into a double cannot be relied
        // on to accept "nan". Other text that is not a number makes std::stod throw, which fails
        // the test.
        std::string field;
        while (fields >> field) row.push_back(field == "nan" ? NAN : std::stod(field));
        rows.push_back(row);
    }
    return rows;
}

const std::vector<std::string> kSettings = {"--fmin", "10", "--fmax", "400", "--q", "10", "--b", "4",
                                            "--duration", "60", "--trials", "5", "--quiet"};

std::vector<std::string> with(std::vector<std::string> args) {
    args.insert(args.end(), kSettings.begin(), kSettings.end());
    return args;
}

// The second history's lines (1024 Hz / 144 samples) lie between the
// first's (2000 Hz / 288): its values are taken onto the first's lines,
// nan above its last.
TEST(MeasuredPsdRun, ALifeProfileWritesEveryHistoryOnTheFirstOnesLines) {
    if (!welch_fft_available()) GTEST_SKIP() << "built without kissfft";
    const std::string mission = "# forcepsd mission\n400 force_history.txt\n2 sine.txt\n";
    const e2e::RunResult r = e2e::run_forcepsd(
        with({"mission.txt", "--psd-resolution", "7"}), "",
        {{"mission.txt", mission}, {"force_history.txt", example("force_history.txt")}, {"sine.txt", sine_history()}});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(r.files.count("measured_psd.txt"));
    const std::string text = r.files.at("measured_psd.txt");
    // The column order matters below: columns 1 and 2 belong to the first history, 3 and 4 to the
    // sine.
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "# frequency_Hz average_force_history.txt max_hold_force_history.txt "
              "average_sine.txt max_hold_sine.txt");
    const nlohmann::json summary = nlohmann::json::parse(r.files.at("summary.json"))["measured_psd"];
    ASSERT_EQ(summary["histories"].size(), 2u);
    const double resolution = summary["resolution"];
    EXPECT_EQ(summary["histories"][0]["segment_length"], 288);
    // The resolution reported is the one obtained, not the 7 Hz asked for: 2000 / 288 is about
    // 6.944 Hz.
    EXPECT_DOUBLE_EQ(resolution, 2000.0 / 288.0);
    EXPECT_EQ(summary["histories"][1]["segment_length"], 144);
    // Segments of 144 samples start every 72, half overlapped. The integer division gives 4024 /
    // 72 = 55, and the incomplete last segment is dropped.
    EXPECT_EQ(summary["histories"][1]["segments"], (4096 - 72) / 72);
    EXPECT_EQ(summary["window"], "hann");

    const std::vector<std::vector<double>> rows = rows_of(text);
    // A 288-sample segment gives 288 / 2 + 1 = 145 lines, from 0 to 1000 Hz.
    ASSERT_EQ(rows.size(), 145u);
    double sine_power = 0.0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        ASSERT_EQ(rows[k].size(), 5u);
        // The tolerance is relative, so it is zero at k = 0 and the first line must be exactly 0
        // Hz.
        EXPECT_NEAR(rows[k][0], k * resolution, 1e-9 * k * resolution);
        // A maximum over segments cannot be less than their average.
        EXPECT_GE(rows[k][2], rows[k][1]);
        if (rows[k][0] > 512.0) {
            EXPECT_TRUE(std::isnan(rows[k][3])) << rows[k][0];
        } else {
            EXPECT_GE(rows[k][4], rows[k][3]);
            // Density times line spacing, summed over the lines, approximates the mean square.
            sine_power += rows[k][3] * resolution;
        }
    }
    // Taken onto other lines, the sine keeps its mean square A^2/2 to a few percent.
    EXPECT_NEAR(sine_power, 50.0, 2.5);
}

TEST(MeasuredPsdRun, TheJobKeyGivesTheOptionsFile) {
    if (!welch_fft_available()) GTEST_SKIP() << "built without kissfft";
    const std::map<std::string, std::string> fixtures = {{"h.txt", example("force_history.txt")}};
    const e2e::RunResult by_option = e2e::run_forcepsd(with({"h.txt", "--psd-resolution", "5"}), "", fixtures);
    std::map<std::string, std::string> with_job = fixtures;
    // These keys must stay equal to kSettings, or the two runs would differ by more than where the
    // resolution is given.
    with_job["run.toml"] = "input = \"h.txt\"\nfmin = 10\nfmax = 400\nq = 10\nb = 4\nduration = 60\n"
                           "trials = 5\nquiet = true\npsd_resolution = 5\n";
    const e2e::RunResult by_job = e2e::run_forcepsd({"--job", "run.toml"}, "", with_job);
    ASSERT_EQ(by_option.status, 0);
    ASSERT_EQ(by_job.status, 0);
    ASSERT_TRUE(by_option.files.count("measured_psd.txt"));
    EXPECT_EQ(by_job.files.at("measured_psd.txt"), by_option.files.at("measured_psd.txt"));
    EXPECT_EQ(rows_of(by_option.files.at("measured_psd.txt")).size(), 201u);  // 400 samples: lines 0 .. 200
}

// Each refusal is one line naming the option, exit status 2, no file left.
TEST(MeasuredPsdRun, AResolutionTheRecordOrBandCannotGiveIsRefused) {
    if (!welch_fft_available()) GTEST_SKIP() << "built without kissfft";
    const struct {
        const char* resolution;
        const char* words;
    } cases[] = {
        {"0.5", "0.5 Hz is too fine for h.txt (channel Force (N)): its 2 s give 1 segment of 2 s"},
        {"60", "60 Hz is too coarse for the band 10 to 400 Hz: it gives 7 lines in it"},
        {"0", "--psd-resolution: must be above 0, not 0"},
    };
    for (const auto& c : cases) {
        const std::string dir = e2e::make_temp_dir();
        e2e::write_file(dir + "/h.txt", example("force_history.txt"));
        // The run uses a directory the test owns, so its contents can be listed afterwards and
        // must be listed before it is removed.
        const e2e::RunResult r = e2e::run_in(dir, FORCEPSD_BIN, with({"h.txt", "--psd-resolution", c.resolution}),
                                             "", 60, true);
        EXPECT_EQ(r.status, kStatusSettings) << c.resolution;
        EXPECT_NE(r.out.find(c.words), std::string::npos) << r.out;
        // The first two expected texts do not contain the option's name, so it is looked for
        // separately.
        EXPECT_NE(r.out.find("--psd-resolution"), std::string::npos) << r.out;
        EXPECT_EQ(e2e::lines_but_warnings(r.out), 1) << r.out;
        EXPECT_EQ(e2e::list_dir(dir), std::set<std::string>{"h.txt"}) << c.resolution;
        e2e::remove_tree(dir);
    }
}

}  // namespace
