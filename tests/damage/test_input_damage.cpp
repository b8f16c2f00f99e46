// Tests of the input damage spectrum: the transmitted-force filter, the
// rainflow counter and its damage sums, the input damage table and files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fds.h"
#include "run_error.h"
#include "platform.h"
#include "rainflow_oracle.h"

namespace {

using rainflow_oracle::Entry;
using rainflow_oracle::literal_damage_row;
using rainflow_oracle::literal_rainflow;

// Floats at most one unit in the last place apart.
bool within_one_float_ulp(float a, float b) {
    // One nextafter step from a toward b must land on b, so neighbouring floats pass and a gap of
    // two steps fails; a NaN on either side fails too.
    return a == b || std::nextafter(a, b) == b;
}

std::unique_ptr<FDS> make_fds() {
    std::unique_ptr<FDS> fds(new FDS());
    fds->initialize();
    return fds;
}

// Pairs the counter's two parallel arrays, in the order it stored them. The result is a copy, so
// it outlives the next count, which overwrites those arrays.
std::vector<Entry> counted_entries(const FDS& fds) {
    std::vector<Entry> entries;
    for (std::size_t e = 0; e < fds.rainflow_ranges.size(); ++e) {
        entries.push_back({fds.rainflow_ranges[e], fds.rainflow_counts[e]});
    }
    return entries;
}

// Order counts as well as content, and ranges and counts are compared exactly. A size mismatch
// returns from this helper before the loop can index past the shorter list, but the calling test
// goes on.
void expect_same_entries(const std::vector<Entry>& got, const std::vector<Entry>& want,
                         const std::string& where) {
    ASSERT_EQ(got.size(), want.size()) << where;
    for (std::size_t e = 0; e < want.size(); ++e) {
        EXPECT_EQ(got[e].range, want[e].range) << where << " entry " << e;
        EXPECT_EQ(got[e].count, want[e].count) << where << " entry " << e;
    }
}

// The same filter written out by hand, keeping every output.
std::vector<double> filter_by_hand(const FDS& fds) {
    // Reads the coefficients already in fds, so transmitted_force_coefficients must have run
    // first. It filters all of fds.force and ignores num_points; a test of a shorter run has to
    // cut force itself.
    std::vector<double> out;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (float f : fds.force) {
        double y = f;
        double x = fds.a1 * x1 + fds.a2 * x2 + fds.b0 * y + fds.b1 * y1 + fds.b2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out.push_back(x);
    }
    return out;
}

// The fixed seed repeats the same history on each run with a given standard library. The values
// may differ between libraries, as the standard does not fix how normal_distribution draws, so no
// test should rely on particular samples.
std::vector<float> noise(int n, unsigned seed, double scale) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> dist(0.0, scale);
    std::vector<float> f(n);
    for (float& v : f) v = static_cast<float>(dist(gen));
    return f;
}

// ---- Filter -------------------------------------------------------------------

TEST(InputDamageFilter, CoefficientsDependOnlyOnFnTimesDtAndGiveUnitGainAtRest) {
    auto fds = make_fds();
    struct Case { double fn, dt, q; forcepsd::ResponseMetric metric; };
    const forcepsd::ResponseMetric force = forcepsd::ResponseMetric::transmitted_force;
    const forcepsd::ResponseMetric relative = forcepsd::ResponseMetric::relative_displacement;
    const Case cases[] = {{10, 1e-3, 10, force},      {1000, 1e-4, 10, force},
                          {37.5, 2e-4, 0.75, force},  {5, 1e-5, 50, force},
                          {10, 1e-3, 10, relative},   {1000, 1e-4, 10, relative},
                          {37.5, 2e-4, 0.6, relative}, {5, 1e-5, 50, relative}};
    for (const Case& c : cases) {
        // The metric has to be in place before the coefficients are computed, as they are what the
        // later checks read.
        fds->response_metric = c.metric;
        double zeta = 1 / (2 * c.q);
        fds->dt = c.dt;
        fds->transmitted_force_coefficients(c.fn, zeta);
        // At a constant input y the recursion settles where x (1 - a1 - a2) = y (b0 + b1 + b2), so
        // equal sums mean that the output settles at the input.
        EXPECT_NEAR(fds->b0 + fds->b1 + fds->b2, 1 - fds->a1 - fds->a2, 1e-12) << c.fn;

        double same[5] = {fds->a1, fds->a2, fds->b0, fds->b1, fds->b2};
        // A tenth of the step with ten times the frequency leaves the product alone: 10 Hz x 1e-3
        // s and 100 Hz x 1e-4 s are both 0.01, so all five coefficients must come out the same.
        fds->dt = c.dt / 10;
        fds->transmitted_force_coefficients(c.fn * 10, zeta);
        double scaled[5] = {fds->a1, fds->a2, fds->b0, fds->b1, fds->b2};
        for (int j = 0; j < 5; ++j) EXPECT_NEAR(scaled[j], same[j], 1e-12) << c.fn << " " << j;
    }
}

