// The run driver end to end: progress lines, the record rule as printed, and
// a search in which no candidate can be scaled.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

// A short constant-step history: a decaying 50 Hz tone on noise-like
// harmonics, 2000 samples/s.
std::string small_history() {
    std::string text = "time, force\n";
    char line[64];
    for (int i = 0; i < 2000; ++i) {
        double t = i / 2000.0;
        double f = 30.0 * std::sin(2 * M_PI * 50 * t) + 12.0 * std::sin(2 * M_PI * 173 * t + 1.0) +
                   7.0 * std::sin(2 * M_PI * 311 * t + 2.0);
        std::snprintf(line, sizeof line, "%.6f, %.5f\n", t, f);
        text += line;
    }
    return text;
}

struct ProgressLine {
    std::string trial_ratio, trial_rms, record, record_rms;
};

// The Trial and Record lines of every trial, in order.
std::vector<ProgressLine> progress_lines(const std::string& out) {
    std::vector<ProgressLine> lines;
    std::regex pair("\n   Trial:  ratio=(.{10}) \t        force_rms=(.{10})   "
                    "\n  Record: record=(.{10}) \t force_rms_record=(.{10}) \n");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), pair);
         it != std::sregex_iterator(); ++it) {
        lines.push_back({(*it)[1], (*it)[2], (*it)[3], (*it)[4]});
    }
    return lines;
}

std::string answers(int trials, const char* duration) {
    // metric, file, 10-400 Hz, Q 10, b 5, trials, 4 breakpoints, slopes free
    return "2\nhist.txt\n10\n400\n1\n10\n1\n5\n" + std::to_string(trials) + "\n4\n2\n2\n2\n" +
           duration + "\n";
}

}  // namespace

TEST(Driver, RecordLineFollowsTheLowestRatioAndTheRunEndsWithStatusOne) {
    e2e::RunResult r = e2e::run_forcepsd({}, answers(25, "5"), {{"hist.txt", small_history()}});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    std::vector<ProgressLine> lines = progress_lines(r.out);
    ASSERT_EQ(lines.size(), 25u);

    // The first 20 trials are phase 1 whatever the phase draw gives.
    for (int t = 0; t < 20; ++t) {
        EXPECT_NE(r.out.find("Phase 1, Trial " + std::to_string(t) + ","), std::string::npos) << t;
    }
    double lowest = 1e300;
    for (const ProgressLine& p : lines) {
        double ratio = std::stod(p.trial_ratio);
        if (ratio < lowest) {
            // A new record: both lines show the same ratio and rms force.
            lowest = ratio;
            EXPECT_EQ(p.record, p.trial_ratio);
            EXPECT_EQ(p.record_rms, p.trial_rms);
        }
        EXPECT_DOUBLE_EQ(std::stod(p.record), lowest);
    }
    EXPECT_GE(lowest, 1.0 - 1e-9);  // a scaled candidate envelops the input
    EXPECT_EQ(r.files.count("best.psd"), 1u);
    EXPECT_NE(r.out.find("\n Elapsed Time = "), std::string::npos);
    EXPECT_NE(r.out.find("\n\n Press any key to exit.\n"), std::string::npos);
}

// With a PSD duration far below one cycle every candidate has zero damage and
// cannot be scaled: the Record line keeps 1e50 and the run ends with an error
// instead of results built from an undefined record holder.
TEST(Driver, NoScalableCandidateKeepsTheSentinelAndWritesNoResults) {
    e2e::RunResult r = e2e::run_forcepsd({}, answers(3, "1e-9"), {{"hist.txt", small_history()}});
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    std::vector<ProgressLine> lines = progress_lines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    for (const ProgressLine& p : lines) {
        EXPECT_EQ(p.record, "     1e+50");
        EXPECT_EQ(p.record_rms, "     1e+50");
    }
    EXPECT_NE(r.out.find("\n Error: no candidate PSD could be scaled"), std::string::npos);
    EXPECT_EQ(r.out.find("Optimum Case"), std::string::npos);
    EXPECT_EQ(r.files.count("best.psd"), 0u);
    EXPECT_EQ(r.files.count("vrs.txt"), 0u);
}
