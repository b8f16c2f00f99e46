// forcepsd-plot, the gnuplot front end for the result files of a run: drawn
// from hand-written result files, from a real run, and refusing broken ones.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

const std::string kTool = FORCEPSD_SOURCE_DIR "/tools/forcepsd-plot";

bool has_gnuplot() { return std::system("command -v gnuplot >/dev/null 2>&1") == 0; }

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

int count_lines(const std::string& text) {
    int n = 0;
    for (char c : text) n += (c == '\n');
    return n;
}

// Width and height of a PNG from its IHDR chunk, which must follow the
// 8-byte signature: length (4), "IHDR" (4), width (4, big-endian), height (4).
bool png_size(const std::string& png, unsigned& width, unsigned& height) {
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    if (png.size() < 24 || png.compare(0, 8, kSignature, 8) != 0) return false;
    if (png.compare(12, 4, "IHDR") != 0) return false;
    auto be32 = [&](size_t at) {
        unsigned v = 0;
        for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
        return v;
    };
    width = be32(16);
    height = be32(20);
    return true;
}

std::string line(const char* format, double a, double b) {
    char buf[96];
    std::snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

// A finished run written by hand in the program's own formats: Q 10 and
// 12.5, b 4 and 6.4 (so the names carry 'p'), a grid of 24 points per octave
// from 10 to 500 Hz, an envelope 1 to 3 times the input, and one input
// damage of 0 that log axes must skip.
struct HandRun {
    std::string dir;
    std::vector<std::string> damage_files;

    HandRun() : dir(e2e::make_temp_dir()) {
        std::string psd = line("%12.5e \t %12.5e\n", 10.0, 0.01) +
                          line("%12.5e \t %12.5e\n", 80.0, 0.5) +
                          line("%12.5e \t %12.5e\n", 500.0, 0.02);
        e2e::write_file(dir + "/best.psd", psd);
        std::string vrs;
        for (int k = 0; 10.0 * std::pow(2.0, k / 24.0) <= 500.0; ++k) {
            double f = 10.0 * std::pow(2.0, k / 24.0);
            vrs += line(" %12.5g \t %12.5g \n", f, std::sqrt(f));
        }
        e2e::write_file(dir + "/vrs.txt", vrs);
        const char* q_texts[] = {"10", "12p5"};
        const char* b_texts[] = {"4", "6p4"};
        for (const char* q : q_texts) {
            for (const char* b : b_texts) {
                std::string input, envelope;
                for (int k = 0; 10.0 * std::pow(2.0, k / 24.0) <= 500.0; ++k) {
                    double f = 10.0 * std::pow(2.0, k / 24.0);
                    double d = (k == 5) ? 0.0 : f * f;
                    input += line(" %14.7e \t %14.7e\n", f, d);
                    envelope += line("%12.5e \t %12.5e\n", f, f * f * (2.0 + std::sin(k / 7.0)));
                }
                std::string case_name = std::string("Q") + q + "_b" + b + ".txt";
                damage_files.push_back("input_damage_" + case_name);
                damage_files.push_back("best_envelope_damage_" + case_name);
                e2e::write_file(dir + "/input_damage_" + case_name, input);
                e2e::write_file(dir + "/best_envelope_damage_" + case_name, envelope);
            }
        }
    }
    ~HandRun() { e2e::remove_tree(dir); }
};

// Extreme response files of the hand-written run, in the program's format:
// history peak sqrt(f), test peak sqrt(f) (1.5 + sin(k/9)), so the ratio is
// largest at k = 14 (14/9 is nearest pi/2): f = 10 * 2^(14/24) = 14.98 Hz.
void write_extreme_files(const std::string& dir) {
    for (const char* q : {"10", "12p5"}) {
        std::string text;
        for (int k = 0; 10.0 * std::pow(2.0, k / 24.0) <= 500.0; ++k) {
            double f = 10.0 * std::pow(2.0, k / 24.0);
            double history = std::sqrt(f), test = std::sqrt(f) * (1.5 + std::sin(k / 9.0));
            char buf[128];
            std::snprintf(buf, sizeof buf, " %14.7e \t %14.7e \t %14.7e \t %14.7e\n", f, history,
                          test, test / history);
            text += buf;
        }
        e2e::write_file(dir + "/extreme_response_Q" + q + ".txt", text);
    }
}

// Check files in the program's format for Q 10 and 12.5, b 4 and 6.4 on the
// grid of HandRun: input damage f^2 except 0 at k = 5 (ratio written 0
// there), the checked PSD's damage 0.4 (2 + sin(k/7)) times the input, so
// the ratio is least at k = 33 (25.94 Hz), where it is 0.4.
void write_check_files(const std::string& dir) {
    for (const char* q : {"10", "12p5"}) {
        for (const char* b : {"4", "6p4"}) {
            std::string text;
            for (int k = 0; 10.0 * std::pow(2.0, k / 24.0) <= 500.0; ++k) {
                double f = 10.0 * std::pow(2.0, k / 24.0);
                double input = (k == 5) ? 0.0 : f * f;
                double ratio = 0.4 * (2.0 + std::sin(k / 7.0));
                double given = f * f * ratio;
                char buf[128];
                std::snprintf(buf, sizeof buf, " %14.7e \t %14.7e \t %14.7e \t %14.7e\n", f, given,
                              input, input > 0.0 ? ratio : 0.0);
                text += buf;
            }
            e2e::write_file(dir + "/check_damage_Q" + q + "_b" + b + ".txt", text);
        }
    }
}

// The folder of a check written by hand, as forcepsd leaves it when run in
// `root` with --output-dir out/check and --check psds/given.psd: the PSD path
// in summary.json is relative to root, not to the run folder.  The PSD file
// uses the other forms forcepsd reads: a comment, commas, CRLF, a blank line.
struct HandCheck {
    std::string root, dir;

    HandCheck() : root(e2e::make_temp_dir()), dir(root + "/out/check") {
        mkdir((root + "/out").c_str(), 0755);
        mkdir(dir.c_str(), 0755);
        mkdir((root + "/psds").c_str(), 0755);
        e2e::write_file(root + "/psds/given.psd",
                        "# given PSD\r\n10, 0.01\r\n80,0.5\r\n\r\n5.0e+02 , 2.0e-02\r\n");
        write_check_files(dir);
        // the program's layout; settings.check and a case's "envelops" come
        // before the keys of the top-level "check" object
        e2e::write_file(dir + "/summary.json", R"({
  "program": "forcepsd",
  "settings": {
    "output_dir": "out/check",
    "check": "psds/other.psd",
    "tolerance": 0.25
  },
  "check": {
    "psd": "psds/given.psd",
    "tolerance": 0.5,
    "envelops": false,
    "cases": [
      {
        "q": 10.0,
        "b": 4.0,
        "envelops": true
      }
    ]
  }
}
)");
    }
    ~HandCheck() { e2e::remove_tree(root); }
};

