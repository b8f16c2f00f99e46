// Shock events end to end: a half-sine shock beside a random event (its
// share of the damage, its SRS files and summary, the over-test guard that
// holds the test against the shock too), a measured shock against the same
// samples run as a history padded with the rest, and a shock file too short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e.h"
#include "shock_pulse.h"

namespace {

const char* const kHead = "fmin = 10\nfmax = 500\nq = [10, 25]\nb = [4, 8]\ntrials = 20\n";
// A long random life tested in a minute: the test's peaks lie far above the
// random event's own, and above the shock's SRS, which lies above the random
// peaks everywhere.
const char* const kRandom =
    "\n[[event]]\nkind = \"psd\"\ntable = [[10, 0.5], [40, 2.0], [200, 2.0], [500, 0.1]]\nduration = 1e6\n";
const char* const kShock =
    "\n[[event]]\nkind = \"shock\"\nshape = \"half-sine\"\namplitude = 600\nduration = 0.011\nrepeats = 3\n";

e2e::RunResult run_job(const std::string& job, std::map<std::string, std::string> fixtures = {}) {
    fixtures["job.toml"] = job;
    return e2e::run_forcepsd_with_links({"--job", "job.toml", "--no-progress", "--quiet"}, "", fixtures, {}, 300,
                                        true);
}

const std::string& file_of(const e2e::RunResult& r, const std::string& name) {
    static const std::string none;
    EXPECT_TRUE(r.files.count(name)) << name << "\n" << r.out;
    return r.files.count(name) ? r.files.at(name) : none;
}

// The text of column `which` of every line (the files print " %14.7e" fields).
std::vector<std::string> column_texts(const std::string& text, int which) {
    std::vector<std::string> texts;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string field;
        for (int c = 0; c <= which && fields >> field; ++c) {
        }
        texts.push_back(field);
    }
    return texts;
}

TEST(ShockEvents, AHalfSineShockJoinsTheDamageAndTheOverTestGuardOfARandomLife) {
    const e2e::RunResult life = run_job(std::string(kHead) + "duration = 60\n" + kRandom + kShock);
    const e2e::RunResult random = run_job(std::string(kHead) + "duration = 60\n" + kRandom);
    ASSERT_EQ(life.status, 0) << life.out;
    ASSERT_EQ(random.status, 0) << random.out;
    const std::string shock = "job file job.toml, [[event]] 2";
    // The test exceeds the shock's SRS, and the warning says so.
    EXPECT_NE(life.out.find("exceeds the life's largest, by up to"), std::string::npos) << life.out;
    EXPECT_NE(life.out.find("where the shock response spectrum of " + shock + " sets it"), std::string::npos)
        << life.out;
    const nlohmann::json summary = nlohmann::json::parse(file_of(life, "summary.json"));
    ASSERT_EQ(summary["extreme_response"].size(), 2u);
    for (const auto& e : summary["extreme_response"]) {
        const double vibration = e["max_peak_ratio_vibration"].get<double>();
        const double whole = e["max_peak_ratio_life"].get<double>();
        EXPECT_GT(whole, 1.0);
        EXPECT_GT(vibration, whole);  // the shock raises the life's peaks
        EXPECT_EQ(e["max_peak_ratio_life"], e["max_peak_ratio"]);
        EXPECT_EQ(e["max_peak_ratio_life_event"], shock);
    }
    // The shock's share of the damage in the tightest cell.
    const nlohmann::json& events = summary["life_profile"]["events"];
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["kind"], "shock");
    EXPECT_GT(events[1]["share"].get<double>(), 0.0);
    EXPECT_NEAR(events[0]["share"].get<double>() + events[1]["share"].get<double>(), 1.0, 1e-9);
    // Per Q: srs_Q<q>.txt as summary.json has it, and the life's extreme
    // response the envelope of the random event's and the shock's maximax.
    const nlohmann::json& spectra = summary["shock_response_spectra"];
    ASSERT_EQ(spectra.size(), 2u);
    const char* q_texts[] = {"10", "25"};
    for (int i = 0; i < 2; ++i) {
        const nlohmann::json& s = spectra[i];
        EXPECT_EQ(s["event"], shock);
        const std::string srs = file_of(life, std::string("srs_Q") + q_texts[i] + ".txt");
        const std::vector<double> fn = e2e::column(srs, 0);
        ASSERT_EQ(fn.size(), summary["grid_points"].get<std::size_t>());
        const char* parts[] = {"primary_max", "primary_min", "residual_max", "residual_min", "maximax"};
        for (int c = 0; c < 5; ++c) {
            const std::vector<double> got = e2e::column(srs, c + 1);
            for (std::size_t k = 0; k < fn.size(); ++k) {
                const double want = s[parts[c]][k].get<double>();
                ASSERT_NEAR(got[k], want, 1e-7 * std::fabs(want)) << parts[c] << " at " << fn[k];
            }
        }
        const std::string name = std::string("extreme_response_Q") + q_texts[i] + ".txt";
        const std::vector<double> life_peak = e2e::column(file_of(life, name), 1);
        const std::vector<double> random_peak = e2e::column(file_of(random, name), 1);
        const std::vector<double> maximax = e2e::column(srs, 5);
        ASSERT_EQ(life_peak.size(), maximax.size());
        for (std::size_t k = 0; k < fn.size(); ++k) {
            const double want = std::max(random_peak[k], maximax[k]);
            EXPECT_NEAR(life_peak[k], want, 1e-7 * want) << fn[k];
        }
        // The half-sine's spectrum tops near 1.77 A undamped (fn T = 0.8, 73 Hz
        // here), a little less with damping.
        const double top = *std::max_element(maximax.begin(), maximax.end());
        EXPECT_GT(top, 1.55 * 600.0);
        EXPECT_LT(top, 1.77 * 600.0);
    }
    EXPECT_EQ(random.files.count("srs_Q10.txt"), 0u);
    const nlohmann::json plain = nlohmann::json::parse(file_of(random, "summary.json"));
    EXPECT_FALSE(plain.contains("shock_response_spectra"));
    EXPECT_FALSE(plain["extreme_response"][0].contains("max_peak_ratio_vibration"));
}

