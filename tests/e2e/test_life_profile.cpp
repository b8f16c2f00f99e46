// Life profiles end to end: psd, sine and sweep events beside measured ones,
// several measurements of one event, the damage factor, and the check of a
// given PSD with its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e.h"

namespace {

const int kStatusFallsShort = 5;
const int kStatusInput = 3;

std::string example_history() {
    return e2e::read_file(std::string(FORCEPSD_SOURCE_DIR) + "/examples/force_history.txt");
}

// The example history with every force doubled, as text.
std::string doubled_history() {
    std::istringstream in(example_history());
    std::ostringstream out;
    std::string line;
    std::getline(in, line);
    out << line << "\n";
    double t = 0.0, f = 0.0;
    char comma = 0;
    while (in >> t >> comma >> f) {
        char text[64];
        std::snprintf(text, sizeof text, "%.6f, %.6g\n", t, 2.0 * f);
        out << text;
    }
    return out.str();
}

// The band and cases every job here shares; a life profile without a history
// has a grid from fmin to fmax.
const char* const kJobHead =
    "fmin = 10\nfmax = 500\nq = [10]\nb = [4, 8]\nduration = 3600\ntrials = 20\n";

const char* const kSine =
    "\n[[event]]\nkind = \"sine\"\nfrequency = 45\namplitude = 3\nduration = 60\nrepeats = %s\n";
const char* const kSweep =
    "\n[[event]]\nkind = \"sweep\"\nfrom = 20\nto = 400\namplitude = [[20, 1], [400, 4]]\nrate = 2\n"
    "repeats = %s\n";
const char* const kPsd =
    "\n[[event]]\nkind = \"psd\"\ntable = [[10, 0.5], [40, 2.0], [200, 2.0], [500, 0.1]]\n"
    "duration = 1800\nrepeats = %s\n";

std::string with_repeats(const char* event, const char* repeats) {
    char text[512];
    std::snprintf(text, sizeof text, event, repeats);
    return text;
}

e2e::RunResult run_job(const std::string& job, std::map<std::string, std::string> fixtures = {},
                       std::vector<std::string> extra = {}) {
    fixtures["job.toml"] = job;
    std::vector<std::string> args = {"--job", "job.toml", "--no-progress", "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    // Standard error joins standard output, so warnings and errors are seen.
    return e2e::run_forcepsd_with_links(args, "", fixtures, {}, 300, true);
}


std::vector<double> input_damage(const e2e::RunResult& r, const char* b_text) {
    const std::string name = std::string("input_damage_Q10_b") + b_text + ".txt";
    EXPECT_TRUE(r.files.count(name)) << name << "\n" << r.out;
    return r.files.count(name) ? e2e::column(r.files.at(name), 1) : std::vector<double>();
}

nlohmann::json summary_of(const e2e::RunResult& r) {
    EXPECT_TRUE(r.files.count("summary.json")) << r.out;
    return r.files.count("summary.json") ? nlohmann::json::parse(r.files.at("summary.json"))
                                         : nlohmann::json();
}

// The damage files hold 8 significant digits.
void expect_close(const std::vector<double>& got, const std::vector<double>& want, const std::string& label) {
    ASSERT_EQ(got.size(), want.size()) << label;
    ASSERT_FALSE(got.empty()) << label;
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_NEAR(got[k], want[k], 2e-7 * std::fabs(want[k]) + 1e-300) << label << ", point " << k;
    }
}

}  // namespace

