// The scripted console's closing lines: per case, a search's largest damage
// ratio and a failed check's shortfall as amplitude factors, in dB too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e.h"

namespace {

const std::vector<std::string> kRun = {"h.txt", "--fmin", "10", "--fmax", "500", "--q", "10", "--b", "4,8",
                                       "--duration", "2", "--trials", "100", "--no-progress"};

std::map<std::string, std::string> history() {
    return {{"h.txt", e2e::read_file(std::string(FORCEPSD_SOURCE_DIR) + "/examples/force_history.txt")}};
}

// The line the console should hold for a case of ratio `ratio` at `fn`.
std::string case_line(double q, double b, double ratio, double fn) {
    const double factor = std::pow(ratio, 1.0 / b);
    char line[200];
    std::snprintf(line, sizeof line, " Q = %g, b = %g: damage ratio %.6g at %.6g Hz, amplitude factor %.4g (%+.2f dB)",
                  q, b, ratio, fn, factor, 20.0 * std::log10(factor));
    return line;
}

TEST(ConsoleReport, EachCaseGivesItsAmplitudeFactorInDecibels) {
    const e2e::RunResult search = e2e::run_forcepsd(kRun, "", history());
    ASSERT_EQ(search.status, 0) << search.out;
    const nlohmann::json summary = nlohmann::json::parse(search.files.at("summary.json"));
    EXPECT_NE(search.out.find("Largest over-test of each case, in amplitude:"), std::string::npos) << search.out;
    for (const auto& c : summary["cases"]) {
        const std::string line = case_line(c["q"], c["b"], c["max_damage_ratio"], c["max_damage_ratio_fn"]);
        EXPECT_NE(search.out.find(line), std::string::npos) << line << "\n" << search.out;
    }

    // The same PSD at half its level, checked: each case falls short, by
    // the amplitude factor of its smallest ratio.
    std::string half;
    std::istringstream best(search.files.at("best.psd"));
    for (double f, g; best >> f >> g;) half += std::to_string(f) + " " + std::to_string(0.5 * g) + "\n";
    std::map<std::string, std::string> fixtures = history();
    fixtures["half.psd"] = half;
    std::vector<std::string> check_run = kRun;
    check_run.insert(check_run.end(), {"--check", "half.psd"});
    const e2e::RunResult check = e2e::run_forcepsd(check_run, "", fixtures);
    ASSERT_EQ(check.status, 5) << check.out;
    const nlohmann::json checked = nlohmann::json::parse(check.files.at("summary.json"));
    EXPECT_NE(check.out.find("Shortfall of the cases that fall short, in amplitude:"), std::string::npos);
    for (const auto& c : checked["check"]["cases"]) {
        ASSERT_FALSE(c["envelops"].get<bool>());
        const std::string line = case_line(c["q"], c["b"], c["min_damage_ratio"], c["min_damage_ratio_fn"]);
        EXPECT_NE(check.out.find(line), std::string::npos) << line << "\n" << check.out;
        EXPECT_NE(line.find("(-"), std::string::npos) << line;  // a shortfall is below 0 dB
    }
}

}  // namespace
