// Life profiles: the mission file, the mission's summed input damage and the
// history's extreme response kept by the filter pass; whole runs on missions
// and the refusal of bad ones.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "e2e.h"
#include "fds.h"
#include "mission_file.h"

namespace {

const double kPi = 3.141592653589793;

std::string line_of(const char* format, double a, double b) {
    char buf[96];
    std::snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

std::vector<float> noise(int n, unsigned seed, double scale) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> dist(0.0, scale);
    std::vector<float> f(n);
    for (float& v : f) v = static_cast<float>(dist(gen));
    return f;
}

// History file text of samples f at sample_rate, after a title line.
std::string history_text(const std::vector<float>& f, double sample_rate) {
    std::string text = "Time (sec), Force (N)\n";
    for (std::size_t i = 0; i < f.size(); ++i) text += line_of("%.7f, %.6f\n", i / sample_rate, f[i]);
    return text;
}

// An analysis object with a grid of 24 points per octave from 20 Hz up to
// 300 Hz, two damping cases and three exponents (one below 1).
std::unique_ptr<FDS> small_analysis(double time_step) {
    std::unique_ptr<FDS> fds(new FDS());
    fds->initialize();
    fds->dt = time_step;
    fds->sr = 1.0 / time_step;
    fds->fn = {20.0};
    fds->fend = 300.0;
    fds->Q = {10.0, 25.0};
    fds->damp = {1.0 / 20.0, 1.0 / 50.0};
    fds->bexp = {4.0, 6.4, 0.75};
    testing::internal::CaptureStdout();
    fds->frequency();
    testing::internal::GetCapturedStdout();
    return fds;
}

// Runs each test in a fresh temporary folder (the ordinary input stage writes
// its files into the working folder).
class MissionDamage : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = e2e::make_temp_dir();
        ASSERT_FALSE(dir_.empty());
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_dir_ = cwd;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        if (chdir(old_dir_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << old_dir_;
        e2e::remove_tree(dir_);
    }

    // Input damage of one history through today's input stage
    // (SDOF_force_response case by case), on the grid of `grid`.
    static std::vector<double> ordinary_damage(const FDS& grid, const std::vector<float>& force,
                                               double time_step) {
        std::unique_ptr<FDS> fds(new FDS());
        fds->initialize();
        fds->dt = time_step;
        fds->fn = grid.fn;
        fds->Q = grid.Q;
        fds->damp = grid.damp;
        fds->bexp = grid.bexp;
        fds->size_damage_tables();
        fds->force = force;
        fds->num_points = static_cast<int>(force.size());
        testing::internal::CaptureStdout();
        for (fds->iq = 0; fds->iq < static_cast<int>(fds->damp.size()); ++fds->iq) {
            fds->SDOF_force_response();
        }
        testing::internal::GetCapturedStdout();
        return fds->input_damage;
    }

    static MissionEvent event_of(double repeats, std::vector<float> force, double time_step) {
        MissionEvent e;
        e.repeats = repeats;
        e.force = std::move(force);
        e.time_step = time_step;
        e.sample_rate = 1.0 / time_step;
        return e;
    }

    static void sum_mission(FDS& fds) {
        testing::internal::CaptureStdout();
        fds.sum_mission_damage();
        testing::internal::GetCapturedStdout();
    }

    std::string dir_, old_dir_;
};

}  // namespace

// ---- Mission file text ----------------------------------------------------------

TEST(MissionFile, HeadingEventsCommentsAndNames) {
    EXPECT_TRUE(begins_mission("# forcepsd mission\n"));
    EXPECT_TRUE(begins_mission("# forcepsd mission: road, 3 sections"));
    EXPECT_FALSE(begins_mission(" # forcepsd mission"));
    EXPECT_FALSE(begins_mission("# forcepsd"));
    EXPECT_FALSE(begins_mission("Time (sec), Force (N)"));

    const std::string text =
        "# forcepsd mission\r\n"
        "\n"
        "# repeats  file\n"
        "1000   road a.txt  \r\n"
        "   \t\n"
        "  2.5\t/data/b.txt\n"
        "1e3 sub/c.txt";  // last line without a line end
    std::vector<MissionEvent> events;
    int line = 0;
    std::string error;
    ASSERT_TRUE(parse_mission(text, "trips/", events, line, error)) << error;
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].line, 4);
    EXPECT_EQ(events[0].repeats, 1000.0);
    EXPECT_EQ(events[0].file, "trips/road a.txt");  // blanks inside the name kept
    EXPECT_EQ(events[1].line, 6);
    EXPECT_EQ(events[1].repeats, 2.5);
    EXPECT_EQ(events[1].file, "/data/b.txt");       // absolute: as written
    EXPECT_EQ(events[2].repeats, 1000.0);
    EXPECT_EQ(events[2].file, "trips/sub/c.txt");

    EXPECT_EQ(folder_of("a/b/m.txt"), "a/b/");
    EXPECT_EQ(folder_of("m.txt"), "");
    EXPECT_EQ(resolve_against("", "h.txt"), "h.txt");
}