// Each kind alone, then all three with repeats and a damage factor of 2: the
// input damage is the factor times the sum of repeats times each event's own.
TEST(LifeProfile, KindsAddCellByCellWithTheirRepeatsAndTheFactor) {
    const e2e::RunResult sine = run_job(kJobHead + with_repeats(kSine, "1"));
    const e2e::RunResult sweep = run_job(kJobHead + with_repeats(kSweep, "1"));
    const e2e::RunResult psd = run_job(kJobHead + with_repeats(kPsd, "1"));
    const e2e::RunResult all = run_job(std::string(kJobHead) + "damage_factor = 2\n" +
                                       with_repeats(kSine, "2") + with_repeats(kSweep, "3") +
                                       with_repeats(kPsd, "0.5"));
    for (const e2e::RunResult* r : {&sine, &sweep, &psd, &all}) ASSERT_EQ(r->status, 0) << r->out;
    for (const char* b : {"4", "8"}) {
        const std::vector<double> a = input_damage(sine, b), s = input_damage(sweep, b), p = input_damage(psd, b);
        std::vector<double> want(a.size());
        for (std::size_t k = 0; k < a.size(); ++k) want[k] = 2.0 * (2.0 * a[k] + 3.0 * s[k] + 0.5 * p[k]);
        expect_close(input_damage(all, b), want, std::string("b = ") + b);
    }
    // No history: the grid runs from fmin to fmax at 24 points per octave.
    const nlohmann::json summary = summary_of(all);
    EXPECT_EQ(summary["grid_points"], 1 + static_cast<int>(std::ceil(24.0 * std::log2(500.0 / 10.0))));
    EXPECT_EQ(summary["settings"]["damage_factor"], 2.0);
    // A life of 2 x 60 s of sine, 3 sweeps of log2(20) octaves at 2 oct/min, 0.5 x 1800 s of PSD.
    const double life = 2 * 60.0 + 3 * 30.0 * std::log2(20.0) + 0.5 * 1800.0;
    EXPECT_NEAR(summary["durations"]["life"].get<double>(), life, 1e-9 * life);
    EXPECT_NEAR(summary["durations"]["time_compression"].get<double>(), life / 3600.0, 1e-9);
    double shares = 0.0;
    const nlohmann::json& events = summary["life_profile"]["events"];
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["kind"], "sine");
    EXPECT_EQ(events[1]["kind"], "sweep");
    EXPECT_EQ(events[2]["kind"], "psd");
    for (const auto& event : events) shares += event["share"].get<double>();
    EXPECT_NEAR(shares, 1.0, 1e-9);
}

// Two identical measurements enveloped are one; the mean of a measurement and
// its double is the mean of the two damages.
TEST(LifeProfile, SeveralMeasurementsOfOneEventCombine) {
    const std::map<std::string, std::string> fixtures = {{"drive.txt", example_history()},
                                                         {"hard_drive.txt", doubled_history()}};
    const std::string head = kJobHead;
    const e2e::RunResult one = run_job(head + "[[event]]\nfile = \"drive.txt\"\nrepeats = 7\n", fixtures);
    const e2e::RunResult hard = run_job(head + "[[event]]\nfile = \"hard_drive.txt\"\nrepeats = 7\n", fixtures);
    const e2e::RunResult twice = run_job(
        head + "[[event]]\nfiles = [\"drive.txt\", \"drive.txt\"]\ncombine = \"envelope\"\nrepeats = 7\n", fixtures);
    const e2e::RunResult mean = run_job(
        head + "[[event]]\nfiles = [\"drive.txt\", \"hard_drive.txt\"]\ncombine = \"mean\"\nrepeats = 7\n",
        fixtures);
    for (const e2e::RunResult* r : {&one, &hard, &twice, &mean}) ASSERT_EQ(r->status, 0) << r->out;
    for (const char* b : {"4", "8"}) {
        const std::string name = std::string("input_damage_Q10_b") + b + ".txt";
        EXPECT_EQ(twice.files.at(name), one.files.at(name)) << name;
        const std::vector<double> d1 = input_damage(one, b), d2 = input_damage(hard, b);
        std::vector<double> want(d1.size());
        for (std::size_t k = 0; k < d1.size(); ++k) want[k] = 0.5 * (d1[k] + d2[k]);
        expect_close(input_damage(mean, b), want, std::string("mean, b = ") + b);
    }
}

