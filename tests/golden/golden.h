// golden.h - runs a committed golden run (tests/golden/<name>/) with the
// built binary and compares its console output and files with expected/.
#ifndef FORCEPSD_TESTS_GOLDEN_H
#define FORCEPSD_TESTS_GOLDEN_H

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e.h"

namespace golden {

inline std::string folder(const std::string& name) {
    return std::string(FORCEPSD_SOURCE_DIR) + "/tests/golden/" + name;
}

// The console with the figure of "Elapsed Time = %8.4g sec" replaced.
inline std::string mask_elapsed(const std::string& out) {
    static const std::regex elapsed("\n Elapsed Time = [ 0-9.e+-]{8} sec \n");
    return std::regex_replace(out, elapsed, "\n Elapsed Time = <masked> sec \n");
}

// Lines of a small text file (args.txt), without their line ends.
inline std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// summary.json of a run (its text) against what the same run printed and
// wrote: the status, the record as the console last showed it ("record=" in
// %10.4g), and the breakpoints as best.psd holds them ("%12.5e").
inline void expect_summary_matches(const std::string& summary_text, const std::string& console,
                                   const std::string& best_psd, const std::string& label,
                                   const std::string& status = "complete") {
    nlohmann::json summary = nlohmann::json::parse(summary_text, nullptr, false);
    ASSERT_FALSE(summary.is_discarded()) << label << ": summary.json does not parse";
    EXPECT_EQ(summary["program"], "forcepsd") << label;
    EXPECT_EQ(summary["status"], status) << label;
    const std::size_t at = console.rfind(" record=");
    ASSERT_NE(at, std::string::npos) << label;
    char record_text[32];
    std::snprintf(record_text, sizeof record_text, "%10.4g", summary["record"].get<double>());
    EXPECT_EQ(console.substr(at + 8, 10), record_text) << label;
    std::string psd_text;
    for (const auto& point : summary["breakpoints"]) {
        char line[80];
        std::snprintf(line, sizeof line, "%12.5e \t %12.5e\n", point[0].get<double>(),
                      point[1].get<double>());
        psd_text += line;
    }
    EXPECT_EQ(psd_text, best_psd) << label << ": breakpoints differ from best.psd";
}

// Runs golden run `name` with `extra_args` before its own arguments and
// expects the committed console and files, and no other file.
inline void expect_identical(const std::string& name, const std::vector<std::string>& extra_args,
                             int timeout_seconds = 600) {
    const std::string dir = folder(name);
    std::map<std::string, std::string> fixtures;
    fixtures["force_history.txt"] =
        e2e::read_file(std::string(FORCEPSD_SOURCE_DIR) + "/examples/force_history.txt");
    for (const std::string& file : e2e::list_dir(dir)) {
        if (file == "answers.txt" || file == "args.txt" || file == "expected") continue;
        fixtures[file] = e2e::read_file(dir + "/" + file);
    }
    std::vector<std::string> args = extra_args;
    for (const std::string& a : lines_of(dir + "/args.txt")) args.push_back(a);

    e2e::RunResult r = e2e::run_forcepsd(args, e2e::read_file(dir + "/answers.txt"), fixtures,
                                         false, timeout_seconds);
    ASSERT_FALSE(r.timed_out) << name;
    EXPECT_EQ(r.status, 1) << name;

    const std::string expected_dir = dir + "/expected";
    const std::set<std::string> expected_files = e2e::list_dir(expected_dir);
    ASSERT_TRUE(expected_files.count("stdout.txt")) << name;
    EXPECT_EQ(mask_elapsed(r.out), mask_elapsed(e2e::read_file(expected_dir + "/stdout.txt")))
        << name << ": console differs";
    for (const std::string& file : expected_files) {
        if (file == "stdout.txt") continue;
        auto written = r.files.find(file);
        if (written == r.files.end()) {
            ADD_FAILURE() << name << ": " << file << " was not written";
            continue;
        }
        EXPECT_TRUE(written->second == e2e::read_file(expected_dir + "/" + file))
            << name << ": " << file << " differs";
    }
    // summary.json holds the wall time: checked against the run itself.
    ASSERT_TRUE(r.files.count("summary.json")) << name << ": summary.json was not written";
    expect_summary_matches(r.files["summary.json"], r.out, r.files["best.psd"], name);
    for (const auto& written : r.files) {
        EXPECT_TRUE(expected_files.count(written.first) || written.first == "summary.json")
            << name << ": unexpected file " << written.first;
    }
}

}  // namespace golden

#endif