// At a small fn dt the digital filter follows the force transmissibility
// (1 + 2 z r i) / (1 - r^2 + 2 z r i) closely, resonance included.
TEST(InputDamageFilter, FrequencyResponseIsTheForceTransmissibility) {
    auto fds = make_fds();
    // fn dt is 0.001, a thousand samples per natural period; even at r = 10 there are still 100
    // samples per cycle, enough for digital and analog to agree within 1 %.
    const double fn = 10.0, dt = 1e-4, zeta = 0.05;
    fds->dt = dt;
    fds->transmitted_force_coefficients(fn, zeta);
    const std::complex<double> i1(0, 1);
    for (double r : {0.3, 0.9, 1.0, 1.1, 3.0, 10.0}) {
        std::complex<double> z1 = std::exp(-i1 * (2 * fds->pi * fn * r * dt));  // z^-1
        // The feedback terms carry minus signs because the recursion adds a1 x1 and a2 x2 on the
        // output side; moving them across gives this denominator.
        std::complex<double> digital = (fds->b0 + fds->b1 * z1 + fds->b2 * z1 * z1) /
                                       (1.0 - fds->a1 * z1 - fds->a2 * z1 * z1);
        std::complex<double> analog = (1.0 + 2 * zeta * r * i1) / (1 - r * r + 2 * zeta * r * i1);
        // The limit is relative and covers phase as well as size, since the complex difference is
        // taken. At r = 1 the gain is about 10.05, which allows an error of about 0.1.
        EXPECT_NEAR(std::abs(digital - analog), 0, 0.01 * std::abs(analog)) << "r=" << r;
    }
}

TEST(InputDamageFilter, RunsFromRestAndSettlesAtAConstantForce) {
    auto fds = make_fds();
    fds->dt = 1e-3;
    fds->bexp = {2};
    fds->transmitted_force_coefficients(10.0, 0.05);

    fds->force.assign(20000, 1.0f);
    // num_points, not the length of force, sets how far the filter runs: 20,000 samples are there
    // and one is used. From rest that leaves only b0 times the first force.
    fds->num_points = 1;
    fds->response();
    EXPECT_DOUBLE_EQ(fds->x_cur, fds->b0);
    fds->num_points = 2;
    fds->response();
    // The second output adds the feedback of the first, a1 b0, to the force terms b0 and b1; the
    // terms two samples back are still zero.
    EXPECT_DOUBLE_EQ(fds->x_cur, fds->a1 * fds->b0 + fds->b0 + fds->b1);

    fds->force.assign(20000, 2.5f);
    fds->num_points = 20000;
    fds->response();
    // 20 s is 200 natural periods, long enough at 5 % damping for the start-up ringing to die out
    // and leave the constant force itself.
    EXPECT_NEAR(fds->x_cur, 2.5, 1e-9);
    // The filter pass keeps no output history; it hands its reversals straight to the count.
    EXPECT_TRUE(fds->resp.empty());
    EXPECT_EQ(fds->dr.size(), 3u);  // one row per filter run

    // A new run starts from rest, whatever the previous one left behind.
    fds->force[0] = -4.0f;
    fds->num_points = 1;
    fds->response();
    EXPECT_DOUBLE_EQ(fds->x_cur, fds->b0 * -4.0);
}

