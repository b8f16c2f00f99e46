// Checked result files: the writer itself, the report functions that use it,
// and whole runs whose result files land on a full device (/dev/full).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e.h"
#include "fds.h"
#include "golden.h"
#include "result_file.h"

namespace {

const char* const kFullDevice = "/dev/full";
const std::string kNoSpace = "No space left on device";

bool full_device_present() { return access(kFullDevice, W_OK) == 0; }

std::string write_error(const std::string& name) {
    return "\n Error: could not write " + name + ": " + kNoSpace + " \n";
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

using e2e::capture_stdout;

// Each test in a fresh temporary working folder, and back.
class InTempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (!full_device_present()) GTEST_SKIP() << kFullDevice << " is not writable here";
        dir_ = e2e::make_temp_dir();
        ASSERT_FALSE(dir_.empty());
        ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        if (dir_.empty()) return;
        ASSERT_EQ(chdir(previous_), 0);
        e2e::remove_tree(dir_);
    }
    static void link_to_full_device(const std::string& name) {
        ASSERT_EQ(symlink(kFullDevice, name.c_str()), 0) << name;
    }

    std::string dir_;
    char previous_[4096];
};

using ResultFileTest = InTempFolder;

// A small file fails only at the flush (the writes stay in the buffer); a
// large one already while writing.  Either way one message, with the reason.
TEST_F(ResultFileTest, FullDeviceIsReportedOnceWithItsReasonWhateverTheSize) {
    struct Case {
        int lines;
    } cases[] = {{1}, {3}, {20000}};
    for (const Case& c : cases) {
        const std::string name = "full_" + std::to_string(c.lines) + ".txt";
        link_to_full_device(name);
        bool finished = true;
        std::string out = capture_stdout([&] {
            ResultFile file;
            ASSERT_TRUE(file.create(name));
            for (int k = 0; k < c.lines; ++k) file.print(" %12.5e \t %12.5e\n", 1.0 * k, 2.0);
            finished = file.finish();
        });
        EXPECT_FALSE(finished) << c.lines;
        EXPECT_EQ(out, write_error(name)) << c.lines;
    }
}

TEST_F(ResultFileTest, GoodFileIsWrittenWholeAndSilently) {
    bool finished = false;
    std::string out = capture_stdout([&] {
        ResultFile file;
        ASSERT_TRUE(file.create("good.txt"));
        file.print("%d %s\n", 7, "seven");
        file.print("%.2f\n", 0.5);
        finished = file.finish();
        EXPECT_FALSE(file.is_open());
    });
    EXPECT_TRUE(finished);
    EXPECT_EQ(out, "");
    EXPECT_EQ(e2e::read_file("good.txt"), "7 seven\n0.50\n");
}

// A name that cannot be created: false, no message of the writer's own (the
// caller has its own), and finish reports nothing either.
TEST_F(ResultFileTest, CreationFailureIsLeftToTheCaller) {
    ASSERT_EQ(mkdir("a_folder", 0755), 0);
    std::string out = capture_stdout([&] {
        ResultFile file;
        EXPECT_FALSE(file.create("a_folder"));
        file.print("lost\n");
        EXPECT_FALSE(file.finish());
    });
    EXPECT_EQ(out, "");
}

// A writer left open is finished by its destructor: the failure still shows.
TEST_F(ResultFileTest, DestructorFinishesAnOpenFile) {
    link_to_full_device("left_open.txt");
    std::string out = capture_stdout([&] {
        ResultFile file;
        ASSERT_TRUE(file.create("left_open.txt"));
        file.print("x\n");
    });
    EXPECT_EQ(out, write_error("left_open.txt"));
}

// ---- The report functions --------------------------------------------------------

// 1 Q x 2 exponents on a 3-point grid with the file names the run would give.
void two_exponent_run(FDS& fds) {
    fds.initialize();
    fds.progress_mode = 1;
    fds.fn = {10.0, 20.0, 40.0};
    fds.Q = {10.0};
    fds.damp = {0.05};
    fds.bexp = {4.0, 6.4};
    fds.size_damage_tables();
    fds.nbreak = 3;
    for (int k = 0; k < 3; ++k) {
        fds.best_freq[k] = fds.fn[k];
        fds.best_amp[k] = 0.1 * (k + 1);
        fds.dr.push_back({1.0f + k, 2.0f + k});
    }
    fds.resp_psd = {1.0, 1.0, 1.0};
    fds.rms_fn = {1.0, 2.0, 3.0};
    std::snprintf(fds.qstr, sizeof fds.qstr, "10");
    fds.iq = 0;
}

using ReportFilesOnFullDevice = InTempFolder;

