// Hostile inputs end to end, one table: every case either ends with its
// documented status and a one-line message naming the culprit and leaves
// nothing it wrote, or completes and leaves only whole result files whose
// numbers are all finite.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e.h"

namespace {

// The bad-input run most cases start from: the example history as h.txt.
const std::vector<std::string> kBase = {"h.txt", "--fmin", "10", "--fmax", "500", "--q", "10", "--b", "4",
                                        "--duration", "2", "--trials", "20", "--quiet", "--output-dir", "out"};

// One row of the table that expect_case runs. Rows are filled in by position, so the order of the
// fields matters: a new field placed in the middle would shift the values of the rows that follow
// this layout.
struct HostileCase {
    const char* name;
    // expect_case replaces the word BASE with the whole of kBase. Options after it may repeat one
    // of kBase's: the row with "--q", "0.5" passes --q twice and expects the complaint to be about
    // 0.5, so these rows rely on the later value taking effect.
    std::vector<std::string> args;                // "BASE" at the front stands for kBase
    // Maps a file name in the case's folder to its content. An entry named h.txt takes the place
    // of the example history, because the fixtures are written after it.
    std::map<std::string, std::string> fixtures;  // besides h.txt
    // The rows use 0, 2 and 3.
    int status;                                   // the documented exit status
    // An empty text passes without a special case, since a search for "" succeeds at position 0.
    const char* says;                             // in the console text; "" = not asked
    // Independent of the status: the row with a dead Fy ends with 3 and still leaves the results
    // of its live channel. True also demands that at least one new file exists.
    bool leaves_results;                          // false: nothing may be left behind
};

std::string example_history() {
    return e2e::read_file(std::string(FORCEPSD_SOURCE_DIR) + "/examples/force_history.txt");
}

// The example history's times with a force column of zeros (a dead
// channel); with a second column, the example's force as Fx beside it as Fy.
std::string dead_history(bool with_live_channel) {
    // A row "0.0005, 1.5" becomes "0.0005, 0" without the live channel and "0.0005, 1.5, 0" with
    // it. The dead column comes last either way, so in the two-channel file Fx carries the force
    // and Fy the zeros.
    std::istringstream lines(example_history());
    std::string text = with_live_channel ? "t, Fx, Fy\n" : "Time (sec), Force (N)\n";
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        const std::size_t comma = line.find(',');
        // Lines without a comma, such as a blank one at the end, hold no sample and are dropped.
        if (comma == std::string::npos) continue;
        // The substring from the comma onwards brings its own separator along, so the live force
        // can be pasted in unchanged between the time and the zero.
        text += line.substr(0, comma) + (with_live_channel ? line.substr(comma) : "") + ", 0\n";
    }
    return text;
}

// The example history with its force times `factor`.
std::string scaled_history(double factor) {
    // The header and the time text are copied as they stand and the force alone is recomputed, so
    // the sampling stays that of the example whatever the factor.
    std::istringstream lines(example_history());
    std::string text, line;
    std::getline(lines, line);
    text = line + "\n";
    while (std::getline(lines, line)) {
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        // Room to spare: a value such as ", -1.234500000e-30" with its newline takes 19
        // characters, and a three-digit exponent adds one more.
        char value[40];
        // Scientific notation keeps ten significant digits at any size. With a fixed number of
        // decimals, forces scaled by 1e-30 would print as zeros, and the row about underflow would
        // test a dead channel instead.
        std::snprintf(value, sizeof value, ", %.9e\n", factor * std::stod(line.substr(comma + 1)));
        text += line.substr(0, comma) + value;
    }
    return text;
}

// Every regular file under `dir`, path relative to it.
void files_under(const std::string& dir, const std::string& prefix, std::vector<std::string>& found) {
    // Walks the tree recursively and appends to `found`, so the caller passes an empty vector for
    // a fresh list. A folder that does not exist adds nothing, and an empty folder is not reported
    // either: a refused run is judged by the files it leaves, not by its folders. The order is
    // whatever readdir gives, so callers must not rely on it.
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        // Without this the walk would descend into the folder itself and its parent without end.
        // Other names that start with a dot are kept, because the checks for leftover temporaries
        // look for them.
        if (name == "." || name == "..") continue;
        struct stat st;
        const std::string path = dir + "/" + name;
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // The prefix grows with each level, so best.psd inside out is reported as
            // "out/best.psd".
            files_under(path, prefix + name + "/", found);
        } else {
            found.push_back(prefix + name);
        }
    }
    closedir(d);
}