// A PSD event checked against itself over its own duration: ratio 1 at every
// natural frequency, exit status 0.
TEST(LifeProfile, PsdEventCheckedAgainstItselfIsExactlyEnveloped) {
    const std::string table = "10 0.5\n40 2.0\n200 2.0\n500 0.1\n";
    const e2e::RunResult r = run_job(std::string(kJobHead) +
                                         "\n[[event]]\nkind = \"psd\"\npsd = \"transport.psd\"\nduration = 3600\n",
                                     {{"transport.psd", table}}, {"--check", "transport.psd"});
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* b : {"4", "8"}) {
        const std::string name = std::string("check_damage_Q10_b") + b + ".txt";
        ASSERT_TRUE(r.files.count(name)) << r.out;
        const std::vector<double> ratio = e2e::column(r.files.at(name), 3);
        for (double value : ratio) EXPECT_NEAR(value, 1.0, 1e-9) << name;
    }
    EXPECT_TRUE(summary_of(r)["record"].is_null());  // a check has no record
    const nlohmann::json check = summary_of(r)["check"];
    EXPECT_TRUE(check["envelops"].get<bool>());
    for (const auto& c : check["cases"]) EXPECT_NEAR(c["min_damage_ratio"].get<double>(), 1.0, 1e-9);
    EXPECT_FALSE(r.files.count("best.psd")) << "a check writes no best.psd";

    // A margin of 6 dB raises the input's extreme response the test is held
    // against by 10^(6/20).
    const e2e::RunResult margin = run_job(std::string(kJobHead) + "ers_margin_db = 6\n" +
                                              "\n[[event]]\nkind = \"psd\"\npsd = \"transport.psd\"\nduration = 3600\n",
                                          {{"transport.psd", table}}, {"--check", "transport.psd"});
    ASSERT_EQ(margin.status, 0) << margin.out;
    const std::vector<double> plain = e2e::column(r.files.at("extreme_response_Q10.txt"), 1);
    std::vector<double> raised = plain;
    for (double& value : raised) value *= std::pow(10.0, 6.0 / 20.0);
    expect_close(e2e::column(margin.files.at("extreme_response_Q10.txt"), 1), raised, "input ERS with a margin");
    EXPECT_EQ(summary_of(margin)["settings"]["ers_margin_db"], 6.0);
}

// A search with a margin of 6 dB: the extreme-response file, the warning and
// summary.json give one ratio, the test's peak over the input's raised by
// 10^(6/20), i.e. the ratio without the margin over 10^(6/20).
TEST(LifeProfile, AMarginOnTheExtremeResponseGivesOneRatioInFileWarningAndSummary) {
    const std::vector<std::string> base = {"force_history.txt", "--fmin", "10", "--fmax", "500", "--q", "10",
                                           "--b", "4", "--duration", "2", "--trials", "20", "--no-progress",
                                           "--quiet"};
    const std::map<std::string, std::string> history = {{"force_history.txt", example_history()}};
    std::vector<std::string> with_margin = base;
    with_margin.insert(with_margin.end(), {"--ers-margin-db", "6"});
    const e2e::RunResult plain = e2e::run_forcepsd_with_links(base, "", history, {}, 300, true);
    const e2e::RunResult margin = e2e::run_forcepsd_with_links(with_margin, "", history, {}, 300, true);
    ASSERT_EQ(plain.status, 0) << plain.out;
    ASSERT_EQ(margin.status, 0) << margin.out;
    const double factor = std::pow(10.0, 6.0 / 20.0);
    const std::vector<double> plain_ratio = e2e::column(plain.files.at("extreme_response_Q10.txt"), 3);
    const std::vector<double> ratio = e2e::column(margin.files.at("extreme_response_Q10.txt"), 3);
    ASSERT_EQ(ratio.size(), plain_ratio.size());
    double largest = 0.0;
    for (std::size_t k = 0; k < ratio.size(); ++k) {
        EXPECT_NEAR(ratio[k], plain_ratio[k] / factor, 2e-7 * ratio[k]) << k;
        largest = std::max(largest, plain_ratio[k] / factor);
    }
    ASSERT_GT(largest, 1.0);  // an over-test even with the margin: the warning is given
    const double summary = summary_of(margin)["extreme_response"][0]["max_peak_ratio"].get<double>();
    EXPECT_NEAR(summary, largest, 2e-7 * largest);
    char warning[80];
    std::snprintf(warning, sizeof warning, "by up to %.4g times", summary);
    EXPECT_NE(margin.out.find(warning), std::string::npos) << margin.out;
}