// The filter pass picks the reversals up as it goes; what it counts must be
// what the counter finds in the output history set by hand, and what the
// literal counting rule finds.
TEST(InputDamageFilter, CountsTheSameCyclesAsTheOutputHistoryItself) {
    auto fds = make_fds();
    fds->dt = 1e-4;
    fds->bexp = {3, 6.4};
    fds->force = noise(50000, 7, 100.0);
    // A quiet start keeps the output at exactly 0 for a while: a run of equal
    // values, every point of which is a reversal.
    std::fill(fds->force.begin(), fds->force.begin() + 50, 0.0f);
    // The assignments run right to left, so samples 100 and 101 both take the value of sample 102.
    fds->force[100] = fds->force[101] = fds->force[102];  // a plateau in the input
    fds->num_points = static_cast<int>(fds->force.size());
    // With dt = 1e-4 these give fn dt of 0.002, 0.09 and 0.4, from a slowly varying output to one
    // close to half the sample rate of 5000 Hz.
    for (double fn : {20.0, 900.0, 4000.0}) {
        fds->transmitted_force_coefficients(fn, 0.05);
        fds->response();
        // Entries and damage row are copied here because the call to rainflow() below replaces the
        // entries and appends a row of its own.
        std::vector<Entry> fused = counted_entries(*fds);
        std::vector<double> fused_row = fds->dr.back();

        fds->resp = filter_by_hand(*fds);
        std::vector<Entry> oracle = literal_rainflow(fds->resp);
        fds->rainflow();
        expect_same_entries(counted_entries(*fds), fused, "fn " + std::to_string(fn));
        expect_same_entries(fused, oracle, "fn " + std::to_string(fn));
        EXPECT_EQ(fds->dr.back(), fused_row);
        // Keeps the comparisons above from passing on empty or nearly empty lists.
        EXPECT_GT(fused.size(), 100u);
    }

    // The first and last points of very short histories.
    fds->force = {3.0f, -1.0f, 2.0f};
    fds->transmitted_force_coefficients(100.0, 0.05);
    for (int n = 1; n <= 3; ++n) {
        fds->num_points = n;
        fds->response();
        std::vector<Entry> fused = counted_entries(*fds);
        // filter_by_hand runs over the whole vector, so force is cut to the n samples that
        // response() used, then restored for the next length.
        fds->force.resize(n);
        fds->resp = filter_by_hand(*fds);
        fds->force = {3.0f, -1.0f, 2.0f};
        expect_same_entries(fused, literal_rainflow(fds->resp), "n " + std::to_string(n));
    }
}

// ---- Rainflow counter ------------------------------------------------------------

TEST(InputDamageRainflow, WorkedHistories) {
    struct Case {
        const char* name;
        std::vector<double> history;
        std::vector<Entry> entries;
        // Damage is the sum of count x (range / 2)^b. The first case below gives 1 x 1 + 0.5 x 2 +
        // 0.5 x 3 = 3.5 for b = 1 and 1 + 0.5 x 4 + 0.5 x 9 = 7.5 for b = 2.
        float d1, d2;  // D(1), D(2)
    };
    // In the first case the fall from 3 to -2 exceeds the range 1 to 3 before it, which counts as
    // a full cycle of 2 and drops out. The range 0 to 4 holds the starting point, so it counts
    // half, and 4 to -2 is left over as a half cycle of 6.
    const Case cases[] = {
        {"all reversals", {0, 4, 1, 3, -2}, {{2, 1.0}, {4, 0.5}, {6, 0.5}}, 3.5f, 7.5f},
        {"equal ranges count", {0, 2, 0, 2}, {{2, 0.5}, {2, 0.5}, {2, 0.5}}, 1.5f, 1.5f},
        {"zero range stays to the residue", {0, 2, 2, 0}, {{2, 0.5}, {2, 0.5}}, 1.0f, 1.0f},
        {"one sample", {3.5}, {}, 0.0f, 0.0f},
        {"two samples", {1, -3}, {{4, 0.5}}, 1.0f, 2.0f},
        {"rising", {0, 1, 2, 3, 4}, {{4, 0.5}}, 1.0f, 2.0f},
        {"constant", {2, 2, 2, 2}, {}, 0.0f, 0.0f},
        {"equal as floats", {1.0, 1.000000001, 1.0}, {}, 0.0f, 0.0f},
    };
    auto fds = make_fds();
    fds->bexp = {1, 2};
    for (const Case& c : cases) {
        fds->resp = c.history;
        fds->rainflow();
        expect_same_entries(counted_entries(*fds), c.entries, c.name);
        // The literal count is held to the same hand-worked entries, which is what lets the random
        // histories below use it as their reference.
        expect_same_entries(literal_rainflow(c.history), c.entries, c.name);
        ASSERT_EQ(fds->dr.back().size(), 2u) << c.name;
        // Exact equality is fair here: the half ranges are small whole numbers or zero, so these
        // sums are exact in float.
        EXPECT_EQ(fds->dr.back()[0], c.d1) << c.name;
        EXPECT_EQ(fds->dr.back()[1], c.d2) << c.name;
        EXPECT_EQ(fds->resp, c.history) << c.name;  // left as it was
    }
    // Each call appends one row, including those whose history yields no entries.
    EXPECT_EQ(fds->dr.size(), sizeof cases / sizeof cases[0]);

    fds->bexp.clear();
    fds->rainflow();
    EXPECT_TRUE(fds->dr.back().empty());  // no exponents: an empty row all the same
}

