// The response metric end to end: chosen by --metric, it applies to a life
// profile's sine event (its damage and peaks by the closed form of the
// relative displacement), and the reports and summary.json name it; the
// default run names the transmitted force as it always has.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e.h"

namespace {

const char* const kJob =
    "fmin = 10\nfmax = 500\nq = [10]\nb = [4]\nduration = 3600\ntrials = 20\n"
    "\n[[event]]\nkind = \"sine\"\nfrequency = 45\namplitude = 3\nduration = 60\n";

e2e::RunResult run_job(const std::vector<std::string>& extra,
                       std::map<std::string, std::string> fixtures = {}) {
    std::vector<std::string> args = {"--job", "job.toml", "--no-progress"};
    args.insert(args.end(), extra.begin(), extra.end());
    fixtures["job.toml"] = kJob;
    return e2e::run_forcepsd_with_links(args, "", fixtures, {}, 300, true);
}

std::string file_of(const e2e::RunResult& r, const std::string& name) {
    EXPECT_TRUE(r.files.count(name)) << name << "\n" << r.out;
    return r.files.count(name) ? r.files.at(name) : std::string();
}

// |H| of the relative displacement as pseudo-acceleration, r = f / fn.
double relative_gain(double f, double fn, double q) {
    const double r = f / fn, two_zr = r / q;  // 2 zeta r with zeta = 1 / (2 Q)
    return 1.0 / std::sqrt((1.0 - r * r) * (1.0 - r * r) + two_zr * two_zr);
}

}  // namespace

TEST(Metric, RelativeDisplacementRunsTheSineEventByItsClosedFormAndSaysSo) {
    const e2e::RunResult r = run_job({"--metric", "relative-displacement"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string damage = file_of(r, "input_damage_Q10_b4.txt");
    const std::string extremes = file_of(r, "extreme_response_Q10.txt");
    const std::vector<double> fn = e2e::column(damage, 0);
    const std::vector<double> written = e2e::column(damage, 1);
    const std::vector<double> peak = e2e::column(extremes, 1);
    ASSERT_FALSE(fn.empty());
    ASSERT_EQ(peak.size(), fn.size());
    for (std::size_t k = 0; k < fn.size(); ++k) {
        // 45 x 60 cycles of amplitude 3 |H|; the files hold 8 digits (fn 6).
        const double amplitude = 3.0 * relative_gain(45.0, fn[k], 10.0);
        EXPECT_NEAR(written[k], 2700.0 * std::pow(amplitude, 4.0), 2e-6 * written[k]) << fn[k];
        EXPECT_NEAR(peak[k], amplitude, 1e-6 * amplitude) << fn[k];
    }
    const nlohmann::json summary = nlohmann::json::parse(file_of(r, "summary.json"));
    EXPECT_EQ(summary["settings"]["metric"], "relative-displacement");
    EXPECT_NE(r.out.find("The fatigue metric is:  relative displacement as pseudo-acceleration"),
              std::string::npos)
        << r.out;

    // Its PSD checked under the same metric envelops, and the check names it.
    const e2e::RunResult check = run_job({"--metric", "relative-displacement", "--check", "given.psd"},
                                         {{"given.psd", file_of(r, "best.psd")}});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("The fatigue metric is:  relative displacement"), std::string::npos)
        << check.out;

    const e2e::RunResult plain = run_job({});
    ASSERT_EQ(plain.status, 0) << plain.out;
    EXPECT_EQ(nlohmann::json::parse(file_of(plain, "summary.json"))["settings"]["metric"],
              "transmitted-force");
    EXPECT_NE(plain.out.find("The fatigue metric is:  transmitted force (peak-valley)/2"),
              std::string::npos)
        << plain.out;
    // The transmitted force of the same dwell: the numerator 1 + (2 zeta r)^2
    // of its |H|^2 is the whole difference.
    const std::vector<double> force_peak = e2e::column(file_of(plain, "extreme_response_Q10.txt"), 1);
    ASSERT_EQ(force_peak.size(), peak.size());
    for (std::size_t k = 0; k < fn.size(); ++k) {
        const double two_zr = 45.0 / fn[k] / 10.0;
        EXPECT_NEAR(force_peak[k] / peak[k], std::sqrt(1.0 + two_zr * two_zr), 2e-6) << fn[k];
    }
}