// True when every word of `text` that starts a number reads as a finite one.
bool all_numbers_finite(const std::string& text, std::string& bad) {
    // Looks for "inf" and "nan" anywhere in a word, ignoring case, instead of parsing numbers.
    // That way "-inf", "NaN" and a JSON token with punctuation attached, such as "nan,", are all
    // caught. The first hit goes to `bad` for the failure message; `bad` is left untouched when
    // the result is true.
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        std::string lower;
        // The cast to unsigned char is required: tolower is undefined for negative values, which a
        // plain char can hold for bytes above 127.
        for (char c : word) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("inf") != std::string::npos || lower.find("nan") != std::string::npos) {
            bad = word;
            return false;
        }
    }
    return true;
}

// Runs one row in a temporary folder of its own and compares the file names there before and
// after. The checks are EXPECTs, which do not return early, so one wrong status does not hide a
// leftover file and the folder is removed at the end in any case.
void expect_case(const HostileCase& c) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        if (a == "BASE") {
            args.insert(args.end(), kBase.begin(), kBase.end());
        } else {
            args.push_back(a);
        }
    }
    const std::string dir = e2e::make_temp_dir();
    // Must come before the loop over the fixtures, so that a row's own h.txt replaces this one.
    e2e::write_file(dir + "/h.txt", example_history());
    for (const auto& f : c.fixtures) e2e::write_file(dir + "/" + f.first, f.second);
    // Taken after the fixtures are written and before the run, so that they do not count as
    // output. The row whose "out" is a plain file depends on this: that file is still there
    // afterwards and must not be reported as left behind.
    std::vector<std::string> before;
    files_under(dir, "", before);
    // Standard input is empty, the time limit is 120 seconds, and standard error is merged into
    // the text, where the "forcepsd: " messages are looked for.
    const e2e::RunResult r = e2e::run_in(dir, FORCEPSD_BIN, args, "", 120, true);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    std::vector<std::string> after;
    files_under(dir, "", after);
    // The files present now that were not there before. Names are compared, not contents, so a
    // change to a fixture would not show up here; the test of a refused run further down compares
    // contents.
    std::vector<std::string> written;
    for (const std::string& name : after) {
        bool fixture = false;
        for (const std::string& old : before) fixture = fixture || old == name;
        if (!fixture) written.push_back(name);
    }
    if (!c.leaves_results) {
        for (const std::string& name : written) ADD_FAILURE() << "left behind: " << name;
    } else {
        // Without this, a run that wrote nothing would pass, as the loop below would have nothing
        // to examine.
        EXPECT_FALSE(written.empty());
        for (const std::string& name : written) {
            // Results go into a subfolder, so a name that starts with a dot appears as "out/.name"
            // and contains "/.".
            EXPECT_EQ(name.find("/."), std::string::npos) << "a temporary left: " << name;
            std::string bad;
            EXPECT_TRUE(all_numbers_finite(e2e::read_file(dir + "/" + name), bad)) << name << ": " << bad;
        }
    }
    e2e::remove_tree(dir);
}

