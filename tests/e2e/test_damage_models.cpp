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

// A psd event's input damage, and the damage of a checked PSD, are the
// chosen model's damage of the table read as given, as the single-step
// function computes it: for each form of table, the event's table and the
// checked file give psd_damage's numbers.
TEST(DamageModels, PsdEventsAndChecksReadTheirTableAsPsdDamageDoes) {
    struct Form {
        const char* name;
        forcepsd::Interpolation form;
        std::vector<double> freq, band_end, value;
    };
    const std::vector<Form> forms = {
        {"log-log", forcepsd::Interpolation::log_log, {5.0, 40.0, 200.0, 800.0}, {}, {0.5, 2.0, 2.0, 0.1}},
        {"linear", forcepsd::Interpolation::linear, {5.0, 40.0, 41.0, 42.0, 800.0}, {}, {0.5, 0.5, 8.0, 0.5, 0.5}},
        {"bands", forcepsd::Interpolation::bands, {5.0, 40.0, 100.0, 300.0}, {40.0, 100.0, 300.0, 600.0},
         {0.5, 0.0, 2.0, 1.0}},
    };
    const std::string head = "fmin = 10\nfmax = 500\nq = [10]\nb = [4]\nduration = 1800\ntrials = 10\n";
    const std::vector<double> grid = forcepsd::grid(10.0, 500.0, 0.0);
    for (const Form& f : forms) {
        std::string rows, file;
        for (std::size_t k = 0; k < f.freq.size(); ++k) {
            char row[120];
            if (f.band_end.empty()) {
                std::snprintf(row, sizeof row, "%s[%.17g, %.17g]", k ? ", " : "", f.freq[k], f.value[k]);
            } else {
                std::snprintf(row, sizeof row, "%s[%.17g, %.17g, %.17g]", k ? ", " : "", f.freq[k],
                              f.band_end[k], f.value[k]);
            }
            rows += row;
            file += std::string(row + (k ? 2 : 0) + 1);
            file.back() = '\n';
        }
        for (char& c : file) c = c == ',' ? ' ' : c;
        const std::string event = "\n[[event]]\nkind = \"psd\"\ntable = [" + rows + "]\ninterpolation = \"" +
                                  f.name + "\"\nduration = 1800\n";
        for (const char* metric : {"transmitted-force", "relative-displacement"})
        for (const char* model : {"counts", "dirlik", "narrowband"}) {
            SCOPED_TRACE(std::string(f.name) + ", " + model + ", " + metric);
            forcepsd::DamageModel chosen = forcepsd::DamageModel::counts;
            ASSERT_TRUE(forcepsd::damage_model_of_name(model, chosen));
            forcepsd::ResponseMetric response = forcepsd::ResponseMetric::transmitted_force;
            ASSERT_TRUE(forcepsd::response_metric_of_name(metric, response));
            const std::vector<double> expected = forcepsd::psd_damage(
                f.freq, f.value, grid, 10.0, {4.0}, 1800.0, chosen, f.form, f.band_end, response);
            const e2e::RunResult r = run({"--job", "job.toml", "--quiet", "--damage-model", model,
                                          "--metric", metric},
                                         {{"job.toml", head + event}});
            ASSERT_EQ(r.status, 0) << r.out;
            const std::vector<double> written = e2e::column(r.files.at("input_damage_Q10_b4.txt"), 1);
            ASSERT_EQ(written.size(), grid.size());
            // The check of the same table as a file, against the same input.
            const e2e::RunResult check =
                run({"--job", "job.toml", "--quiet", "--damage-model", model, "--metric", metric,
                     "--check", "given.psd", "--check-interpolation", f.name},
                    {{"job.toml", head + event}, {"given.psd", file}});
            ASSERT_EQ(check.status, 0) << check.out;
            const std::vector<double> checked = e2e::column(check.files.at("check_damage_Q10_b4.txt"), 1);
            ASSERT_EQ(checked.size(), grid.size());
            for (std::size_t k = 0; k < grid.size(); ++k) {
                // The files hold 8 digits.
                EXPECT_NEAR(written[k], expected[k], 2e-7 * expected[k]) << "fn " << grid[k];
                EXPECT_NEAR(checked[k], expected[k], 2e-7 * expected[k]) << "fn " << grid[k];
            }
        }
    }
}
