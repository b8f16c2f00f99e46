// The drive signal of a run end to end: the files of --synthesize and
// --verify on the bundled example, the job keys beside the options, and the
// settings a synthesis refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e.h"
#include "random_phase.h"
#include "sound_encoder.h"

namespace {


// The path hangs on the FORCEPSD_SOURCE_DIR macro fixed when the test is built, so the source tree
// must still be there when it runs.
std::string example_history() {
    return e2e::read_file(std::string(FORCEPSD_SOURCE_DIR) + "/examples/force_history.txt");
}

// The relative name h.txt means that each run has to put that file in its directory. Two Q values
// and one b make two damage cases, Q 10 then Q 25, which the size and the index into the verify
// results rely on. The tests' sample rates are chosen around the 500 Hz fmax.
const std::vector<std::string> kSettings = {"h.txt", "--fmin", "10", "--fmax", "500", "--q", "10,25", "--b", "4",
                                            "--duration", "30", "--trials", "20", "--quiet"};

// Works on a copy, so the shared settings stay as they are from one run to the next.
std::vector<std::string> with(std::vector<std::string> extra) {
    std::vector<std::string> args = kSettings;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Both halves are needed: the signal is made by a random-phase transform and then stored as a wav.
// Tests that expect a signal skip without either one.
bool can_synthesize() { return random_phase_available() && wav_encoder_available(); }

TEST(SynthesisRun, WritesTheHistoryItsTextAndTheVerifyFiles) {
    if (!can_synthesize()) GTEST_SKIP() << "built without kissfft or libsndfile";
    const e2e::RunResult r = e2e::run_forcepsd(with({"--synthesize", "--synthesis-text", "--verify", "--seed", "3",
                                                     "--synthesis-seconds", "4"}),
                                               "", {{"h.txt", example_history()}});
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* name : {"synthesized.wav", "synthesized.txt", "verify_damage_Q10_b4.txt", "verify_damage_Q25_b4.txt"}) {
        EXPECT_TRUE(r.files.count(name)) << name;
    }
    const nlohmann::json summary = nlohmann::json::parse(r.files.at("summary.json"));
    const nlohmann::json& syn = summary["synthesis"];
    EXPECT_EQ(syn["sample_rate"], 2000.0);  // the input's, above 2.56 x 500 Hz
    // 4 seconds at 2000 samples/s.
    EXPECT_EQ(syn["samples"], 8000);
    EXPECT_EQ(syn["seed"], 3);
    EXPECT_NEAR(syn["rms"].get<double>(), syn["psd_rms"].get<double>(), 0.01 * syn["psd_rms"].get<double>());
    ASSERT_EQ(syn["verify"].size(), 2u);
    const std::vector<std::string> files = summary["files"];
    EXPECT_NE(std::find(files.begin(), files.end(), "synthesized.wav"), files.end());

    // The text: 8000 lines of time and value, the largest |value| the wav's scale.
    const std::vector<double> time = e2e::column(r.files.at("synthesized.txt"), 0);
    // Both columns come from the same lines, so the fatal size check on the values also guards the
    // read of time[1].
    const std::vector<double> value = e2e::column(r.files.at("synthesized.txt"), 1);
    ASSERT_EQ(value.size(), 8000u);
    EXPECT_DOUBLE_EQ(time[1], 1.0 / 2000.0);
    double peak = 0.0;
    for (double v : value) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, syn["scale"].get<double>(), 1e-8 * peak);
    // The wav: a 32-bit float WAV of 8000 samples.
    const std::string& wav = r.files.at("synthesized.wav");
    // A RIFF file has its tag in bytes 0 to 3, a size in bytes 4 to 7 and the form type in bytes 8
    // to 11.
    EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(wav.compare(8, 4, "WAVE"), 0);
    // A lower bound of 32000 bytes for the samples alone, since the headers come on top.
    EXPECT_GE(wav.size(), 8000u * 4u);