// The table is built on the first call, which is also when the histories inside it are read and
// generated, and it lives until the program ends, so the returned reference stays valid.
const std::vector<HostileCase>& hostile_cases() {
    static const std::vector<HostileCase> cases = {
        // ---- settings ------------------------------------------------------------
        {"Q at 0.5", {"BASE", "--q", "0.5"}, {}, 2, "--q: must be above 0.5, not 0.5", false},
        {"output folder is a file", {"BASE"}, {{"out", "a file"}}, 2,
         "output folder out: it is a file, not a folder", false},

        // ---- the damage arithmetic --------------------------------------------------
        // Two tones (100 Hz, 37 Hz at 0.3 of it) of the given amplitude, 2 s at
        // 2000 samples/s, as h.txt: 5e5 N does damage ~3e39 at b 8 (beyond
        // float's 3.4e38), 1e-25 N ~1e-100 at b 4 (below float's 1.2e-38).
        {"damage above float's range (500 kN at b 8)",
         {"h.txt", "--fmin", "10", "--fmax", "500", "--q", "10", "--b", "8", "--duration", "2", "--trials", "20",
          "--quiet", "--output-dir", "out"},
         {{"h.txt", [] {
               // 4,001 samples from 0 to 2 s. The stream's default of six significant digits is
               // enough for the times: the longest, such as 1.9995, need five.
               std::ostringstream text;
               text << "Time (sec), Force (N)\n";
               for (int k = 0; k <= 4000; ++k) {
                   // w is 2 pi t, so sin(100 * w) is the 100 Hz tone and sin(37 * w) the 37 Hz
                   // one.
                   const double t = 0.0005 * k, w = 2 * 3.141592653589793 * t;
                   text << t << ", " << 5e5 * (std::sin(100 * w) + 0.3 * std::sin(37 * w)) << "\n";
               }
               return text.str();
           }()}},
         0, "", true},
        {"damage below float's range (forces of 1e-25 N)", {"BASE"},
         {{"h.txt", [] {
               // The forces themselves fit in a float; it is their fourth power, around 1e-100,
               // that does not. The row thus exercises the damage arithmetic and not the reading
               // of the samples.
               std::ostringstream text;
               text << "Time (sec), Force (N)\n";
               for (int k = 0; k <= 4000; ++k) {
                   const double t = 0.0005 * k, w = 2 * 3.141592653589793 * t;
                   text << t << ", " << 1e-25 * (std::sin(100 * w) + 0.3 * std::sin(37 * w)) << "\n";
               }
               return text.str();
           }()}},
         0, "", true},

        {"sweep rate of 1e-300", {"--job", "j.toml"}, {{"j.toml", "fmin = 10\nfmax = 500\nq = [10]\nb = [4]\nduration = 2\ntrials = 20\nquiet = true\noutput_dir = \"out\"\n[[event]]\nkind = \"history\"\nfile = \"h.txt\"\n[[event]]\nkind = \"sweep\"\nfrom = 20\nto = 400\namplitude = 2\nrate = 1e-300\n"}}, 3, "j.toml, [[event]] 2: key \"rate\" (1e-300) makes the event's damage overflow", false},
        {"1e300 sweeps", {"--job", "j.toml"}, {{"j.toml", "fmin = 10\nfmax = 500\nq = [10]\nb = [4]\nduration = 2\ntrials = 20\nquiet = true\noutput_dir = \"out\"\n[[event]]\nkind = \"history\"\nfile = \"h.txt\"\n[[event]]\nkind = \"sweep\"\nfrom = 20\nto = 400\namplitude = 2\nrate = 1\nsweeps = 1e300\n"}}, 3, "key \"sweeps\" (1e+300) makes the event's damage overflow", false},
        {"sine amplitude of 1e200", {"--job", "j.toml"}, {{"j.toml", "fmin = 10\nfmax = 500\nq = [10]\nb = [4]\nduration = 2\ntrials = 20\nquiet = true\noutput_dir = \"out\"\n[[event]]\nkind = \"history\"\nfile = \"h.txt\"\n[[event]]\nkind = \"sine\"\nfrequency = 45\namplitude = 1e200\nduration = 600\n"}}, 3, "key \"amplitude\" (1e+200) makes the event's damage overflow", false},
        {"sine duration of 1e308", {"--job", "j.toml"}, {{"j.toml", "fmin = 10\nfmax = 500\nq = [10]\nb = [4]\nduration = 2\ntrials = 20\nquiet = true\noutput_dir = \"out\"\n[[event]]\nkind = \"history\"\nfile = \"h.txt\"\n[[event]]\nkind = \"sine\"\nfrequency = 45\namplitude = 3\nduration = 1e308\n"}}, 3, "key \"duration\" (1e+308) makes the event's damage overflow", false},
        {"PSD value of 1e300", {"--job", "j.toml"}, {{"j.toml", "fmin = 10\nfmax = 500\nq = [10]\nb = [4]\nduration = 2\ntrials = 20\nquiet = true\noutput_dir = \"out\"\n[[event]]\nkind = \"history\"\nfile = \"h.txt\"\n[[event]]\nkind = \"psd\"\ntable = [[10, 0.5], [500, 1e300]]\nduration = 1800\n"}}, 2, "key \"table\", row 2: the PSD value must be 0 or within 1e-200 to 1e+200, not 1e+300", false},
        {"PSD value of 1e150 at b 4", {"--job", "j.toml"}, {{"j.toml", "fmin = 10\nfmax = 500\nq = [10]\nb = [4]\nduration = 2\ntrials = 20\nquiet = true\noutput_dir = \"out\"\n[[event]]\nkind = \"history\"\nfile = \"h.txt\"\n[[event]]\nkind = \"psd\"\ntable = [[10, 0.5], [500, 1e150]]\nduration = 1800\n"}}, 3, "key \"table\" (a value of 1e+150) makes the event's damage overflow", false},
        {"sweep to 1e200 Hz (no inf / inf)", {"--job", "j.toml"}, {{"j.toml", "fmin = 10\nfmax = 500\nq = [10]\nb = [4]\nduration = 2\ntrials = 20\nquiet = true\noutput_dir = \"out\"\n[[event]]\nkind = \"history\"\nfile = \"h.txt\"\n[[event]]\nkind = \"sweep\"\nfrom = 20\nto = 1e200\namplitude = 2\nrate = 1\n"}}, 0, "", true},
        {"event history with a 1e-12 s step", {"--job", "j.toml"},
         {{"j.toml", "fmin = 10\nfmax = 500\nq = [10]\nb = [4]\nduration = 2\ntrials = 20\nquiet = true\noutput_dir = \"out\"\n[[event]]\nkind = \"history\"\nfile = \"h.txt\"\n[[event]]\nkind = \"history\"\nfile = \"fast.txt\"\n"},
          {"fast.txt", "t f\n0 1\n1e-12 2\n2e-12 -1\n3e-12 0.5\n"}},
         3, "j.toml, [[event]] 2: history file fast.txt: the time step of 1e-12 sec is too small", false},
        {"ers margin of 1e6 dB", {"BASE", "--ers-margin-db", "1e6"}, {}, 2,
         "--ers-margin-db: must be 0 to 6000, not 1000000", false},
        {"ers margin of 6000 dB on a 50 MN peak", {"--job", "j.toml"},
         {{"j.toml", "fmin = 10\nfmax = 500\nq = [10]\nb = [4]\nduration = 2\ntrials = 20\nquiet = true\n"
                     "output_dir = \"out\"\ners_margin_db = 6000\n[[event]]\nkind = \"sine\"\nfrequency = 100\n"
                     "amplitude = 5e7\nduration = 2\n"}},
         2, "ers_margin_db: the input's largest response (", false},

        // ---- reading, bounds, signals and options -----------------------------------
        // (a FIFO, a pipe on standard input and a file-size limit: test_hostile_reading.cpp)
        {"decimal commas in a quoted CSV", {"BASE"},
         {{"h.txt", "Time [s],Fz [N]\n\"0,0000\",\"12,5\"\n\"0,0005\",\"13,5\"\n\"0,0010\",\"11,5\"\n"}}, 3,
         "forcepsd: h.txt, line 2: \"0,0000\" has a decimal comma where the delimiter is a comma", false},
        {"decimal commas in a mission's history", {"m.txt", "--fmin", "10", "--fmax", "500", "--q", "10", "--b", "4",
                                                   "--duration", "2", "--quiet", "--output-dir", "out"},
         {{"m.txt", "# forcepsd mission\n1 eu.txt\n"}, {"eu.txt", "t F\n0,0000 12,5\n0,0005 13,5\n"}}, 3,
         "mission file m.txt, line 2: the history file eu.txt, line 2: \"0,0000\" has a decimal comma", false},
        {"job file an endless device", {"BASE", "--job", "/dev/zero"}, {}, 2,
         "job file /dev/zero: holds more than 16 MB", false},
        {"PSD to check an endless device", {"BASE", "--check", "/dev/zero"}, {}, 3,
         "/dev/zero: holds more than 16 MB", false},
        {"mission event a device", {"m.txt", "--fmin", "10", "--fmax", "500", "--q", "10", "--b", "4", "--duration", "2", "--quiet",
                                    "--output-dir", "out"},
         {{"m.txt", "# forcepsd mission\n1 h.txt\n3 /dev/zero\n"}}, 3,
         "mission file m.txt, line 3: the history file /dev/zero is not a regular file or a pipe", false},
        {"mission file over 16 MB", {"m.txt", "--fmin", "10", "--fmax", "500", "--q", "10", "--b", "4", "--duration", "2", "--quiet",
                                     "--output-dir", "out"},
         {{"m.txt", "# forcepsd mission\n1 h.txt\n" + std::string(17 << 20, '#')}}, 3,
         "mission file m.txt: holds more than 16 MB", false},
        {"grid of 24,800 points", {"BASE", "--fmin", "1e-308"}, {}, 2,
         "--fmin: must leave a grid of at most 2000 natural frequencies, but from 1e-308 to 500 Hz at 24 points"
         " per octave it would hold more;", false},
        {"grid of 2,414 points from a job file",
         {"h.txt", "--job", "j.toml", "--fmax", "500", "--q", "10", "--b", "4", "--duration", "2", "--quiet",
          "--output-dir", "out"},
         {{"j.toml", "fmin = 1e-20\npoints_per_octave = 32\n"}}, 2,
         "job file j.toml, line 1: key \"fmin\" must leave a grid of at most 2000 natural frequencies, but from"
         " 1e-20 to 500 Hz at 32 points per octave it would hold 2414;", false},
        {"Q values of one file name", {"BASE", "--q", "10,10.0000001"}, {}, 2,
         "--q: must give each value its own result file names, but 10 and 10.0000001 both give Q10", false},
        {"b values of one file name", {"BASE", "--b", "4,4.0000001"}, {}, 2,
         "--b: must give each value its own result file names, but 4 and 4.0000001 both give b4", false},
        {"Q values of one file name in a job file",
         {"h.txt", "--job", "j.toml", "--fmin", "10", "--fmax", "500", "--b", "4", "--duration", "2", "--quiet",
          "--output-dir", "out"},
         {{"j.toml", "q = [10, 10.0]\n"}}, 2, "job file j.toml, line 1: key \"q\" must give each value its own result file names, but 10 and 10"
         " both give Q10", false},
        {"refine with an empty value", {"BASE", "--refine="}, {}, 2, "--refine: must not be empty", false},
        {"job file named empty", {"BASE", "--job", ""}, {}, 2, "--job: must not be empty", false},
        {"channel list with an empty item", {"BASE", "--channel", "2,,2"}, {}, 2,
         "--channel: must not hold an empty channel name (\"2,,2\")", false},
        {"channel named twice", {"BASE", "--channel", "2, 2"}, {}, 2,
         "--channel: must not name channel \"2\" twice", false},
        {"channel named twice in a job file", {"BASE", "--job", "j.toml"}, {{"j.toml", "channel = [\"2\", 2]\n"}}, 2,
         "job file j.toml, line 1: key \"channel\" must not name channel \"2\" twice", false},

        // ---- files left behind ----------------------------------------------------------
        {"a dead channel (constant zero force)", {"BASE", "--duration", "2"}, {{"h.txt", dead_history(false)}}, 3,
         "does no fatigue damage", false},
        {"PSD duration 1e308", {"BASE", "--duration", "1e308"}, {}, 2, "a PSD duration of 1e+308 sec", false},
        {"PSD duration 1e-300", {"BASE", "--duration", "1e-300"}, {}, 3, "forcepsd: ", false},
        {"exponent 1e-300", {"BASE", "--b", "1e-300"}, {}, 3, "forcepsd: ", false},
        {"fmin 1e-3", {"BASE", "--fmin", "1e-3"}, {}, 3, "forcepsd: ", false},
        {"damage factor 1e308 on one history", {"BASE", "--damage-factor", "1e308"}, {}, 2,
         "damage-factor: must be 1e-06 to 1000000", false},
        {"damage factor 1e-300 on one history", {"BASE", "--damage-factor", "1e-300"}, {}, 2,
         "damage-factor: must be 1e-06 to 1000000", false},
        {"forces of 1e-30 N at b 20 (damage 1e-600)", {"BASE", "--b", "4,20"}, {{"h.txt", scaled_history(1e-30)}}, 3,
         "the input damage at Q 10, b 20 underflows", false},
        {"forces of 1e15 N at b 20 (damage 1e300 a cycle)", {"BASE", "--b", "4,20"}, {{"h.txt", scaled_history(1e15)}},
         3, "the input damage at Q 10, b 20 overflows", false},
        {"a force beyond single precision", {"BASE"}, {{"h.txt", example_history() + "2.0005, 4.3e+50\n"}}, 3,
         "4.3e+50 is beyond the 3.40282e+38 a sample may hold", false},
        {"a mission's history with a force beyond single precision", {"m.txt", "--fmin", "10", "--fmax", "500",
         "--q", "10", "--b", "4", "--duration", "2", "--trials", "5", "--quiet", "--output-dir", "out"},
         {{"m.txt", "# forcepsd mission\n1 big.txt\n"}, {"big.txt", example_history() + "2.0005, 4.3e+50\n"}}, 3,
         "big.txt, line 4002: its force is beyond the 3.40282e+38 a sample may hold", false},
        {"--channel all with a dead Fy", {"BASE", "--channel", "all"}, {{"h.txt", dead_history(true)}}, 3,
         "channel Fy: the time history does no fatigue damage", true},

    };
    return cases;
}

}  // namespace