// A transient as text: time, force.
std::string history_text(const std::vector<double>& force, double dt) {
    std::string text;
    char line[64];
    for (std::size_t i = 0; i < force.size(); ++i) {
        std::snprintf(line, sizeof line, "%.6f, %.9g\n", i * dt, force[i]);
        text += line;
    }
    return text;
}

TEST(ShockEvents, AMeasuredShockIsItsSamplesRunAsAHistoryPaddedWithTheRest) {
    const double dt = 1e-4;
    std::vector<double> force;
    for (int i = 0; i < 400; ++i) {
        const double t = i * dt;
        force.push_back(80.0 * std::exp(-t / 0.008) * std::sin(2.0 * M_PI * 230.0 * t) +
                        20.0 * std::sin(M_PI * t / 0.04));
    }
    // The rest of the lowest natural frequency (10 Hz) at the largest Q (25).
    std::vector<double> padded = force;
    padded.resize(force.size() + shock_rest_samples(10.0, 0.5 / 25.0, dt), 0.0);
    const std::string head = std::string(kHead) + "duration = 600\n";
    const e2e::RunResult shock =
        run_job(head + "[[event]]\nkind = \"shock\"\nfile = \"shock.txt\"\nrepeats = 2\n",
                {{"shock.txt", history_text(force, dt)}});
    const e2e::RunResult history = run_job(head + "[[event]]\nfile = \"padded.txt\"\nrepeats = 2\n",
                                           {{"padded.txt", history_text(padded, dt)}});
    ASSERT_EQ(shock.status, 0) << shock.out;
    ASSERT_EQ(history.status, 0) << history.out;
    const char* q_texts[] = {"10", "25"};
    for (const char* q : q_texts) {
        for (const char* b : {"4", "8"}) {
            const std::string name = std::string("input_damage_Q") + q + "_b" + b + ".txt";
            EXPECT_EQ(file_of(shock, name), file_of(history, name)) << name;
        }
        // The SRS's maximax is the padded history's largest |response|.
        const std::vector<std::string> maximax = column_texts(file_of(shock, std::string("srs_Q") + q + ".txt"), 5);
        const std::vector<std::string> peak =
            column_texts(file_of(history, std::string("extreme_response_Q") + q + ".txt"), 1);
        ASSERT_FALSE(maximax.empty());
        EXPECT_EQ(maximax, peak) << "Q " << q;
    }
}

// Refused at run time, naming the event, with nothing written: a shock
// file of one sample, and a shock whose rest would not fit in memory.
TEST(ShockEvents, ShocksThatCannotBeRunAreRefusedNamingTheEvent) {
    struct Case {
        std::string job;
        std::map<std::string, std::string> fixtures;
        std::string message;
    };
    const std::vector<Case> cases = {
        {std::string(kHead) + "duration = 60\n[[event]]\nkind = \"shock\"\nfile = \"one.txt\"\n",
         {{"one.txt", "0.0, 5.0\n"}},
         "job file job.toml, [[event]] 1: key \"file\": the shock file "},
        {"fmin = 0.05\nfmax = 2000\nq = [10]\nb = [4]\ntrials = 20\nduration = 60\n" + std::string(kShock),
         {},
         "job file job.toml, [[event]] 1: the shock and the 879.5 sec of rest its 0.05 Hz response needs at Q = 10 "
         "take more than 67108864 samples"},
    };
    for (const Case& c : cases) {
        const e2e::RunResult r = run_job(c.job, c.fixtures);
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(r.files.count("summary.json"), 0u);
        EXPECT_EQ(r.files.count("srs_Q10.txt"), 0u);
    }
}

}  // namespace