// Random histories built to hit the rule's corners: plateaus, repeated values,
// values equal only as floats, long runs in one direction.
TEST(InputDamageRainflow, MatchesTheLiteralCountOnRandomHistories) {
    auto fds = make_fds();
    fds->bexp = {0.75, 3, 6.4};
    std::mt19937 gen(12345);
    // 1 and 1.0000000001 differ as doubles but round to the same float. Zero is listed twice to
    // make plateaus and repeats more frequent.
    const double levels[] = {-3, -1, 0, 0, 1, 1.0000000001, 2, 2.5, 3};
    for (int trial = 0; trial < 3000; ++trial) {
        int n = 1 + static_cast<int>(gen() % 200);
        std::vector<double> y;
        // The three styles take turns: picks from the level table, normal values rounded to whole
        // numbers for many ties, and unrounded normal values, where ties are unlikely.
        int style = trial % 3;
        for (int k = 0; k < n; ++k) {
            if (style == 0) {
                y.push_back(levels[gen() % 9]);
            } else if (style == 1) {
                y.push_back(std::round(std::normal_distribution<double>(0, 4)(gen)));
            } else {
                y.push_back(std::normal_distribution<double>(0, 1)(gen));
            }
        }
        fds->resp = y;
        fds->rainflow();
        std::vector<Entry> want = literal_rainflow(y);
        expect_same_entries(counted_entries(*fds), want, "trial " + std::to_string(trial));
        std::vector<float> row = literal_damage_row(want, fds->bexp);
        for (std::size_t m = 0; m < row.size(); ++m) {
            // Only the damage sums get this leeway of one float step; the entries they are built
            // from were compared exactly above.
            EXPECT_TRUE(within_one_float_ulp(fds->dr.back()[m], row[m]))
                << "trial " << trial << " b " << fds->bexp[m] << ": " << fds->dr.back()[m]
                << " vs " << row[m];
        }
        // Stops at the first failing trial, including a failure inside expect_same_entries, so one
        // fault does not print thousands of messages.
        if (HasFailure()) break;
    }
}

// A long history reuses the counter's storage; a short one after it must not
// see anything of the long one.
TEST(InputDamageRainflow, ShortHistoryAfterALongOne) {
    auto fds = make_fds();
    fds->bexp = {2};
    std::vector<float> f = noise(100000, 3, 1.0);
    fds->resp.assign(f.begin(), f.end());
    fds->rainflow();
    expect_same_entries(counted_entries(*fds), literal_rainflow(fds->resp), "long");
    fds->resp = {0, 4, 1, 3, -2};
    fds->rainflow();
    EXPECT_EQ(fds->dr.back()[0], 7.5f);
    fds->resp.clear();
    // An empty history still gets its own row with zero damage; without one, back() would show the
    // 7.5 of the history before.
    fds->rainflow();
    EXPECT_EQ(fds->dr.back()[0], 0.0f);
}