TEST(HostileInputs, EachEndsAsDocumentedAndLeavesNothingOrWholeFiniteFiles) {
    // Each row has its own folder, so the rows do not depend on their order, and a failing row
    // does not stop the ones after it.
    for (const HostileCase& c : hostile_cases()) expect_case(c);
}

namespace {

// Runs BASE (and `extra`) in `dir`, standard error merged.
e2e::RunResult run_base(const std::string& dir, const std::vector<std::string>& extra) {
    // `extra` goes after kBase, so an option repeated there is meant to override the one in kBase,
    // as with "--duration", "4". The caller owns `dir` and must have put h.txt in it.
    std::vector<std::string> args = kBase;
    args.insert(args.end(), extra.begin(), extra.end());
    return e2e::run_in(dir, FORCEPSD_BIN, args, "", 120, true);
}

// Every file under `dir` with its content.
std::map<std::string, std::string> contents_under(const std::string& dir) {
    // Keys are relative to `dir`, so the results of two runs in different folders can be compared
    // directly. Comparing two of these maps finds a changed byte as well as a missing or an
    // additional file.
    std::vector<std::string> names;
    files_under(dir, "", names);
    std::map<std::string, std::string> contents;
    for (const std::string& name : names) contents[name] = e2e::read_file(dir + "/" + name);
    return contents;
}

}  // namespace