// Each result file on the full device in turn: its error is printed, it is
// left out of what the run presents as written, and every other file is
// written whole.
TEST_F(ReportFilesOnFullDevice, OnlyTheFailedFileIsMissing) {
    const std::vector<std::string> all = {
        "input_damage_Q10_b4.txt", "input_damage_Q10_b6p4.txt",
        "best_envelope_damage_Q10_b4.txt", "best_envelope_damage_Q10_b6p4.txt",
        "best.psd", "vrs.txt"};
    for (const std::string& failing : all) {
        SCOPED_TRACE(failing);
        const std::string case_dir = dir_ + "/case_" + failing;
        ASSERT_EQ(mkdir(case_dir.c_str(), 0755), 0);
        ASSERT_EQ(chdir(case_dir.c_str()), 0);
        link_to_full_device(failing);

        FDS fds;
        two_exponent_run(fds);
        std::string out = capture_stdout([&] {
            fds.write_damage();
            fds.writebest();
            fds.output_files();
            fds.write_vrs();
        });

        EXPECT_EQ(count_of(out, "Error"), 1u) << out;
        EXPECT_EQ(count_of(out, write_error(failing)), 1u) << out;
        EXPECT_EQ(fds.best_psd_failed, failing == "best.psd");
        for (const std::string& name : all) {
            const bool listed = count_of(out, " " + name + " \n") == 1;
            if (name == "best.psd" || name == "vrs.txt") {
                EXPECT_FALSE(listed) << name;  // never in the damage-file list
            } else {
                EXPECT_EQ(listed, name != failing) << name;
            }
            if (name == failing) continue;
            struct stat info;
            ASSERT_EQ(lstat(name.c_str(), &info), 0) << name;
            EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
            EXPECT_EQ(count_of(e2e::read_file(name), "\n"), 3u) << name;
        }
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
}

// ---- Whole runs -----------------------------------------------------------------

// A 0.4 s force history at 1000 samples/s behind a header line.
std::string sine_history() {
    std::string text = "Time (sec), Force (N)\n";
    const double pi = 3.141592653589793;
    for (int i = 0; i < 400; ++i) {
        double t = i * 0.001;
        double f = 10.0 * std::sin(2 * pi * 50 * t) + 5.0 * std::sin(2 * pi * 120 * t + 1.0);
        char line[64];
        std::snprintf(line, sizeof line, "%.6f, %.5f\n", t, f);
        text += line;
    }
    return text;
}

// Metric, Q 10, exponents 4 and 6.4, 20 trials of 4 breakpoints.
const char* const kAnswers = "2\nhist.txt\n10\n200\n1\n10\n2\n4\n6.4\n20\n4\n2\n2\n2\n2.0\n";
const char* const kOptimumLine =
    "\n\n Optimum PSD written to file:  best.psd  - freq(Hz)  Force(N^2/Hz) ";

std::string without_first(std::string text, const std::string& part) {
    std::size_t at = text.find(part);
    if (at != std::string::npos) text.erase(at, part.size());
    return text;
}

// One result file of a whole run on the full device: the run says so once,
// does not present it as written (the optimum line for best.psd, the file list
// for a damage file), and otherwise prints and writes exactly what a run
// without the failure prints and writes.
TEST(RunOnFullDevice, FailedFileIsReportedAndTheRestOfTheRunIsUnchanged) {
    if (!full_device_present()) GTEST_SKIP() << kFullDevice << " is not writable here";
    const std::map<std::string, std::string> fixtures = {{"hist.txt", sine_history()}};
    e2e::RunResult reference = e2e::run_forcepsd({}, kAnswers, fixtures);
    ASSERT_FALSE(reference.timed_out);
    ASSERT_EQ(reference.status, 1);
    // 2 + 2 damage files, best.psd, vrs.txt, extreme_response_Q10.txt
    ASSERT_EQ(reference.files.size(), 7u) << reference.out;
    ASSERT_NE(reference.out.find(kOptimumLine), std::string::npos);

    for (const std::string failing : {"best.psd", "vrs.txt", "input_damage_Q10_b4.txt",
                                      "best_envelope_damage_Q10_b6p4.txt",
                                      "extreme_response_Q10.txt"}) {
        SCOPED_TRACE(failing);
        e2e::RunResult r =
            e2e::run_forcepsd_with_links({}, kAnswers, fixtures, {{failing, kFullDevice}});
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        // The extreme response file says everything on standard error.
        const bool on_stderr = failing.find("extreme") != std::string::npos;
        if (on_stderr) {
            e2e::RunResult merged = e2e::run_forcepsd_with_links({}, kAnswers, fixtures,
                                                                 {{failing, kFullDevice}}, 300, true);
            EXPECT_EQ(count_of(merged.out, write_error(failing)), 1u) << merged.out;
            EXPECT_EQ(count_of(r.out, write_error(failing)), 0u) << r.out;
        } else {
            EXPECT_EQ(count_of(r.out, write_error(failing)), 1u) << r.out;
        }

        std::string expected = reference.out;
        if (failing == "best.psd") expected = without_first(expected, kOptimumLine);
        if (failing.find("damage") != std::string::npos) {
            expected = without_first(expected, " " + failing + " \n");
        }
        EXPECT_EQ(golden::mask_elapsed(without_first(r.out, write_error(failing))),
                  golden::mask_elapsed(expected));

        EXPECT_EQ(r.files.size(), reference.files.size() - 1);
        for (const auto& file : reference.files) {
            if (file.first == failing) continue;
            auto written = r.files.find(file.first);
            ASSERT_NE(written, r.files.end()) << file.first;
            EXPECT_TRUE(written->second == file.second) << file.first;
        }
    }
}

}  // namespace