TEST(MissionFile, RefusesBadLinesNamingThem) {
    struct Case {
        std::string text;
        int line;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"# forcepsd mission\n", 1, "no event"},
        {"# forcepsd mission\n# only a comment\n\n", 3, "no event"},
        {"# forcepsd mission\n2 a.txt\n0 b.txt\n", 3, "\"0\" is not a positive finite number"},
        {"# forcepsd mission\n-1 a.txt\n", 2, "\"-1\""},
        {"# forcepsd mission\ninf a.txt\n", 2, "\"inf\""},
        {"# forcepsd mission\nnan a.txt\n", 2, "\"nan\""},
        {"# forcepsd mission\n1e999 a.txt\n", 2, "\"1e999\""},
        {"# forcepsd mission\n3x a.txt\n", 2, "\"3x\""},
        {"# forcepsd mission\na.txt\n", 2, "\"a.txt\""},
        {"# forcepsd mission\n4\n", 2, "no history file"},
    };
    for (const Case& c : cases) {
        std::vector<MissionEvent> events;
        int line = 0;
        std::string error;
        EXPECT_FALSE(parse_mission(c.text, "", events, line, error)) << c.text;
        EXPECT_EQ(line, c.line) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << " -> " << error;
    }
}

// ---- Summed damage and peaks ---------------------------------------------------------

// Events at two sample rates, each filtered with its own step: the mission's
// damage is the cell-by-cell sum of repeats times what today's input stage
// gives for each history alone, and the peak is the larger of the two.
TEST_F(MissionDamage, IsTheRepeatWeightedSumOfTheEventsOwnInputStages) {
    const double slow_step = 1.0 / 1000.0, fast_step = 1.0 / 2500.0;
    std::unique_ptr<FDS> fds = small_analysis(slow_step);
    const std::vector<float> slow = noise(3000, 7, 20.0);
    const std::vector<float> fast = noise(5000, 8, 35.0);
    const std::vector<double> slow_alone = ordinary_damage(*fds, slow, slow_step);
    const std::vector<double> fast_alone = ordinary_damage(*fds, fast, fast_step);

    struct Case {
        double slow_repeats, fast_repeats;
    };
    for (const Case& c : std::vector<Case>{{1.0, 0.0}, {4.0, 0.0}, {3.0, 2.5}, {1.0, 1e6}}) {
        fds->mission_events.clear();
        fds->mission_events.push_back(event_of(c.slow_repeats, slow, slow_step));
        if (c.fast_repeats > 0.0) fds->mission_events.push_back(event_of(c.fast_repeats, fast, fast_step));
        sum_mission(*fds);
        ASSERT_EQ(fds->input_damage.size(), slow_alone.size());
        for (int i = 0; i < 2; ++i) {
            for (int l = 0; l < 3; ++l) {
                for (int k = 0; k < static_cast<int>(fds->fn.size()); ++k) {
                    const std::size_t cell = fds->cell(i, l, k);
                    double want = c.slow_repeats * slow_alone[cell];
                    if (c.fast_repeats > 0.0) want += c.fast_repeats * fast_alone[cell];
                    ASSERT_GT(want, 0.0);
                    EXPECT_NEAR(fds->input_damage[cell], want, 1e-12 * want)
                        << c.slow_repeats << " x slow + " << c.fast_repeats << " x fast, case " << i
                        << ", b " << fds->bexp[l] << ", " << fds->fn[k] << " Hz";
                }
            }
        }
        if (c.fast_repeats == 0.0 && c.slow_repeats == 1.0) {
            // one event once: the history alone, to the bit
            for (std::size_t cell = 0; cell < slow_alone.size(); ++cell) {
                ASSERT_EQ(fds->input_damage[cell], slow_alone[cell]) << cell;
            }
        }
    }

    // peaks: the larger of the events' own peaks; repeats do not raise them
    std::vector<double> damage, slow_peak, fast_peak;
    fds->history_damage(slow.data(), slow.size(), slow_step, damage, slow_peak);
    fds->history_damage(fast.data(), fast.size(), fast_step, damage, fast_peak);
    ASSERT_EQ(fds->peak_response.size(), 2 * fds->fn.size());
    int fast_larger = 0;
    for (std::size_t p = 0; p < fds->peak_response.size(); ++p) {
        EXPECT_EQ(fds->peak_response[p], std::max(slow_peak[p], fast_peak[p])) << p;
        fast_larger += fast_peak[p] > slow_peak[p];
    }
    EXPECT_GT(fast_larger, 0);  // the case shows the maximum, not the first event
}

