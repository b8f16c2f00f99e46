// A search run is repeatable: the same answers and history give the same
// console output (the elapsed time aside) and the same files, byte for byte.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "e2e.h"

namespace {

std::string without_elapsed_time(const std::string& out) {
    return std::regex_replace(out, std::regex("Elapsed Time = [^\n]*"), "Elapsed Time = ");
}

}  // namespace

TEST(EnvelopeRepeatable, SameAnswersGiveTheSameRunTwice) {
    const std::string history =
        e2e::read_file(std::string(FORCEPSD_SOURCE_DIR) + "/examples/force_history.txt");
    ASSERT_FALSE(history.empty());
    // Metric, 10-500 Hz, Q 10 and 25, b 4 and 6.4, 80 trials of 6
    // breakpoints, slope limits off, PSD duration 2 s.
    const std::string answers = "2\nforce_history.txt\n10\n500\n2\n10\n25\n2\n4\n6.4\n80\n6\n2\n2\n2\n2.0\n";
    e2e::RunResult first = e2e::run_forcepsd({}, answers, {{"force_history.txt", history}});
    e2e::RunResult second = e2e::run_forcepsd({}, answers, {{"force_history.txt", history}});

    ASSERT_FALSE(first.timed_out);
    EXPECT_EQ(first.status, 1);
    EXPECT_NE(first.out.find("Phase 2, Trial"), std::string::npos);
    EXPECT_NE(first.out.find("Optimum Case"), std::string::npos);

    // Several record holders over the run.
    std::set<std::string> records;
    std::regex record_line("Record: record=([^\t]*)\t");
    for (auto it = std::sregex_iterator(first.out.begin(), first.out.end(), record_line);
         it != std::sregex_iterator(); ++it) {
        records.insert((*it)[1]);
    }
    EXPECT_GE(records.size(), 3u);

    EXPECT_EQ(without_elapsed_time(first.out), without_elapsed_time(second.out));
    // summary.json holds the wall time; everything else must repeat.
    EXPECT_EQ(first.files.count("summary.json"), 1u);
    first.files.erase("summary.json");
    second.files.erase("summary.json");
    EXPECT_EQ(first.files.size(), second.files.size());
    EXPECT_EQ(first.files.count("best.psd"), 1u);
    EXPECT_EQ(first.files, second.files);
}