// A refused run into the folder of an earlier run takes back only what it
// wrote: the earlier results are there byte for byte afterwards, and no
// kept copy of them is left beside them.  A run that succeeds there leaves
// no kept copy either.
TEST(HostileInputs, ARefusedRunPutsBackTheEarlierResultsItReplaced) {
    const std::string dir = e2e::make_temp_dir();
    e2e::write_file(dir + "/h.txt", example_history());
    // Written before the snapshot below, so it belongs to both sides of the later comparisons.
    e2e::write_file(dir + "/dead.txt", dead_history(false));
    ASSERT_EQ(run_base(dir, {}).status, 0);
    const std::map<std::string, std::string> earlier = contents_under(dir);
    // Makes sure the earlier run left a damage file for the refused runs to put at risk; otherwise
    // an unchanged folder would prove little.
    ASSERT_EQ(earlier.count("out/input_damage_Q10_b4.txt"), 1u);

    std::vector<std::string> dead_args = kBase;
    // The history's name is the first element of kBase and must stay there for this replacement to
    // work.
    dead_args[0] = "dead.txt";
    const e2e::RunResult dead = e2e::run_in(dir, FORCEPSD_BIN, dead_args, "", 120, true);
    EXPECT_EQ(dead.status, 3) << dead.out;
    // Equality of the whole map also covers kept copies: one left beside the results would be an
    // extra key.
    EXPECT_EQ(contents_under(dir), earlier);

    // A second way to be refused: the history is the live one this time, and the PSD duration is
    // what makes the run fail.
    const e2e::RunResult refused = run_base(dir, {"--duration", "1e-300"});
    EXPECT_EQ(refused.status, 3) << refused.out;
    EXPECT_NE(refused.out.find("no result files were written"), std::string::npos) << refused.out;
    EXPECT_EQ(contents_under(dir), earlier);

    // Twice the earlier duration, so that the answer has to differ. By the usual scaling at b 4, a
    // PSD that lasts twice as long needs about (1/2)^(2/4) = 0.71 of the level for the same
    // damage.
    ASSERT_EQ(run_base(dir, {"--duration", "4"}).status, 0);
    std::vector<std::string> names;
    files_under(dir, "", names);
    for (const std::string& name : names) {
        EXPECT_EQ(name.find("/."), std::string::npos) << "left: " << name;
    }
    // Shows that the successful run's result stayed in place and the earlier one was not put back
    // over it.
    EXPECT_NE(contents_under(dir).at("out/best.psd"), earlier.at("out/best.psd"));  // the new run's
    e2e::remove_tree(dir);
}