// The largest |transmitted force| of a steady sine is its amplitude times the
// force transmissibility at that frequency:
//   |H| = sqrt((1 + (2 z r)^2) / ((1 - r^2)^2 + (2 z r)^2)),  r = f / fn.
// The sine is faded in over 12 s (a raised cosine) so that no start-up
// transient outgrows the steady state (a 3 s fade still leaves a beat 1.1e-3
// above it at Q 25, 47 Hz); 200 samples per period keep the sampled crest
// within 1.3e-4 of the true one, and the filter's own gain is within 1e-4 of
// |H| at this step.
TEST_F(MissionDamage, PeakOfASteadySineIsItsAmplitudeTimesTheTransmissibility) {
    const double sine_hz = 50.0, amplitude = 30.0, sample_rate = 10000.0;
    const double fade_s = 12.0, total_s = 15.0;
    std::vector<float> sine(static_cast<std::size_t>(total_s * sample_rate));
    for (std::size_t i = 0; i < sine.size(); ++i) {
        double t = i / sample_rate;
        double fade = t < fade_s ? 0.5 * (1.0 - std::cos(kPi * t / fade_s)) : 1.0;
        sine[i] = static_cast<float>(amplitude * fade * std::sin(2.0 * kPi * sine_hz * t));
    }
    std::unique_ptr<FDS> fds = small_analysis(1.0 / sample_rate);
    fds->fn = {20.0, 35.0, 47.0, 50.0, 53.0, 80.0, 150.0};
    std::vector<double> damage, peak;
    fds->history_damage(sine.data(), sine.size(), 1.0 / sample_rate, damage, peak);
    for (std::size_t i = 0; i < fds->damp.size(); ++i) {
        for (std::size_t k = 0; k < fds->fn.size(); ++k) {
            const double r = sine_hz / fds->fn[k], z = fds->damp[i];
            const double two_zr = 2.0 * z * r;
            const double h = std::sqrt((1.0 + two_zr * two_zr) /
                                       ((1.0 - r * r) * (1.0 - r * r) + two_zr * two_zr));
            EXPECT_NEAR(peak[i * fds->fn.size() + k], amplitude * h, 1e-3 * amplitude * h)
                << "Q " << fds->Q[i] << ", fn " << fds->fn[k] << " Hz";
        }
    }
}

// ---- Whole runs ----------------------------------------------------------------

