// Damage values beyond float's range end to end: the derived PSD and a
// check's verdict follow the scaling law of fatigue damage whatever the unit.
// A history scaled by s does damage s^b to every system, so the PSD that
// envelops it is scaled by s^2 and every damage ratio of a check stays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

const std::vector<std::string> kSettings = {"--fmin", "10", "--fmax", "500", "--q", "10",
                                            "--duration", "2", "--quiet"};

// Two tones (100 Hz and 37 Hz at 0.3 of it) of amplitude `amplitude`, 2 s at
// 2000 samples/s.
std::string two_tone_history(double amplitude) {
    std::string text = "Time (sec), Force (N)\n";
    const double pi = 3.141592653589793;
    for (int k = 0; k <= 4000; ++k) {
        const double t = 0.0005 * k;
        const double f = amplitude * (std::sin(2 * pi * 100 * t) + 0.3 * std::sin(2 * pi * 37 * t));
        char line[64];
        std::snprintf(line, sizeof line, "%.6f, %.6e\n", t, f);
        text += line;
    }
    return text;
}

// The example history with every force times `factor`.
std::string scaled_example(double factor) {
    const std::string text = e2e::read_file(std::string(FORCEPSD_SOURCE_DIR) + "/examples/force_history.txt");
    std::string out = text.substr(0, text.find('\n') + 1);
    double t = 0.0, f = 0.0;
    for (std::size_t at = out.size(); at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (std::sscanf(text.c_str() + at, "%lf, %lf", &t, &f) == 2) {
            char line[64];
            std::snprintf(line, sizeof line, "%.6f, %.9e\n", t, f * factor);
            out += line;
        }
        at = end + 1;
    }
    return out;
}

// A run on `history` as h.txt at exponent b, with `extra` options and `more` files.
e2e::RunResult run(const std::string& history, const char* b, std::vector<std::string> extra,
                   const std::map<std::string, std::string>& more = {}) {
    std::vector<std::string> args = {"h.txt", "--b", b};
    args.insert(args.end(), kSettings.begin(), kSettings.end());
    args.insert(args.end(), extra.begin(), extra.end());
    std::map<std::string, std::string> fixtures = more;
    fixtures["h.txt"] = history;
    return e2e::run_forcepsd(args, "", fixtures);
}

// best.psd scaled: every value times `factor`, printed as the file prints it.
std::string scaled_psd(const std::string& psd, double factor) {
    const std::vector<double> f = e2e::column(psd, 0), v = e2e::column(psd, 1);
    std::string out;
    for (std::size_t k = 0; k < f.size(); ++k) {
        char line[64];
        std::snprintf(line, sizeof line, " %.5e \t  %.5e\n", f[k], v[k] * factor);
        out += line;
    }
    return out;
}

// The number after "key": in summary.json (the first one).
double json_number(const std::string& json, const std::string& key) {
    const std::size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return NAN;
    return std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

// Same breakpoints, values in the ratio `ratio` within the files' 6 digits.
void expect_scaled_psd(const std::string& base, const std::string& scaled, double ratio) {
    const std::vector<double> f0 = e2e::column(base, 0), v0 = e2e::column(base, 1);
    const std::vector<double> f1 = e2e::column(scaled, 0), v1 = e2e::column(scaled, 1);
    ASSERT_EQ(f0.size(), f1.size());
    ASSERT_GE(f0.size(), 3u);
    for (std::size_t k = 0; k < f0.size(); ++k) {
        EXPECT_EQ(f0[k], f1[k]) << "breakpoint " << k;
        EXPECT_NEAR(v1[k] / (v0[k] * ratio), 1.0, 2e-5) << "breakpoint " << k << ": " << v0[k] << ", " << v1[k];
    }
}

}  // namespace

// 500 kN at b 8 does damage ~3e39 (beyond float's 3.4e38); the same history
// in kN does 1e24 times less.  Both derive the same PSD, 1e6 apart.
TEST(DamageRange, AHistoryInNewtonsAndInKilonewtonsDerivesThePsdScaledBy1e6) {
    const e2e::RunResult newtons = run(two_tone_history(5e5), "8", {"--trials", "20"});
    const e2e::RunResult kilonewtons = run(two_tone_history(5e2), "8", {"--trials", "20"});
    ASSERT_EQ(newtons.status, 0) << newtons.out;
    ASSERT_EQ(kilonewtons.status, 0) << kilonewtons.out;
    expect_scaled_psd(kilonewtons.files.at("best.psd"), newtons.files.at("best.psd"), 1e6);
    // The damage file prints the values above float's range as such.
    const std::vector<double> d = e2e::column(newtons.files.at("input_damage_Q10_b8.txt"), 1);
    const std::vector<double> d_kn = e2e::column(kilonewtons.files.at("input_damage_Q10_b8.txt"), 1);
    ASSERT_EQ(d.size(), d_kn.size());
    EXPECT_GT(d.front(), 3.4e38);
    for (std::size_t k = 0; k < d.size(); ++k) EXPECT_NEAR(d[k] / (d_kn[k] * 1e24), 1.0, 1e-6) << k;

    // A check's verdict and ratios do not depend on the unit: the PSD itself
    // (5 or 0 alike) and half of it (short by far: exit 5).
    for (double part : {1.0, 0.5}) {
        SCOPED_TRACE(part);
        const std::string psd_n = scaled_psd(newtons.files.at("best.psd"), part);
        const std::string psd_kn = scaled_psd(newtons.files.at("best.psd"), part * 1e-6);
        const e2e::RunResult check_n = run(two_tone_history(5e5), "8", {"--check", "c.psd"}, {{"c.psd", psd_n}});
        const e2e::RunResult check_kn = run(two_tone_history(5e2), "8", {"--check", "c.psd"}, {{"c.psd", psd_kn}});
        EXPECT_EQ(check_n.status, check_kn.status) << check_n.out << check_kn.out;
        if (part == 0.5) {
            EXPECT_EQ(check_n.status, 5);
        }
        const double ratio_n = json_number(check_n.files.at("summary.json"), "min_damage_ratio");
        const double ratio_kn = json_number(check_kn.files.at("summary.json"), "min_damage_ratio");
        EXPECT_GT(ratio_n, 0.0);
        EXPECT_NEAR(ratio_n / ratio_kn, 1.0, 1e-5) << ratio_n << " " << ratio_kn;
    }
}

// Forces of ~1e-28 N do damage ~1e-120 at b 4 (below float's 1.2e-38): the
// history still derives the PSD, scaled by 1e-60.
TEST(DamageRange, AHistoryScaledBy1eMinus30DerivesThePsdScaledBy1eMinus60) {
    const e2e::RunResult unscaled = run(scaled_example(1.0), "4", {"--trials", "20"});
    const e2e::RunResult tiny = run(scaled_example(1e-30), "4", {"--trials", "20"});
    ASSERT_EQ(unscaled.status, 0) << unscaled.out;
    ASSERT_EQ(tiny.status, 0) << tiny.out;
    expect_scaled_psd(unscaled.files.at("best.psd"), tiny.files.at("best.psd"), 1e-60);
}