// The PSD a run wrote envelops its own input when checked; the same PSD 3 dB
// lower falls short.
TEST(LifeProfile, CheckOfTheRunsOwnBestPsdEnvelopsAndThreeDecibelsLowerFallsShort) {
    const std::vector<std::string> base = {"force_history.txt", "--fmin", "10", "--fmax", "500", "--q", "10",
                                           "--b", "4,8", "--duration", "60", "--trials", "200", "--no-progress"};
    const std::map<std::string, std::string> history = {{"force_history.txt", example_history()}};
    std::vector<std::string> quiet = base;
    quiet.push_back("--quiet");
    const e2e::RunResult search = e2e::run_forcepsd(quiet, "", history);
    ASSERT_EQ(search.status, 0) << search.out;
    const std::string best = search.files.at("best.psd");
    std::ostringstream lower;
    std::istringstream in(best);
    double f = 0.0, g = 0.0;
    while (in >> f >> g) lower << f << " " << g * std::pow(10.0, -0.3) << "\n";

    std::map<std::string, std::string> fixtures = history;
    fixtures["given.psd"] = best;
    std::vector<std::string> check = quiet;
    check.insert(check.end(), {"--check", "given.psd"});
    const e2e::RunResult good = e2e::run_forcepsd_with_links(check, "", fixtures, {}, 300, true);
    EXPECT_EQ(good.status, 0) << good.out;
    double smallest = 1e30;
    const nlohmann::json cases = summary_of(good)["check"]["cases"];
    ASSERT_EQ(cases.size(), 2u) << good.out;
    for (const auto& c : cases) {
        smallest = std::min(smallest, c["min_damage_ratio"].get<double>());
    }
    // The check integrates the response against the exact transmissibility;
    // the counted search joins it by power laws between grid points, which
    // misses a little of each resonance peak (2 % of m0 at Q 10): the PSD
    // does a little more damage than the search counted, never less.
    EXPECT_GE(smallest, 1.0 - 1e-3);
    EXPECT_LT(smallest, 1.05);

    fixtures["given.psd"] = lower.str();
    check = base;  // with its console report, to read the verdict
    check.insert(check.end(), {"--check", "given.psd"});
    const e2e::RunResult low = e2e::run_forcepsd_with_links(check, "", fixtures, {}, 300, true);
    EXPECT_EQ(low.status, kStatusFallsShort) << low.out;
    EXPECT_NE(low.out.find("Verdict: the PSD falls short in 2 of 2 cases (tolerance 0.001)"), std::string::npos)
        << low.out;
    EXPECT_FALSE(summary_of(low)["check"]["envelops"].get<bool>());
}