namespace {

// units N, the input file, 20 Hz to `end_hz`, Q 10 and 25, b 4 and 6.4, then
// `between` (answers of the time-step dialogues), 12 trials, 4 breakpoints,
// no slope limits, 1 s.
std::string answers_for(const std::string& file, const std::string& end_hz,
                        const std::string& between = "") {
    return "2\n" + file + "\n20\n" + end_hz + "\n2\n10\n25\n2\n4\n6.4\n" + between +
           "12\n4\n2\n2\n2\n1.0\n";
}

// Runs forcepsd in a fresh folder holding `fixtures` (names may hold one
// folder level, made here); stderr joins stdout when asked.
e2e::RunResult run_with(const std::map<std::string, std::string>& fixtures,
                        const std::string& answers, bool merge_stderr = false) {
    const std::string dir = e2e::make_temp_dir();
    for (const auto& f : fixtures) {
        std::size_t slash = f.first.find('/');
        if (slash != std::string::npos) mkdir((dir + "/" + f.first.substr(0, slash)).c_str(), 0755);
        e2e::write_file(dir + "/" + f.first, f.second);
    }
    e2e::RunResult r = e2e::run_in(dir, FORCEPSD_BIN, {}, answers, 300, merge_stderr);
    e2e::remove_tree(dir);
    return r;
}

// Columns of a result file, line by line.
std::vector<std::vector<double>> table_of(const std::string& text) {
    std::vector<std::vector<double>> rows;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find('\n', start);
        if (stop == std::string::npos) stop = text.size();
        const std::string line = text.substr(start, stop - start);
        std::vector<double> row;
        const char* p = line.c_str();
        char* end;
        for (double v = std::strtod(p, &end); end != p; v = std::strtod(p, &end)) {
            row.push_back(v);
            p = end;
        }
        if (!row.empty()) rows.push_back(row);
        start = stop + 1;
    }
    return rows;
}

const char* const kDamageCases[] = {"Q10_b4", "Q10_b6p4", "Q25_b4", "Q25_b6p4"};

}  // namespace

// A mission of one event once, in a subfolder that names its history
// relatively, gives the history run's own files; the over-test warnings on
// standard error name each file's worst ratio.
TEST(MissionRun, OneEventOnceGivesTheHistoryRunsFiles) {
    const std::string history = history_text(noise(2000, 21, 30.0), 2000.0);
    e2e::RunResult alone = run_with({{"a.txt", history}}, answers_for("a.txt", "400"));
    e2e::RunResult mission = run_with(
        {{"life/a.txt", history}, {"life/mission.txt", "# forcepsd mission\n1  a.txt\n"}},
        answers_for("life/mission.txt", "400"), true);
    ASSERT_FALSE(alone.timed_out || mission.timed_out);
    EXPECT_NE(mission.out.find("\n Event 1 of 1: 1 repeats, history file life/a.txt \n"),
              std::string::npos)
        << mission.out;
    std::vector<std::string> compared = {"best.psd", "extreme_response_Q10.txt",
                                         "extreme_response_Q25.txt"};
    for (const char* c : kDamageCases) {
        compared.push_back(std::string("input_damage_") + c + ".txt");
        compared.push_back(std::string("best_envelope_damage_") + c + ".txt");
    }
    for (const std::string& name : compared) {
        ASSERT_TRUE(alone.files.count(name)) << name << "\n" << alone.out;
        ASSERT_TRUE(mission.files.count(name)) << name << "\n" << mission.out;
        EXPECT_TRUE(alone.files[name] == mission.files[name]) << name;
    }

    for (const char* q : {"10", "25"}) {
        auto rows = table_of(mission.files[std::string("extreme_response_Q") + q + ".txt"]);
        ASSERT_FALSE(rows.empty());
        std::size_t worst = 0;
        for (std::size_t k = 0; k < rows.size(); ++k) {
            ASSERT_EQ(rows[k].size(), 4u) << k;
            EXPECT_GT(rows[k][1], 0.0);
            EXPECT_GT(rows[k][2], 0.0);
            EXPECT_NEAR(rows[k][3], rows[k][2] / rows[k][1], 1e-6 * rows[k][3]);
            if (rows[k][3] > rows[worst][3]) worst = k;
        }
        const std::string warning = std::string("forcepsd: warning: Q = ") + q + ":";
        const bool warned = mission.out.find(warning) != std::string::npos;
        EXPECT_EQ(warned, rows[worst][3] > 1.0) << mission.out;
        if (warned) {
            char tail[64];
            std::snprintf(tail, sizeof tail, "by up to %.4g times at %.4g Hz\n", rows[worst][3],
                          rows[worst][0]);
            EXPECT_NE(mission.out.find(warning), std::string::npos);
            EXPECT_NE(mission.out.find(tail), std::string::npos) << tail << "\n" << mission.out;
        }
    }
}