// ---- Damage tables and files ------------------------------------------------------

// Runs each test in a fresh temporary folder.
class InputDamageFiles : public ::testing::Test {
protected:
    // The damage files are opened by bare name, so the test moves into its own folder to keep them
    // apart. The old folder is noted before the move so that TearDown can return to it.
    void SetUp() override {
        // Must be a writable array, as mkdtemp replaces the X characters in place with the name it
        // chose.
        char pattern[] = "/tmp/input_damage_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_dir_ = cwd;
        ASSERT_EQ(chdir(dir_.c_str()), 0);

        fds_ = make_fds();
        fds_->dt = 1e-3;
        fds_->sr = 1000;
        fds_->fn = {20, 40, 80, 160};
        // Comes after fn is filled, because the tables hold one cell per grid point for each
        // damping and exponent case.
        fds_->size_damage_tables();
        fds_->force = noise(4000, 11, 10.0);
        fds_->num_points = 4000;
        fds_->Q = {10, 12.5};
        // Entry i must stay 1 / (2 Q[i]): Q 10 gives 1/20 and Q 12.5 gives 1/25. The file names
        // show Q while the filter uses the damping.
        fds_->damp = {1 / 20.0, 1 / 25.0};
        fds_->bexp = {3, 6.4, 0.75};
        fds_->progress_mode = 1;
    }
    // Leaves the temporary folder before deleting it. Failures here are added to the test's result
    // rather than thrown.
    void TearDown() override {
        if (chdir(old_dir_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << old_dir_;
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
    }
    std::string run_all_cases() {
        testing::internal::CaptureStdout();
        // The loop counter is the member that SDOF_force_response reads to pick its damping case;
        // each call covers all exponents and grid points of that case. It is left at 2, so a test
        // that makes further calls must set it again.
        for (fds_->iq = 0; fds_->iq < 2; ++fds_->iq) fds_->SDOF_force_response();
        return testing::internal::GetCapturedStdout();
    }
    // A file that does not open gives an empty list, which the callers' line counts then catch.
    static std::vector<std::string> lines_of(const std::string& name) {
        std::ifstream in(name);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::string dir_, old_dir_;
    std::unique_ptr<FDS> fds_;
};

TEST_F(InputDamageFiles, WritesOneFilePerCaseInCaseOrder) {
    std::string out = run_all_cases();
    // Two damping cases times four grid points make eight dots; the three exponents share a filter
    // run and add none.
    EXPECT_EQ(out, "........");  // one dot per grid point and damping case

    const char* names[] = {"input_damage_Q10_b3.txt",     "input_damage_Q10_b6p4.txt",
                           "input_damage_Q10_b0p75.txt",  "input_damage_Q12p5_b3.txt",
                           "input_damage_Q12p5_b6p4.txt", "input_damage_Q12p5_b0p75.txt"};
    ASSERT_EQ(fds_->nfiles, 6);
    EXPECT_STREQ(fds_->qstr, "12p5");
    for (int n = 0; n < 6; ++n) {
        EXPECT_STREQ(fds_->input_damage_names[n], names[n]);
        // Skipping the six characters of "input_" leaves "damage_Q10_b3.txt" for the first file,
        // so the envelope name differs from the input name only in its prefix.
        EXPECT_EQ(std::string(fds_->envelope_damage_names[n]),
                  "best_envelope_" + std::string(names[n] + 6));
        // Exponents run fastest: n = 4 is damping case 1 and exponent 1, that is Q 12.5 with b
        // 6.4.
        int iq = n / 3, ib = n % 3;
        std::vector<std::string> lines = lines_of(names[n]);
        ASSERT_EQ(lines.size(), fds_->fn.size()) << names[n];
        for (std::size_t k = 0; k < lines.size(); ++k) {
            double damage = fds_->input_damage[fds_->cell(iq, ib, static_cast<int>(k))];
            EXPECT_GT(damage, 0.0);
            char want[80];
            std::snprintf(want, sizeof want, " %14.7e \t %14.7e", fds_->fn[k], damage);
            EXPECT_EQ(lines[k], want) << names[n] << " line " << k;
        }
    }
    EXPECT_EQ(fds_->dr.size(), fds_->fn.size());  // rows of the last case

    // The table holds, widened, the float damage of the filtered history.
    fds_->transmitted_force_coefficients(fds_->fn[2], fds_->damp[1]);
    std::vector<float> row = literal_damage_row(literal_rainflow(filter_by_hand(*fds_)), fds_->bexp);
    for (int ib = 0; ib < 3; ++ib) {
        EXPECT_TRUE(within_one_float_ulp(
            static_cast<float>(fds_->input_damage[fds_->cell(1, ib, 2)]), row[ib]));
    }
}

TEST_F(InputDamageFiles, CaseTextsInFileNames) {
    struct Case { double q, b; const char* name; };
    // Numbers keep up to six significant digits, with the decimal point written as p. The last
    // exponent is also cut to nine characters: 0.000123457 becomes 0.0001234, where rounding would
    // give 0.0001235.
    const Case cases[] = {{10, 3, "input_damage_Q10_b3.txt"},
                          {12.5, 6.4, "input_damage_Q12p5_b6p4.txt"},
                          {0.75, 0.75, "input_damage_Q0p75_b0p75.txt"},
                          {2e6, 1e-7, "input_damage_Q2e+06_b1e-07.txt"},
                          {123456.7, 0.000123457, "input_damage_Q123457_b0p0001234.txt"}};
    fds_->progress_mode = 0;
    fds_->iq = 0;
    for (const Case& c : cases) {
        fds_->Q = {c.q};
        fds_->damp = {0.05};  // the filter itself is not under test here
        fds_->bexp = {c.b};
        // Without this reset each case would add its name after the previous one, and slot 0 would
        // still show the first.
        fds_->nfiles = 0;
        fds_->SDOF_force_response();
        EXPECT_STREQ(fds_->input_damage_names[0], c.name);
        EXPECT_EQ(lines_of(c.name).size(), fds_->fn.size()) << c.name;
    }
}

TEST_F(InputDamageFiles, DirectoryInTheWayIsReportedAndTheRunGoesOn) {
    // A directory of that name makes opening the file for writing fail even for a privileged user,
    // which a permission bit would not.
    ASSERT_EQ(mkdir("input_damage_Q10_b6p4.txt", 0755), 0);
    std::string out = run_all_cases();
    EXPECT_NE(out.find("\n Error: "), std::string::npos) << out;
    EXPECT_NE(out.find("input_damage_Q10_b6p4.txt"), std::string::npos) << out;
    ASSERT_EQ(fds_->nfiles, 6);
    // The failed file keeps its slot and its damage is still in the table, so later cases do not
    // shift; the file after it is written in full.
    EXPECT_STREQ(fds_->input_damage_names[1], "input_damage_Q10_b6p4.txt");
    EXPECT_GT(fds_->input_damage[fds_->cell(0, 1, 0)], 0.0);
    EXPECT_EQ(lines_of("input_damage_Q10_b0p75.txt").size(), fds_->fn.size());
}

TEST(InputDamageCheck, AllZeroDamageEndsTheRun) {
    auto fds = make_fds();
    fds->fn = {10, 20, 40};
    // Sizing leaves the cells at zero, which is the state under test, so no damage is computed
    // first.
    fds->size_damage_tables();
    fds->damp = {0.05, 0.1};
    fds->bexp = {3, 5};
    const forcepsd::RunError error = run_error_of([&] { fds->check_input_damage(); });
    EXPECT_EQ(error.console_text(),
              "\n Error: the time history does no fatigue damage in the chosen frequency range. \n"
              "\n Press any key to exit  ");
    EXPECT_TRUE(error.wait_for_key());

    // Any nonzero cell, here the last one, lets the run go on.
    fds->input_damage[fds->cell(1, 1, 2)] = 1e-30;
    testing::internal::CaptureStdout();
    fds->check_input_damage();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
