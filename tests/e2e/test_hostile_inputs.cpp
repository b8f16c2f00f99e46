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

#include "e2e.h"

namespace {

// The bad-input run most cases start from: the example history as h.txt.
const std::vector<std::string> kBase = {"h.txt", "--fmin", "10", "--fmax", "500", "--q", "10", "--b", "4",
                                        "--duration", "2", "--trials", "20", "--quiet", "--output-dir", "out"};

struct HostileCase {
    const char* name;
    std::vector<std::string> args;                // "BASE" at the front stands for kBase
    std::map<std::string, std::string> fixtures;  // besides h.txt
    int status;                                   // the documented exit status
    const char* says;                             // in the console text; "" = not asked
    bool leaves_results;                          // false: nothing may be left behind
};

std::string example_history() {
    return e2e::read_file(std::string(FORCEPSD_SOURCE_DIR) + "/examples/force_history.txt");
}

// Every regular file under `dir`, path relative to it.
void files_under(const std::string& dir, const std::string& prefix, std::vector<std::string>& found) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        const std::string path = dir + "/" + name;
        if (stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            files_under(path, prefix + name + "/", found);
        } else {
            found.push_back(prefix + name);
        }
    }
    closedir(d);
}

// True when every word of `text` that starts a number reads as a finite one.
bool all_numbers_finite(const std::string& text, std::string& bad) {
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        std::string lower;
        for (char c : word) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("inf") != std::string::npos || lower.find("nan") != std::string::npos) {
            bad = word;
            return false;
        }
    }
    return true;
}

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
    e2e::write_file(dir + "/h.txt", example_history());
    for (const auto& f : c.fixtures) e2e::write_file(dir + "/" + f.first, f.second);
    std::vector<std::string> before;
    files_under(dir, "", before);
    const e2e::RunResult r = e2e::run_in(dir, FORCEPSD_BIN, args, "", 120, true);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    std::vector<std::string> after;
    files_under(dir, "", after);
    std::vector<std::string> written;
    for (const std::string& name : after) {
        bool fixture = false;
        for (const std::string& old : before) fixture = fixture || old == name;
        if (!fixture) written.push_back(name);
    }
    if (!c.leaves_results) {
        for (const std::string& name : written) ADD_FAILURE() << "left behind: " << name;
    } else {
        EXPECT_FALSE(written.empty());
        for (const std::string& name : written) {
            EXPECT_EQ(name.find("/."), std::string::npos) << "a temporary left: " << name;
            std::string bad;
            EXPECT_TRUE(all_numbers_finite(e2e::read_file(dir + "/" + name), bad)) << name << ": " << bad;
        }
    }
    e2e::remove_tree(dir);
}

const std::vector<HostileCase>& hostile_cases() {
    static const std::vector<HostileCase> cases = {
        // ---- settings ------------------------------------------------------------
        {"Q at 0.5", {"BASE", "--q", "0.5"}, {}, 2, "--q: must be above 0.5, not 0.5", false},

        // ---- the damage arithmetic --------------------------------------------------

        // ---- reading, bounds, signals and options -----------------------------------
        // (a FIFO, a pipe on standard input and a file-size limit: test_hostile_reading.cpp)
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

    };
    return cases;
}

}  // namespace

TEST(HostileInputs, EachEndsAsDocumentedAndLeavesNothingOrWholeFiniteFiles) {
    for (const HostileCase& c : hostile_cases()) expect_case(c);
}