// Two events at different sample rates, the second with an uneven step (its
// own sample-rate dialogue): the grid ends where the slower one's does, and
// each input damage is 3 x the first's plus 2.5 x the second's alone.
TEST(MissionRun, TwoEventsSumTheirDamageOnTheSlowerEventsGrid) {
    const std::string slow = history_text(noise(2000, 31, 30.0), 1000.0);
    std::string fast = "Time (sec), Force (N)\n";
    const std::vector<float> fast_force = noise(5000, 32, 45.0);
    for (std::size_t i = 0; i < fast_force.size(); ++i) {
        double jitter = (i % 3 == 1) ? 0.05 / 2500.0 : 0.0;  // 5% of a step
        fast += line_of("%.8f, %.6f\n", i / 2500.0 + jitter, fast_force[i]);
    }
    const std::string rate_answer = "1\n2500\n";
    e2e::RunResult slow_alone = run_with({{"slow.txt", slow}}, answers_for("slow.txt", "3000"));
    e2e::RunResult fast_alone =
        run_with({{"fast.txt", fast}}, answers_for("fast.txt", "3000", rate_answer));
    e2e::RunResult mission = run_with(
        {{"slow.txt", slow},
         {"fast.txt", fast},
         {"m.txt", "# forcepsd mission\n# road\n3 slow.txt\n\n2.5 fast.txt\n"}},
        answers_for("m.txt", "3000", rate_answer));
    EXPECT_NE(mission.out.find("Event 2 of 2: 2.5 repeats, history file fast.txt"),
              std::string::npos);
    EXPECT_NE(mission.out.find("*** Time Step Warning ***"), std::string::npos);
    for (const char* c : kDamageCases) {
        const std::string name = std::string("input_damage_") + c + ".txt";
        auto a = table_of(slow_alone.files[name]);
        auto b = table_of(fast_alone.files[name]);
        auto m = table_of(mission.files[name]);
        ASSERT_FALSE(m.empty()) << name << "\n" << mission.out;
        EXPECT_EQ(m.size(), a.size()) << name;  // the slower event's grid
        ASSERT_GT(b.size(), a.size()) << name;
        for (std::size_t k = 0; k < m.size() && k < a.size(); ++k) {
            EXPECT_EQ(m[k][0], a[k][0]);
            const double want = 3.0 * a[k][1] + 2.5 * b[k][1];
            EXPECT_NEAR(m[k][1], want, 2e-7 * want) << name << " line " << k + 1;
        }
    }
}

// Each bad mission is refused before any damage is computed, naming the
// mission file and its line, and leaves no file behind.
TEST(MissionRun, BadMissionsAreRefusedNamingTheLine) {
    const std::string good = history_text(noise(200, 41, 10.0), 1000.0);
    struct Case {
        std::string mission;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"# forcepsd mission\n# nothing yet\n", "line 2: the mission lists no event"},
        {"# forcepsd mission\n2 good.txt\n-3 good.txt\n",
         "line 3: the repeat count \"-3\" is not a positive finite number"},
        {"# forcepsd mission\n2 good.txt\n\n1 missing.txt\n",
         "line 4: cannot open the history file missing.txt"},
        {"# forcepsd mission\n1 good.txt\n1 one_line.txt\n",
         "line 3: the history file one_line.txt holds fewer than two data lines"},
        {"# forcepsd mission\n1 nested.txt\n",
         "line 2: nested.txt is itself a mission file; missions do not nest"},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> fixtures = {
            {"good.txt", good},
            {"one_line.txt", "Time (sec), Force (N)\n0.0, 1.5\n"},
            {"nested.txt", "# forcepsd mission\n1 good.txt\n"},
            {"mission.txt", c.mission}};
        const std::string dir = e2e::make_temp_dir();
        for (const auto& f : fixtures) e2e::write_file(dir + "/" + f.first, f.second);
        e2e::RunResult r = e2e::run_in(dir, FORCEPSD_BIN, {"mission.txt"}, answers_for("", "400"));
        e2e::remove_tree(dir);
        EXPECT_EQ(r.status, 1) << c.says;
        EXPECT_NE(r.out.find("\n Error: mission file mission.txt, " + c.says),
                  std::string::npos)
            << c.says << "\n" << r.out;
        EXPECT_EQ(r.out.find("calculating"), std::string::npos) << c.says;
        EXPECT_TRUE(r.files.empty()) << c.says << ": " << r.files.begin()->first;
    }
}