// --channel all with a dead Fy beside a live Fx: Fx's results are complete
// (the same files as a run of Fx alone), Fy's folder is gone, the top-level
// summary lists Fx as complete and Fy as failed with its error, exit 3.
TEST(HostileInputs, ADeadChannelAmongSeveralFailsAloneAndIsListedAsFailed) {
    const std::string dir = e2e::make_temp_dir();
    e2e::write_file(dir + "/h.txt", dead_history(true));
    const e2e::RunResult all = run_base(dir, {"--channel", "all"});
    EXPECT_EQ(all.status, 3) << all.out;
    EXPECT_NE(all.out.find("forcepsd: channel Fy: the time history does no fatigue damage"), std::string::npos)
        << all.out;
    // Rooted at the output folder, so the keys read "Fx/best.psd" and "summary.json".
    const std::map<std::string, std::string> written = contents_under(dir + "/out");

    // The reference run gets a folder of its own because a single channel writes straight into
    // out, without an Fx subfolder, and would mix with the files above. It reads the same
    // two-channel file, so both runs take Fx from identical input.
    const std::string alone_dir = e2e::make_temp_dir();
    e2e::write_file(alone_dir + "/h.txt", dead_history(true));
    ASSERT_EQ(run_base(alone_dir, {"--channel", "Fx"}).status, 0);
    const std::map<std::string, std::string> alone = contents_under(alone_dir + "/out");
    ASSERT_EQ(alone.count("best.psd"), 1u);
    for (const auto& file : alone) {
        SCOPED_TRACE(file.first);
        ASSERT_EQ(written.count("Fx/" + file.first), 1u);
        // summary.json has to exist for Fx, but its bytes are not compared; the record and the
        // breakpoints are checked against the top-level summary below.
        if (file.first != "summary.json") {
            EXPECT_EQ(written.at("Fx/" + file.first), file.second);
        }
    }
    // The loop has found each of the lone run's files under Fx/, so this count leaves room for a
    // single further name, which the next check shows to be summary.json. Fy therefore cannot have
    // left a file.
    EXPECT_EQ(written.size(), alone.size() + 1);  // Fx's files and the top-level summary only

    ASSERT_EQ(written.count("summary.json"), 1u);
    const nlohmann::json summary = nlohmann::json::parse(written.at("summary.json"));
    // An ASSERT, because the indexing below needs both entries to exist. The entries are expected
    // in the order of the columns, Fx before Fy.
    ASSERT_EQ(summary.at("channels").size(), 2u);
    const nlohmann::json& fx = summary["channels"][0];
    const nlohmann::json& fy = summary["channels"][1];
    EXPECT_EQ(fx.at("channel"), "Fx");
    EXPECT_EQ(fx.at("status"), "complete");
    const nlohmann::json fx_alone = nlohmann::json::parse(alone.at("summary.json"));
    EXPECT_EQ(fx.at("record"), fx_alone.at("record"));
    EXPECT_EQ(fx.at("breakpoints"), fx_alone.at("breakpoints"));
    EXPECT_EQ(fy.at("channel"), "Fy");
    EXPECT_EQ(fy.at("status"), "failed");
    // The bare message, compared in full; on the console the same text follows "forcepsd: channel
    // Fy: ".
    EXPECT_EQ(fy.at("error"), "the time history does no fatigue damage in the chosen frequency range");
    // The key must be absent, not merely empty, so a reader of the summary cannot take a failed
    // channel for one with a PSD.
    EXPECT_EQ(fy.count("breakpoints"), 0u);
    e2e::remove_tree(dir);
    e2e::remove_tree(alone_dir);
}