// Inputs that cannot be used end the run with one line naming the file and
// line, or the event and key, and status 3, before any result file.
TEST(LifeProfile, BadPsdFilesAndOverflowingRepeatsAreRefused) {
    const struct {
        const char* psd;
        const char* says;
    } files[] = {
        {"10 1\n", "given.psd: a PSD table needs at least two lines, not 1"},
        {"10 1\n5 2\n", "given.psd, line 2: frequencies must rise, but 5 follows 10"},
        {"# f  G\n10 1\n\n20 -1\n", "given.psd, line 4: the PSD value must be finite and at or above 0, not -1"},
        {"10 1\n20 abc\n", "given.psd, line 2: not a breakpoint (a frequency in Hz and a PSD value)"},
    };
    for (const auto& c : files) {
        const e2e::RunResult r = run_job(std::string(kJobHead) + with_repeats(kSine, "1"),
                                         {{"given.psd", c.psd}}, {"--check", "given.psd"});
        EXPECT_EQ(r.status, kStatusInput) << c.psd;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_EQ(r.files.size(), 0u) << c.psd;
        // The same table as an event's PSD file names the event too.
        const e2e::RunResult event = run_job(
            std::string(kJobHead) + "\n[[event]]\nkind = \"psd\"\npsd = \"given.psd\"\nduration = 10\n",
            {{"given.psd", c.psd}});
        EXPECT_EQ(event.status, kStatusInput) << c.psd;
        EXPECT_NE(event.out.find("[[event]] 1: "), std::string::npos) << event.out;
        EXPECT_NE(event.out.find(c.says), std::string::npos) << event.out;
    }
    const e2e::RunResult overflow = run_job(std::string(kJobHead) + with_repeats(kSine, "1e308"));
    EXPECT_EQ(overflow.status, kStatusInput) << overflow.out;
    EXPECT_NE(overflow.out.find("[[event]] 1: key \"repeats\" (1e+308) times the event's damage overflows"),
              std::string::npos)
        << overflow.out;
    EXPECT_EQ(overflow.files.size(), 0u);
}