    // The smallest ratio of a case is the least of its file's fourth column.
    const std::string& verify = r.files.at("verify_damage_Q25_b4.txt");
    // Columns count from 0, so 3 is the ratio and 2 the input's damage it is judged against.
    const std::vector<double> ratio = e2e::column(verify, 3), input = e2e::column(verify, 2);
    double least = INFINITY;
    for (std::size_t k = 0; k < ratio.size(); ++k) {
        // Rows where the input does no damage are left out, as a ratio to zero says nothing.
        if (input[k] > 0.0) least = std::min(least, ratio[k]);
    }
    EXPECT_NEAR(syn["verify"][1]["min_damage_ratio"].get<double>(), least, 1e-6 * least);
}

TEST(SynthesisRun, TheSameSeedFromAJobFileGivesTheSameBytes) {
    if (!can_synthesize()) GTEST_SKIP() << "built without kissfft or libsndfile";
    const e2e::RunResult by_option = e2e::run_forcepsd(with({"--synthesize", "--seed", "11", "--synthesis-rate", "1500"}),
                                                       "", {{"h.txt", example_history()}});
    // A second apart at least: nothing of the time of writing may reach the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // Has to state the same settings as kSettings plus the options above; a value changed in one
    // place only could change the signal and break the byte comparison.
    const std::string job = "input = \"h.txt\"\nfmin = 10\nfmax = 500\nq = [10, 25]\nb = 4\nduration = 30\n"
                            "trials = 20\nquiet = true\nsynthesize = true\nseed = 11\nsynthesis_rate = 1500\n";
    const e2e::RunResult by_job =
        e2e::run_forcepsd({"--job", "run.toml"}, "", {{"h.txt", example_history()}, {"run.toml", job}});
    ASSERT_EQ(by_option.status, 0) << by_option.out;
    ASSERT_EQ(by_job.status, 0) << by_job.out;
    // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
    EXPECT_TRUE(by_option.files.at("synthesized.wav") == by_job.files.at("synthesized.wav"));
    // Without this run, a seed that was ignored would still pass the equality above.
    const e2e::RunResult other = e2e::run_forcepsd(with({"--synthesize", "--seed", "12", "--synthesis-rate", "1500"}),
                                                   "", {{"h.txt", example_history()}});
    EXPECT_FALSE(other.files.at("synthesized.wav") == by_option.files.at("synthesized.wav"));
}

// Each refusal is one line naming the option, exit status 2, no file left.
TEST(SynthesisRun, RefusesARateBelowTwiceTheLastBreakpointAndVerifyAlone) {
    // The rate of 999 sits just under the limit, 2 x 500 = 1000 samples/s. The words are matched
    // as a part of the output, so the rest of a message may change freely.
    const struct {
        std::vector<std::string> args;
        const char* words;
    } cases[] = {
        {{"--synthesize", "--synthesis-rate", "999"}, "synthesis_rate (--synthesis-rate): 999 samples/s is below twice"},
        {{"--verify"}, "verify (--verify): needs the history of synthesize (--synthesize)"},
        {{"--synthesize", "--seed", "-1"}, "--seed: must be"},
    };
    for (const auto& c : cases) {
        const std::string dir = e2e::make_temp_dir();
        e2e::write_file(dir + "/h.txt", example_history());
        // Runs in a directory the test owns, so that what is left there can be listed afterwards.
        const e2e::RunResult r = e2e::run_in(dir, FORCEPSD_BIN, with(c.args), "", 60, true);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find(c.words), std::string::npos) << r.out;
        EXPECT_EQ(e2e::lines_but_warnings(r.out), 1) << r.out;
        // The input written beforehand must be the sole entry, which catches partial output as
        // well as finished files.
        EXPECT_EQ(e2e::list_dir(dir), std::set<std::string>{"h.txt"}) << r.out;
        // The checks above are EXPECT, not ASSERT, so a failed one still reaches this removal and
        // the remaining cases.
        e2e::remove_tree(dir);
    }
}

}  // namespace
