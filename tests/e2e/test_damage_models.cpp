// The damage model end to end: chosen once, it applies to the search, to
// the check of a given PSD and to psd events, and the reports name it.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e.h"
#include "forcepsd.h"

namespace {

const int kStatusFallsShort = 5;

std::string example_history() {
    return e2e::read_file(std::string(FORCEPSD_SOURCE_DIR) + "/examples/force_history.txt");
}

e2e::RunResult run(std::vector<std::string> args, const std::map<std::string, std::string>& fixtures) {
    args.push_back("--no-progress");
    return e2e::run_forcepsd_with_links(args, "", fixtures, {}, 300, true);
}

nlohmann::json summary_of(const e2e::RunResult& r) {
    EXPECT_TRUE(r.files.count("summary.json")) << r.out;
    return r.files.count("summary.json") ? nlohmann::json::parse(r.files.at("summary.json"))
                                         : nlohmann::json();
}

double smallest_check_ratio(const e2e::RunResult& r) {
    double smallest = 1e300;
    const nlohmann::json summary = summary_of(r);
    for (const auto& c : summary["check"]["cases"]) {
        smallest = std::min(smallest, c["min_damage_ratio"].get<double>());
    }
    return smallest;
}


}  // namespace

// A PSD derived under the expected damage envelops the input under that
// model when checked, and falls short under the counted population, whose
// rare large cycles are left out.  The reports name a model other than
// counts; counts runs name none.
TEST(DamageModels, SearchAndCheckUseTheChosenModel) {
    const std::map<std::string, std::string> history = {{"force_history.txt", example_history()}};
    const std::vector<std::string> base = {"force_history.txt", "--fmin", "10", "--fmax", "500",
                                           "--q", "10", "--b", "6", "--duration", "60",
                                           "--trials", "100"};
    std::vector<std::string> derive = base;
    derive.insert(derive.end(), {"--damage-model", "dirlik"});
    const e2e::RunResult search = run(derive, history);
    ASSERT_EQ(search.status, 0) << search.out;
    EXPECT_NE(search.out.find("The damage model is:  dirlik"), std::string::npos) << search.out;
    EXPECT_EQ(summary_of(search)["settings"]["damage_model"], "dirlik");

    std::map<std::string, std::string> fixtures = history;
    fixtures["given.psd"] = search.files.at("best.psd");
    struct Case {
        const char* model;
        int status;
    } cases[] = {{"dirlik", 0}, {"counts", kStatusFallsShort}, {"narrowband", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        std::vector<std::string> check = base;
        check.insert(check.end(), {"--check", "given.psd", "--damage-model", c.model});
        const e2e::RunResult r = run(check, fixtures);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(summary_of(r)["settings"]["damage_model"], c.model);
        const bool named = r.out.find("The damage model is:") != std::string::npos;
        EXPECT_EQ(named, std::string(c.model) != "counts") << r.out;
        if (std::string(c.model) == "dirlik") {
            // The check reads the PSD between grid points too, where the search
            // sampled its phase-2 breakpoints at the grid: a little more damage.
            EXPECT_GE(smallest_check_ratio(r), 1.0 - 1e-3);
            EXPECT_LT(smallest_check_ratio(r), 1.01);
        }
    }
}

// A psd event's input damage is the chosen model's damage of its PSD over
// the event's duration, as the single-step function computes it.
TEST(DamageModels, PsdEventDamageFollowsTheModel) {
    const std::vector<double> freq = {10.0, 40.0, 200.0, 500.0};
    const std::vector<double> value = {0.5, 2.0, 2.0, 0.1};
    const std::string job =
        "fmin = 10\nfmax = 500\nq = [10]\nb = [4]\nduration = 3600\ntrials = 10\n"
        "\n[[event]]\nkind = \"psd\"\ntable = [[10, 0.5], [40, 2.0], [200, 2.0], [500, 0.1]]\n"
        "duration = 1800\n";
    for (const char* model : {"dirlik", "narrowband"}) {
        SCOPED_TRACE(model);
        const e2e::RunResult r = run({"--job", "job.toml", "--quiet", "--damage-model", model},
                                     {{"job.toml", job}});
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_TRUE(r.files.count("input_damage_Q10_b4.txt")) << r.out;
        const std::vector<double> fn = e2e::column(r.files.at("input_damage_Q10_b4.txt"), 0);
        const std::vector<double> written = e2e::column(r.files.at("input_damage_Q10_b4.txt"), 1);
        forcepsd::DamageModel chosen = forcepsd::DamageModel::counts;
        ASSERT_TRUE(forcepsd::damage_model_of_name(model, chosen));
        // The grid as the run built it (the file rounds it to 6 digits).
        const std::vector<double> grid = forcepsd::grid(10.0, 500.0, 0.0);
        ASSERT_EQ(grid.size(), fn.size());
        const std::vector<double> expected =
            forcepsd::psd_damage(freq, value, grid, 10.0, {4.0}, 1800.0, chosen);
        for (std::size_t k = 0; k < grid.size(); ++k) {
            EXPECT_NEAR(written[k], expected[k], 2e-7 * expected[k]) << "fn " << grid[k];
        }
    }
}