// What an event's damage leaves out or overstates is said on standard error.
TEST(LifeProfile, EventsOutsideTheBandAndTooFastSweepsAreWarnedAbout) {
    const e2e::RunResult r = run_job(
        std::string(kJobHead) + with_repeats(kSine, "1") +
        "\n[[event]]\nkind = \"sine\"\nfrequency = 5000\namplitude = 1\nduration = 1\n"
        "\n[[event]]\nkind = \"sweep\"\nfrom = 20\nto = 400\namplitude = 1\nrate = 50\n");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("[[event]] 2: its frequencies (5000 to 5000 Hz) lie wholly outside the grid's band"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("[[event]] 3: at Q = 10 the sweep passes the natural frequencies from"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("[[event]] 1: "), std::string::npos) << r.out;
}

// The bundled life profile in acceleration: two measured PSD tables read as
// given, in g, enveloped in the relative displacement with 24 breakpoints
// and the refinement; the derived PSD envelops every case.
TEST(LifeProfile, TheAccelerationExampleDerivesAnEnvelopeInG) {
    std::map<std::string, std::string> fixtures;
    for (const char* name : {"acceleration_profile.toml", "transport.psd", "flight.psd"}) {
        fixtures[name] = e2e::read_file(std::string(FORCEPSD_SOURCE_DIR) + "/examples/" + name);
    }
    const e2e::RunResult r = e2e::run_forcepsd(
        {"--job", "acceleration_profile.toml", "--trials", "50", "--refine=300", "--quiet"}, "", fixtures);
    ASSERT_EQ(r.status, 0) << r.out;
    const nlohmann::json summary = summary_of(r);
    EXPECT_EQ(summary["psd_unit"], "g^2/Hz");
    EXPECT_EQ(summary["settings"]["metric"], "relative-displacement");
    EXPECT_EQ(summary["breakpoints"].size(), 24u);
    ASSERT_EQ(summary["cases"].size(), 4u);
    for (const auto& c : summary["cases"]) EXPECT_GE(c["min_damage_ratio"].get<double>(), 1.0 - 1e-9) << c;
}

// The life profile's warnings: the time compression once for the run (not
// once per Q), the over-test held against the life's largest response when
// a psd, sine or sweep event sets it, and a test longer than its life.
TEST(LifeProfile, WarningsSayOnceWhoseResponseAndWhenTheTestOutlastsTheLife) {
    const auto count = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    const std::string two_q = "fmin = 10\nfmax = 500\nq = [10, 25]\nb = [4]\ntrials = 20\n";
    // 100 repeats of a 60 s dwell tested in 60 s: a compression of 100.
    const e2e::RunResult squeezed = run_job(two_q + "duration = 60\n" + with_repeats(kSine, "100"));
    ASSERT_EQ(squeezed.status, 0) << squeezed.out;
    EXPECT_EQ(count(squeezed.out, "the time compression is 100 (a life of 6000 sec tested in 60 sec)"), 1u)
        << squeezed.out;
    EXPECT_EQ(count(squeezed.out, "exceeds the life's largest"), 2u) << squeezed.out;
    EXPECT_EQ(squeezed.out.find("history's largest"), std::string::npos) << squeezed.out;
    EXPECT_EQ(squeezed.out.find("longer than the life"), std::string::npos) << squeezed.out;
    // One 60 s dwell tested for an hour.
    const e2e::RunResult stretched = run_job(two_q + "duration = 3600\n" + with_repeats(kSine, "1"));
    ASSERT_EQ(stretched.status, 0) << stretched.out;
    EXPECT_NE(stretched.out.find("the test (3600 sec) is longer than the life it stands for (60 sec): "
                                 "a time compression of 0.01667"),
              std::string::npos)
        << stretched.out;
}

// The scripted console gives each history event its own first time, step and
// number of points, after that event's report and before the next event's;
// --verbose shows the dialogue's reports as they are, where the figures of
// the event that sets the grid (the slowest, here the last) follow the last
// event.  The events: a sine, 2000 points at 4000/s, 4000 points at 2000/s.
TEST(LifeProfile, EachHistoryEventsNumberOfPointsFollowsItsOwnReport) {
    const std::string golden = std::string(FORCEPSD_SOURCE_DIR) + "/tests/golden/mission/";
    const std::map<std::string, std::string> fixtures = {
        {"road.txt", e2e::read_file(golden + "rough_road_half_second.txt")},
        {"drive.txt", example_history()},
        {"job.toml", std::string(kJobHead) + with_repeats(kSine, "1") +
                         "\n[[event]]\nfile = \"road.txt\"\nrepeats = 2\n"
                         "\n[[event]]\nfile = \"drive.txt\"\nrepeats = 3\n"}};
    const auto counts_between = [](const std::string& out, const std::string& from, const std::string& to) {
        const std::size_t start = out.find(from);
        const std::size_t end = to.empty() ? out.size() : out.find(to);
        std::vector<std::string> counts;
        if (start == std::string::npos || end == std::string::npos || end < start) return counts;
        const std::string part = out.substr(start, end - start);
        for (std::size_t at = part.find("number of input points = "); at != std::string::npos;
             at = part.find("number of input points = ", at + 1)) {
            counts.push_back(part.substr(at + 25, part.find(' ', at + 25) - at - 25));
        }
        return counts;
    };
    const std::string first = "Event 1 of 3", second = "Event 2 of 3", third = "Event 3 of 3";
    const e2e::RunResult scripted = e2e::run_forcepsd({"--job", "job.toml", "--no-progress"}, "", fixtures);
    ASSERT_EQ(scripted.status, 0) << scripted.out;
    EXPECT_EQ(counts_between(scripted.out, first, second), std::vector<std::string>{}) << scripted.out;
    EXPECT_EQ(counts_between(scripted.out, second, third), std::vector<std::string>{"2000"}) << scripted.out;
    EXPECT_EQ(counts_between(scripted.out, third, ""), std::vector<std::string>{"4000"}) << scripted.out;
    EXPECT_NE(scripted.out.find("t1=        0 sec  dt= 0.00025 sec"), std::string::npos) << scripted.out;

    const e2e::RunResult verbose =
        e2e::run_forcepsd({"--job", "job.toml", "--no-progress", "--verbose"}, "", fixtures);
    ASSERT_EQ(verbose.status, 0) << verbose.out;
    EXPECT_EQ(counts_between(verbose.out, first, third), std::vector<std::string>{}) << verbose.out;
    EXPECT_EQ(counts_between(verbose.out, third, ""), std::vector<std::string>{"4000"}) << verbose.out;
}