// Force history for a real run: 1 s at 2000 samples/s, two tones and a
// deterministic pseudo-random part whose level doubles halfway.
std::string small_history() {
    std::string text = "Time (sec), Force (N)\n";
    unsigned state = 12345u;
    const double kSampleRate = 2000.0;
    for (int i = 0; i < 2000; ++i) {
        double t = i / kSampleRate;
        state = state * 1103515245u + 12345u;
        double noise = ((state >> 16) & 0x7FFF) / 32767.0 - 0.5;
        double level = t < 0.5 ? 40.0 : 80.0;
        double force = level * noise + 25.0 * std::sin(2.0 * M_PI * 60.0 * t) +
                       10.0 * std::sin(2.0 * M_PI * 230.0 * t);
        text += line("%.6f, %.5f\n", t, force);
    }
    return text;
}

}  // namespace

TEST(PlotTool, DrawsEveryDamageCaseOfAHandWrittenRun) {
    if (!has_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    HandRun run;
    e2e::RunResult r = e2e::run_in(run.dir, kTool, {}, "", 120, true);
    ASSERT_EQ(r.status, 0) << r.out;

    unsigned width = 0, height = 0;
    ASSERT_TRUE(png_size(e2e::read_file(run.dir + "/forcepsd-plot.png"), width, height));
    EXPECT_EQ(width, 900u);   // default for two Q and two b cases
    EXPECT_EQ(height, 1000u);

    std::string script = e2e::read_file(run.dir + "/forcepsd-plot.gp");
    for (const std::string& name : run.damage_files) {
        EXPECT_NE(script.find("\"" + name + "\""), std::string::npos) << name;
    }
    // Q and b read back from the names, 'p' as the decimal point
    EXPECT_NE(script.find("Q = 12.5, b = 6.4"), std::string::npos);
    EXPECT_NE(script.find("PSD (N^2/Hz)"), std::string::npos);
    EXPECT_NE(script.find("damage (N^{6.4})"), std::string::npos);
    // the ratio envelope/input of each case, with the line 1 it must not cross
    EXPECT_NE(script.find("< paste input_damage_Q12p5_b4.txt best_envelope_damage_Q12p5_b4.txt"),
              std::string::npos);
    EXPECT_NE(script.find("1 with lines"), std::string::npos);
    // tightest point of the hand-made envelope: 2 + sin(k/7) is least at
    // k = 33 (33/7 is nearest 3*pi/2), where f = 10 * 2^(33/24) = 25.94 Hz
    EXPECT_NE(script.find("min 1 at 25.94 Hz"), std::string::npos) << script;
    // the rms panel names its Q, the last one
    EXPECT_NE(script.find("Response rms, Q = 12.5 (the last Q)"), std::string::npos) << script;
}

TEST(PlotTool, DrawsTheExtremeResponseRowWhenTheFilesArePresent) {
    if (!has_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    HandRun run;
    write_extreme_files(run.dir);
    e2e::RunResult r = e2e::run_in(run.dir, kTool, {}, "", 120, true);
    ASSERT_EQ(r.status, 0) << r.out;
    unsigned width = 0, height = 0;
    ASSERT_TRUE(png_size(e2e::read_file(run.dir + "/forcepsd-plot.png"), width, height));
    EXPECT_EQ(width, 900u);
    EXPECT_EQ(height, 1300u);  // one more row of 300 pixels
    std::string script = e2e::read_file(run.dir + "/forcepsd-plot.gp");
    for (const char* q : {"10", "12p5"}) {
        std::string name = std::string("\"extreme_response_Q") + q + ".txt\"";
        EXPECT_NE(script.find("plot " + name + " using 1:(pos($2)) with lines ls 1 title \"history\""),
                  std::string::npos)
            << q;
        EXPECT_NE(script.find(name + " using 1:(pos($3)) with lines ls 2 title \"test (expected)\""),
                  std::string::npos)
            << q;
    }
    EXPECT_NE(script.find("Extreme response, Q = 12.5: test/history max 2.5 at 14.98 Hz"),
              std::string::npos)
        << script;
    // the same run without the files: no extreme row
    for (const char* q : {"10", "12p5"}) {
        std::remove((run.dir + "/extreme_response_Q" + q + ".txt").c_str());
    }
    r = e2e::run_in(run.dir, kTool, {}, "", 120, true);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(e2e::read_file(run.dir + "/forcepsd-plot.gp").find("Extreme"), std::string::npos);
}

// A life with shocks: srs_Q<q>.txt beside the extreme response file of a Q
// adds the shocks' maximax to that Q's panel only; a broken one is named.
TEST(PlotTool, DrawsTheShockSpectrumInTheExtremeResponsePanelOfItsQ) {
    if (!has_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    HandRun run;
    write_extreme_files(run.dir);
    std::string srs;
    for (int k = 0; 10.0 * std::pow(2.0, k / 24.0) <= 500.0; ++k) {
        const double f = 10.0 * std::pow(2.0, k / 24.0);
        char buf[160];
        std::snprintf(buf, sizeof buf, " %14.7e \t %14.7e \t %14.7e \t %14.7e \t %14.7e \t %14.7e\n", f, 1.2,
                      0.0, 0.8, -0.7, 1.2);
        srs += buf;
    }
    e2e::write_file(run.dir + "/srs_Q10.txt", srs);
    e2e::RunResult r = e2e::run_in(run.dir, kTool, {}, "", 120, true);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string script = e2e::read_file(run.dir + "/forcepsd-plot.gp");
    const std::string curve = "\"srs_Q10.txt\" using 1:(pos($6)) with lines ls 3 dt 2 title \"shock SRS (maximax)\"";
    EXPECT_NE(script.find(curve), std::string::npos) << script;
    EXPECT_NE(script.find("Extreme response, Q = 10: test/life max"), std::string::npos);
    EXPECT_NE(script.find("Extreme response, Q = 12.5: test/history max"), std::string::npos);
    EXPECT_EQ(script.find("srs_Q12p5"), std::string::npos);
    e2e::write_file(run.dir + "/srs_Q10.txt", srs + " 1.0e+01 \t 2.0\n");
    r = e2e::run_in(run.dir, kTool, {}, "", 120, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("srs_Q10.txt: line "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("expected six numbers"), std::string::npos) << r.out;
}

TEST(PlotTool, DrawsACheckWithThePsdNamedInItsSummary) {
    if (!has_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    HandCheck check;
    e2e::RunResult r = e2e::run_in(check.dir, kTool, {}, "", 120, true);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(count_lines(r.out), 1) << r.out;  // only the line naming the image
    unsigned width = 0, height = 0;
    ASSERT_TRUE(png_size(e2e::read_file(check.dir + "/forcepsd-plot.png"), width, height));
    EXPECT_EQ(width, 900u);
    EXPECT_EQ(height, 1000u);

    std::string script = e2e::read_file(check.dir + "/forcepsd-plot.gp");
    // the breakpoints as read, comment, commas and CR gone
    EXPECT_NE(script.find("$checked_psd << EOD\n10 0.01\n80 0.5\n500 0.02\nEOD\n"), std::string::npos)
        << script;
    EXPECT_NE(script.find("set title 'Checked PSD: psds/given.psd'"), std::string::npos);
    // within the +-3 dB band of the usual test tolerance: factors 10^(-+0.3)
    EXPECT_NE(script.find("plot $checked_psd using 1:(pos($2)*0.50118723):(pos($2)*1.9952623) with filledcurves"),
              std::string::npos)
        << script;
    EXPECT_NE(script.find("forcepsd check: the PSD falls short (tolerance 0.5)"), std::string::npos);
    EXPECT_EQ(script.find("vrs.txt"), std::string::npos);
    EXPECT_EQ(script.find("best.psd"), std::string::npos);
    for (const char* c : {"Q10_b4", "Q10_b6p4", "Q12p5_b4", "Q12p5_b6p4"}) {
        std::string name = std::string("\"check_damage_") + c + ".txt\"";
        EXPECT_NE(script.find(name + " using 1:(pos($3)) with lines ls 1 title \"input\""), std::string::npos)
            << c;
        EXPECT_NE(script.find(name + " using 1:(pos($2)) with lines ls 2 title \"checked PSD\""),
                  std::string::npos)
            << c;
        EXPECT_NE(script.find("plot " + name + " using 1:(($3 > 0) ? pos($4) : NaN)"), std::string::npos) << c;
    }
    // smallest ratio over the points of positive input, and the line
    // 1 - tolerance beside the line 1
    // (in the case's title, and labelled among the ratio tics in place of
    // the tics near it, never in a box over the curve)
    EXPECT_NE(script.find("min 0.4 at 25.94 Hz\""), std::string::npos) << script;
    EXPECT_NE(script.find("\"0.4\" 0.4"), std::string::npos) << script;
    EXPECT_EQ(script.find("boxed"), std::string::npos) << script;
    EXPECT_NE(script.find("     1 with lines ls 4 notitle, \\\n     0.5 with lines ls 5 notitle\n"),
              std::string::npos);

    // the PSD file gone: drawn without the PSD band, saying so
    std::remove((check.root + "/psds/given.psd").c_str());
    r = e2e::run_in(check.dir, kTool, {}, "", 120, true);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("psds/given.psd: checked PSD not found"), std::string::npos) << r.out;
    ASSERT_TRUE(png_size(e2e::read_file(check.dir + "/forcepsd-plot.png"), width, height));
    EXPECT_EQ(height, 730u);  // 270 pixels less
    script = e2e::read_file(check.dir + "/forcepsd-plot.gp");
    EXPECT_EQ(script.find("$checked_psd"), std::string::npos);
    EXPECT_NE(script.find("; checked PSD psds/given.psd not found"), std::string::npos);

    // a folder holding a run's files and a check's is drawn as the run
    HandRun run;
    write_check_files(run.dir);
    r = e2e::run_in(run.dir, kTool, {}, "", 120, true);
    ASSERT_EQ(r.status, 0) << r.out;
    script = e2e::read_file(run.dir + "/forcepsd-plot.gp");
    EXPECT_NE(script.find("\"best_envelope_damage_Q10_b4.txt\""), std::string::npos);
    EXPECT_EQ(script.find("check_damage"), std::string::npos);
}

// measured_psd.txt of a life profile of two histories, as the program writes
// it: lines 5 Hz apart, the second history's above 400 Hz nan.
void write_measured_psd(const std::string& dir) {
    std::string text = "# frequency_Hz average_a.txt max_hold_a.txt average_b.txt max_hold_b.txt\n";
    for (int k = 0; k <= 100; ++k) {
        const double f = 5.0 * k;
        char buf[160];
        if (f > 400.0) {
            std::snprintf(buf, sizeof buf, "%.9e %.9e %.9e nan nan\n", f, 0.01, 0.03);
        } else {
            std::snprintf(buf, sizeof buf, "%.9e %.9e %.9e %.9e %.9e\n", f, 0.01, 0.03, 0.02, 0.05);
        }
        text += buf;
    }
    e2e::write_file(dir + "/measured_psd.txt", text);
}

TEST(PlotTool, DrawsThePsdInItsToleranceBandBesideTheMeasuredPsd) {
    if (!has_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    HandRun run;
    write_measured_psd(run.dir);
    const struct {
        std::vector<std::string> args;
        const char* band;  // the band's plot, "" for none
    } cases[] = {
        {{}, "\"best.psd\" using 1:(pos($2)*0.50118723):(pos($2)*1.9952623) with filledcurves"},
        {{"--tolerance-band-db", "1.5"}, "\"best.psd\" using 1:(pos($2)*0.70794578):(pos($2)*1.4125375) with filledcurves"},
        {{"--tolerance-band-db=0"}, ""},
    };
    for (const auto& c : cases) {
        e2e::RunResult r = e2e::run_in(run.dir, kTool, c.args, "", 120, true);
        ASSERT_EQ(r.status, 0) << r.out;
        unsigned width = 0, height = 0;
        EXPECT_TRUE(png_size(e2e::read_file(run.dir + "/forcepsd-plot.png"), width, height));
        const std::string script = e2e::read_file(run.dir + "/forcepsd-plot.gp");
        const std::string psd_plot = script.substr(script.find("plot ", script.find("Optimum PSD")));
        if (*c.band) {
            EXPECT_EQ(psd_plot.find(c.band), 5u) << psd_plot;
        } else {
            EXPECT_EQ(script.find("filledcurves"), std::string::npos);
        }
        // each history's average and max-hold, named, then the PSD
        for (const char* curve : {"using (pos($1)):(pos($2)) with lines ls 6 title \"measured average a.txt\"",
                                  "using (pos($1)):(pos($3)) with lines ls 7 title \"max-hold a.txt\"",
                                  "using (pos($1)):(pos($4)) with lines ls 6 lc 2 title \"measured average b.txt\"",
                                  "using (pos($1)):(pos($5)) with lines ls 7 lc 2 dt 2 title \"max-hold b.txt\"",
                                  "\"best.psd\" using 1:(pos($2)) with linespoints ls 1 pt 7 ps 0.6 title \"optimum PSD\""}) {
            EXPECT_LT(psd_plot.find(curve), psd_plot.find('\n')) << curve << "\n" << psd_plot;
        }
    }
    e2e::RunResult r = e2e::run_in(run.dir, kTool, {"--tolerance-band-db", "-3"}, "", 120, true);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("bad tolerance band '-3'"), std::string::npos) << r.out;
}

TEST(PlotTool, WritesEachFormatWithTheChosenUnits) {
    if (!has_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    struct Case {
        std::vector<std::string> args;
        std::string image, script, magic, unit_label;
        unsigned png_width, png_height;  // checked for PNG images only
    };
    const std::vector<Case> cases = {
        {{"--format", "svg", "--units", "lbf"}, "forcepsd-plot.svg", "forcepsd-plot.gp", "<?xml",
         "PSD (lbf^2/Hz)", 0, 0},
        {{"--output", "out/run.pdf"}, "out/run.pdf", "out/run.gp", "%PDF", "rms force (N)", 0, 0},
        {{"--size", "600,400", "--units", "lbf", "--output", "small.png"}, "small.png", "small.gp",
         "\x89PNG", "rms force (lbf)", 600, 400},
    };
    for (const Case& c : cases) {
        HandRun run;
        mkdir((run.dir + "/out").c_str(), 0755);
        e2e::RunResult r = e2e::run_in(run.dir, kTool, c.args, "", 120, true);
        ASSERT_EQ(r.status, 0) << c.image << ": " << r.out;
        std::string image = e2e::read_file(run.dir + "/" + c.image);
        EXPECT_EQ(image.compare(0, c.magic.size(), c.magic), 0) << c.image;
        std::string script = e2e::read_file(run.dir + "/" + c.script);
        EXPECT_NE(script.find(c.unit_label), std::string::npos) << c.script;
        if (c.png_width > 0) {
            unsigned width = 0, height = 0;
            ASSERT_TRUE(png_size(image, width, height)) << c.image;
            EXPECT_EQ(width, c.png_width);
            EXPECT_EQ(height, c.png_height);
        }
    }
}

// Without --units the labels take the run's psd_unit from summary.json
// (N without one); --units wins over it.
TEST(PlotTool, LabelsFollowTheRunsPsdUnitUnlessUnitsAreGiven) {
    if (!has_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    struct Case {
        std::string psd_unit;  // in summary.json; "" for no summary
        std::vector<std::string> args;
        std::vector<std::string> labels, absent;
    };
    const std::vector<Case> cases = {
        {"g^2/Hz", {}, {"PSD (g^2/Hz)", "rms acceleration (g)", "damage (g^{4})"}, {"N^2/Hz"}},
        {"(m/s^2)^2/Hz", {},
         {"PSD ((m/s^2)^2/Hz)", "rms acceleration (m/s^2)", "damage ((m/s^2)^{6.4})"}, {}},
        {"lbf^2/Hz", {}, {"PSD (lbf^2/Hz)", "rms force (lbf)", "damage (lbf^{4})"}, {}},
        {"g^2/Hz", {"--units", "kN"}, {"PSD (kN^2/Hz)", "rms force (kN)"}, {"g^2/Hz"}},
        {"", {"--units=m/s2"}, {"PSD ((m/s^2)^2/Hz)", "damage ((m/s^2)^{4})"}, {}},
        {"", {}, {"PSD (N^2/Hz)", "rms force (N)"}, {}},
    };
    for (const Case& c : cases) {
        HandRun run;
        if (!c.psd_unit.empty()) {
            e2e::write_file(run.dir + "/summary.json",
                            "{\n  \"program\": \"forcepsd\",\n  \"psd_unit\": \"" + c.psd_unit +
                                "\",\n  \"record\": 2.5\n}\n");
        }
        e2e::RunResult r = e2e::run_in(run.dir, kTool, c.args, "", 120, true);
        ASSERT_EQ(r.status, 0) << c.psd_unit << ": " << r.out;
        const std::string script = e2e::read_file(run.dir + "/forcepsd-plot.gp");
        for (const std::string& label : c.labels) {
            EXPECT_NE(script.find("\"" + label + "\""), std::string::npos) << c.psd_unit << ": " << label;
        }
        for (const std::string& text : c.absent) {
            EXPECT_EQ(script.find(text), std::string::npos) << c.psd_unit << ": " << text;
        }
        // the page title gives the record summary.json holds
        const std::string title = c.psd_unit.empty() ? "title 'forcepsd results'"
                                                     : "title 'forcepsd results, record 2.5'";
        EXPECT_NE(script.find("set multiplot " + title), std::string::npos) << script;
    }
}

TEST(PlotTool, RefusesBrokenRunFilesInOneLineNamingTheFile) {
    if (!has_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    struct Case {
        const char* what;
        std::function<void(const std::string& dir)> damage;
        std::string named;
    };
    const std::vector<Case> cases = {
        {"no best.psd", [](const std::string& d) { std::remove((d + "/best.psd").c_str()); },
         "best.psd"},
        {"a damage line that is not two numbers",
         [](const std::string& d) {
             std::string path = d + "/best_envelope_damage_Q10_b6p4.txt";
             e2e::write_file(path, e2e::read_file(path) + " 5.00000e+02 \t nan\n");
         },
         "best_envelope_damage_Q10_b6p4.txt"},
        {"an input damage file without its envelope",
         [](const std::string& d) {
             std::remove((d + "/best_envelope_damage_Q12p5_b4.txt").c_str());
         },
         "best_envelope_damage_Q12p5_b4.txt"},
        {"an envelope on other frequencies than its input",
         [](const std::string& d) {
             std::string path = d + "/best_envelope_damage_Q10_b4.txt";
             std::string text = e2e::read_file(path);
             // first line moved from 10 Hz to 20 Hz, the line count kept
             e2e::write_file(path, line("%12.5e \t %12.5e\n", 20.0, 100.0) +
                                       text.substr(text.find('\n') + 1));
         },
         "best_envelope_damage_Q10_b4.txt"},
        {"an empty vrs.txt", [](const std::string& d) { e2e::write_file(d + "/vrs.txt", ""); },
         "vrs.txt"},
        {"a check damage line of three numbers",
         [](const std::string& d) {
             // the run turned into a check: no envelopes, check files instead
             for (const char* c : {"Q10_b4", "Q10_b6p4", "Q12p5_b4", "Q12p5_b6p4"}) {
                 std::remove((d + "/best_envelope_damage_" + c + ".txt").c_str());
             }
             write_check_files(d);
             std::string path = d + "/check_damage_Q12p5_b6p4.txt";
             e2e::write_file(path, e2e::read_file(path) + " 5.0e+02 \t 1.0e+01 \t 2.0e+01\n");
         },
         "check_damage_Q12p5_b6p4.txt"},
        {"an extreme response line of three numbers",
         [](const std::string& d) {
             write_extreme_files(d);
             std::string path = d + "/extreme_response_Q12p5.txt";
             e2e::write_file(path, e2e::read_file(path) + " 5.0e+02 \t 1.0e+01 \t 2.0e+01\n");
         },
         "extreme_response_Q12p5.txt"},
        {"a measured PSD line short of a column",
         [](const std::string& d) {
             write_measured_psd(d);
             e2e::write_file(d + "/measured_psd.txt", e2e::read_file(d + "/measured_psd.txt") + "505 1 2 3\n");
         },
         "measured_psd.txt"},
    };
    for (const Case& c : cases) {
        HandRun run;
        c.damage(run.dir);
        e2e::RunResult r = e2e::run_in(run.dir, kTool, {}, "", 120, true);
        EXPECT_NE(r.status, 0) << c.what;
        EXPECT_EQ(count_lines(r.out), 1) << c.what << ":\n" << r.out;
        EXPECT_NE(r.out.find(c.named), std::string::npos) << c.what << ": " << r.out;
        EXPECT_FALSE(exists(run.dir + "/forcepsd-plot.png")) << c.what;
    }
}

TEST(PlotTool, SaysHowToInstallGnuplotWhenItIsMissing) {
    HandRun run;
    e2e::RunResult r = e2e::run_in(run.dir, "/usr/bin/env",
                                   {"PATH=/nonexistent", "/bin/bash", kTool}, "", 60, true);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(count_lines(r.out), 1) << r.out;
    EXPECT_NE(r.out.find("apt-get install gnuplot-nox"), std::string::npos) << r.out;
}

TEST(PlotTool, DrawsARealRunWithTwoQAndTwoExponents) {
    if (!has_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    // units, file, 10 to 500 Hz, Q 10 and 25, b 4 and 6.4, 30 trials,
    // 5 breakpoints, no slope limits, 1 s
    const std::string answers = "2\nhistory.txt\n10\n500\n2\n10\n25\n2\n4\n6.4\n30\n5\n2\n2\n2\n1.0\n";
    e2e::RunResult run = e2e::run_forcepsd({}, answers, {{"history.txt", small_history()}}, true);
    ASSERT_FALSE(run.timed_out);
    const std::vector<std::string> cases = {"Q10_b4", "Q10_b6p4", "Q25_b4", "Q25_b6p4"};
    for (const std::string& c : cases) {
        ASSERT_TRUE(run.files.count("input_damage_" + c + ".txt")) << c << "\n" << run.out;
        ASSERT_TRUE(run.files.count("best_envelope_damage_" + c + ".txt")) << c;
    }

    e2e::RunResult r = e2e::run_in(run.dir, kTool, {}, "", 120, true);
    EXPECT_EQ(r.status, 0) << r.out;
    unsigned width = 0, height = 0;
    EXPECT_TRUE(png_size(e2e::read_file(run.dir + "/forcepsd-plot.png"), width, height));
    EXPECT_EQ(width, 900u);
    EXPECT_EQ(height, 1300u);  // with the extreme response row
    std::string script = e2e::read_file(run.dir + "/forcepsd-plot.gp");
    for (const std::string& c : cases) {
        EXPECT_NE(script.find("\"input_damage_" + c + ".txt\""), std::string::npos) << c;
        EXPECT_NE(script.find("\"best_envelope_damage_" + c + ".txt\""), std::string::npos) << c;
    }
    for (const char* q : {"10", "25"}) {
        EXPECT_NE(script.find(std::string("\"extreme_response_Q") + q + ".txt\""), std::string::npos)
            << q;
    }
    e2e::remove_tree(run.dir);
}

TEST(PlotTool, DrawsARealCheckOfARunsPsd) {
    if (!has_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    const std::vector<std::string> settings = {"history.txt", "--fmin", "10", "--fmax", "500", "--q", "10",
                                               "--b", "4", "--duration", "60", "--no-progress"};
    std::vector<std::string> search = settings;
    search.insert(search.end(), {"--trials", "50", "--output-dir", "run"});
    e2e::RunResult run = e2e::run_forcepsd(search, "", {{"history.txt", small_history()}}, true);
    ASSERT_FALSE(run.timed_out);
    ASSERT_TRUE(exists(run.dir + "/run/best.psd")) << run.out;
    // the check from the same folder, the PSD named relative to it
    std::vector<std::string> check_args = settings;
    check_args.insert(check_args.end(), {"--check", "run/best.psd", "--output-dir", "check"});
    e2e::RunResult check = e2e::run_in(run.dir, FORCEPSD_BIN, check_args, "", 120, true);
    ASSERT_FALSE(check.timed_out);
    const std::string dir = run.dir + "/check";
    ASSERT_TRUE(exists(dir + "/check_damage_Q10_b4.txt")) << check.out;

    e2e::RunResult r = e2e::run_in(dir, kTool, {}, "", 120, true);
    EXPECT_EQ(r.status, 0) << r.out;
    unsigned width = 0, height = 0;
    EXPECT_TRUE(png_size(e2e::read_file(dir + "/forcepsd-plot.png"), width, height));
    EXPECT_EQ(width, 900u);
    EXPECT_EQ(height, 950u);  // PSD band, one Q row, the extreme response row
    std::string script = e2e::read_file(dir + "/forcepsd-plot.gp");
    EXPECT_NE(script.find("set title 'Checked PSD: run/best.psd'"), std::string::npos) << script;
    EXPECT_NE(script.find("\"check_damage_Q10_b4.txt\" using 1:(($3 > 0) ? pos($4) : NaN)"),
              std::string::npos);
    EXPECT_NE(script.find("\"extreme_response_Q10.txt\""), std::string::npos);
    e2e::remove_tree(run.dir);
}

// The folder of a run of several channels (--channel all): each channel that
// ran is drawn in its own folder from its own files; a channel whose run
// failed is named with its error, and the tool then ends with status 1.
// --output, which names one image, is refused there.
TEST(PlotTool, DrawsEachChannelOfARunOfSeveral) {
    if (!has_gnuplot()) GTEST_SKIP() << "gnuplot is not installed";
    // Fx the small history, Fy half of it, Dead zero throughout (no damage).
    const std::string history = small_history();
    std::string table = "Time (sec), Fx [N], Fy [N], Dead [N]\n";
    std::size_t start = history.find('\n') + 1;
    while (start < history.size()) {
        const std::size_t end = history.find('\n', start);
        const std::string row = history.substr(start, end - start);
        const double force = std::atof(row.substr(row.find(',') + 1).c_str());
        table += row + line(", %.6f, %.1f\n", 0.5 * force, 0.0);
        start = end + 1;
    }
    e2e::RunResult run = e2e::run_forcepsd({"rig.csv", "--channel", "all", "--fmin", "10", "--fmax", "500", "--q",
                                            "10,25", "--b", "4", "--trials", "20", "--duration", "60",
                                            "--output-dir", "allch"},
                                           "", {{"rig.csv", table}}, true);
    ASSERT_EQ(run.status, 3) << run.out;  // the dead channel's status
    const std::string dir = run.dir + "/allch";
    ASSERT_TRUE(exists(dir + "/Fx__N_/best.psd"));

    e2e::RunResult r = e2e::run_in(run.dir, kTool, {"allch"}, "", 120, true);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("allch holds the runs of 3 channels"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("channel Dead [N] (Dead__N_): not drawn, its run failed: "), std::string::npos) << r.out;
    for (const char* channel : {"Fx", "Fy"}) {
        SCOPED_TRACE(channel);
        const std::string folder = dir + "/" + channel + "__N_";
        unsigned width = 0, height = 0;
        EXPECT_TRUE(png_size(e2e::read_file(folder + "/forcepsd-plot.png"), width, height));
        EXPECT_EQ(height, 1300u);  // two Q rows and the extreme response row
        const std::string script = e2e::read_file(folder + "/forcepsd-plot.gp");
        EXPECT_NE(script.find(std::string("rig.csv (") + channel + " [N])"), std::string::npos) << script;
        EXPECT_NE(script.find("\"input_damage_Q25_b4.txt\""), std::string::npos);
        EXPECT_NE(r.out.find("wrote " + folder + "/forcepsd-plot.png"), std::string::npos) << r.out;
    }
    EXPECT_FALSE(exists(dir + "/forcepsd-plot.png"));
    EXPECT_FALSE(exists(dir + "/Dead__N_/forcepsd-plot.png"));

    r = e2e::run_in(run.dir, kTool, {"--output", "one.png", "allch"}, "", 120, true);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find("--output names one image"), std::string::npos) << r.out;
    e2e::remove_tree(run.dir);
}
