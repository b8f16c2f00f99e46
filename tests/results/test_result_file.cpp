// Checked result files: the writer itself (a temporary file renamed into
// place; failures provoked by a file size limit), the report functions that
// use it, and whole runs in which a result file cannot be made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e.h"
#include "fds.h"
#include "golden.h"
#include "result_file.h"

namespace {

const std::string kNoSpace = "No space left on device";


std::string write_error(const std::string& name, const std::string& reason = kNoSpace) {
    return "\n Error: could not write " + name + ": " + reason + " \n";
}

std::size_t count_of(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

using e2e::capture_stdout;
using e2e::list_dir;

// Each test in a fresh temporary working folder, and back.
class InTempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = e2e::make_temp_dir();
        ASSERT_FALSE(dir_.empty());
        ASSERT_NE(getcwd(previous_, sizeof previous_), nullptr);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        if (dir_.empty()) return;
        ASSERT_EQ(chdir(previous_), 0);
        e2e::remove_tree(dir_);
    }

    std::string dir_;
    char previous_[4096];
};

// As InTempFolder, for tests that send result files to the full device.
// A folder (not empty) in the way of a result file: it cannot be made.
void block_with_folder(const std::string& name) {
    ASSERT_EQ(mkdir(name.c_str(), 0755), 0) << name;
    ASSERT_EQ(mkdir((name + "/inside").c_str(), 0755), 0) << name;
}

// How the run says that a result file could not be made.
std::string create_error(const std::string& name) {
    if (name.rfind("input_damage_", 0) == 0) {
        return "\n Error: cannot create the input damage file " + name + " \n";
    }
    return "\n Error: could not create the file " + name + " \n";
}

using ResultFileTest = InTempFolder;

mode_t mode_of(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// The names in the working folder that start with `prefix`.
std::set<std::string> names_starting(const std::string& prefix) {
    std::set<std::string> found;
    for (const std::string& name : list_dir(".")) {
        if (name.compare(0, prefix.size(), prefix) == 0) found.insert(name);
    }
    return found;
}

std::string read_fd_to_end(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// What a writer did in a child process whose files may not grow past
// kSizeLimit bytes.  Writes past the limit then fail with EFBIG ("File too
// large"); SIGXFSZ, which would end the child instead, is ignored.
constexpr rlim_t kSizeLimit = 16;

struct LimitedWrite {
    bool exited_cleanly = false;
    bool created = false;
    bool finished = false;
    std::string failure;  // finish()'s message
    std::string printed;  // whatever the child put on standard output or error
};

// `lines` lines of 28 bytes to `name`; finished by finish(), or left open for
// the destructor when `leave_to_destructor`.
LimitedWrite write_under_size_limit(const std::string& name, int lines, bool leave_to_destructor) {
    LimitedWrite outcome;
    int report[2];
    int printed[2];
    if (pipe(report) != 0 || pipe(printed) != 0) return outcome;
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        close(printed[0]);
        dup2(printed[1], 1);
        dup2(printed[1], 2);
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {kSizeLimit, kSizeLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        std::string verdict = "00";
        std::string failure;
        {
            ResultFile file;
            verdict[0] = file.create(name) ? '1' : '0';
            for (int k = 0; k < lines; ++k) file.print(" %12.5e \t %12.5e\n", 1.0 * k, 2.0);
            if (!leave_to_destructor) verdict[1] = file.finish(failure) ? '1' : '0';
        }
        const std::string message = verdict + failure;
        std::fflush(stdout);
        std::fflush(stderr);
        const bool sent = write(report[1], message.data(), message.size()) ==
                          static_cast<ssize_t>(message.size());
        _exit(sent ? 0 : 3);
    }
    close(report[1]);
    close(printed[1]);
    const std::string message = read_fd_to_end(report[0]);
    outcome.printed = read_fd_to_end(printed[0]);
    close(report[0]);
    close(printed[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exited_cleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (message.size() >= 2) {
        outcome.created = message[0] == '1';
        outcome.finished = message[1] == '1';
        outcome.failure = message.substr(2);
    }
    return outcome;
}

// A file that cannot be written whole: a small one fails only at the flush
// (the writes stay in the buffer), a large one already while writing.  Either
// way one message with the reason, nothing printed, and under the result's
// name either nothing or the previous file untouched; no temporary is left.
// A writer left to its destructor cleans up the same way.
TEST_F(ResultFileTest, FileThatCannotBeWrittenWholeNeverAppearsUnderItsName) {
    struct Case {
        int lines;
        bool previous_file;
        bool leave_to_destructor;
    } cases[] = {{1, false, false},    {3, false, false}, {20000, false, false},
                 {1, true, false},     {20000, true, false},
                 {3, false, true},     {20000, true, true}};
    for (const Case& c : cases) {
        const std::string name = "limited_" + std::to_string(c.lines) + ".txt";
        SCOPED_TRACE(name + (c.previous_file ? ", over a previous file" : "") +
                     (c.leave_to_destructor ? ", left to the destructor" : ""));
        if (c.previous_file) e2e::write_file(name, "previous\n");

        const LimitedWrite w = write_under_size_limit(name, c.lines, c.leave_to_destructor);

        ASSERT_TRUE(w.exited_cleanly);
        EXPECT_TRUE(w.created);
        EXPECT_FALSE(w.finished);
        EXPECT_EQ(w.failure, c.leave_to_destructor ? "" : write_error(name, "File too large"));
        EXPECT_EQ(w.printed, "");
        if (c.previous_file) {
            EXPECT_EQ(e2e::read_file(name), "previous\n");
            EXPECT_EQ(names_starting("limited_"), std::set<std::string>{name});
        } else {
            EXPECT_EQ(access(name.c_str(), F_OK), -1);
        }
        EXPECT_EQ(names_starting("." + name), std::set<std::string>{});
        unlink(name.c_str());
    }
}

// While the text is being written it sits in a hidden temporary beside the
// result, in the result's own folder; the result's name keeps the previous
// file (or nothing) until finish() puts the complete text there.
TEST_F(ResultFileTest, CompleteFileReplacesThePreviousOneOnlyAtFinish) {
    ASSERT_EQ(mkdir("out", 0755), 0);
    struct Case {
        std::string folder;
        bool previous_file;
    } cases[] = {{"", false}, {"", true}, {"out", false}, {"out/", true}};
    for (const Case& c : cases) {
        const std::string path = result_path(c.folder, "good.txt");
        const std::string folder = c.folder.empty() ? "." : c.folder;
        SCOPED_TRACE(path + (c.previous_file ? " over a previous file" : ""));
        unlink(path.c_str());
        if (c.previous_file) e2e::write_file(path, "previous\n");
        const std::set<std::string> before = list_dir(folder);

        bool finished = false;
        std::string failure = "not set";
        std::string out = capture_stdout([&] {
            ResultFile file;
            ASSERT_TRUE(file.create(path));
            file.print("%d %s\n", 7, "seven");
            file.print("%.2f\n", 0.5);

            std::set<std::string> during = list_dir(folder);
            ASSERT_EQ(during.size(), before.size() + 1);
            for (const std::string& name : during) {
                if (before.count(name) == 0) {
                    EXPECT_EQ(name.rfind(".good.txt.", 0), 0u) << name;
                }
            }
            if (c.previous_file) {
                EXPECT_EQ(e2e::read_file(path), "previous\n");
            } else {
                EXPECT_EQ(access(path.c_str(), F_OK), -1);
            }

            finished = file.finish(failure);
            EXPECT_FALSE(file.is_open());
            EXPECT_EQ(file.name(), path);
        });
        EXPECT_TRUE(finished);
        EXPECT_EQ(failure, "");
        EXPECT_EQ(out, "");
        EXPECT_EQ(e2e::read_file(path), "7 seven\n0.50\n");
        std::set<std::string> after = before;
        after.insert("good.txt");
        EXPECT_EQ(list_dir(folder), after);
    }
}

// A writer still open when it goes out of scope was never finished: the
// earlier file under its name stays, and no temporary remains.
TEST_F(ResultFileTest, DestructorAbandonsAnUnfinishedFile) {
    e2e::write_file("left_open.txt", "before\n");
    std::string out = capture_stdout([&] {
        ResultFile file;
        ASSERT_TRUE(file.create("left_open.txt"));
        file.print("x\n");
    });
    EXPECT_EQ(out, "");
    EXPECT_EQ(e2e::read_file("left_open.txt"), "before\n");
    EXPECT_EQ(list_dir("."), std::set<std::string>{"left_open.txt"});
}

// The temporary file starts as 0600; the result must come out as a file
// opened with fopen "w" would, 0666 less the umask.
TEST_F(ResultFileTest, PermissionsAreThoseOfAFileOpenedForWriting) {
    const mode_t saved = umask(022);
    for (mode_t mask : {022, 077, 002, 0, 0277}) {
        SCOPED_TRACE(mask);
        umask(mask);
        std::FILE* reference = std::fopen("by_fopen.txt", "w");
        ASSERT_NE(reference, nullptr);
        std::fclose(reference);
        ResultFile file;
        ASSERT_TRUE(file.create("by_result_file.txt"));
        std::string failure;
        ASSERT_TRUE(file.finish(failure)) << failure;
        EXPECT_EQ(mode_of("by_result_file.txt"), mode_of("by_fopen.txt"));
        EXPECT_EQ(mode_of("by_result_file.txt"), 0666 & ~mask);
        unlink("by_fopen.txt");
        unlink("by_result_file.txt");
    }
    umask(saved);
}

// A name that cannot be created: false, no message of the writer's own (the
// caller has its own), finish reports nothing either, and nothing is left in
// the folder.  The permission cases mean nothing to root, who may write anyway.
TEST_F(ResultFileTest, CreationFailureIsLeftToTheCaller) {
    ASSERT_EQ(mkdir("a_folder", 0755), 0);
    std::vector<std::string> refused = {"a_folder", "a_folder/", "no_such_folder/x.txt"};
    if (geteuid() != 0) {
        e2e::write_file("read_only.txt", "kept\n");
        ASSERT_EQ(chmod("read_only.txt", 0444), 0);
        ASSERT_EQ(mkdir("closed_folder", 0555), 0);
        refused.push_back("read_only.txt");
        refused.push_back("closed_folder/x.txt");
    }
    const std::set<std::string> before = list_dir(".");
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        std::string failure = "not set";
        std::string out = capture_stdout([&] {
            ResultFile file;
            EXPECT_FALSE(file.create(path));
            EXPECT_FALSE(file.is_open());
            file.print("lost\n");
            EXPECT_FALSE(file.finish(failure));
        });
        EXPECT_EQ(failure, "");
        EXPECT_EQ(out, "");
        EXPECT_EQ(list_dir("."), before);
        EXPECT_EQ(list_dir("a_folder"), std::set<std::string>{});
    }
    if (geteuid() != 0) {
        EXPECT_EQ(e2e::read_file("read_only.txt"), "kept\n");
    }
}

// The last step, the rename, can fail too (here a folder has taken the
// result's name meanwhile): reported with its reason, temporary removed.
TEST_F(ResultFileTest, FailedRenameIsReportedAndTheTemporaryRemoved) {
    ResultFile file;
    ASSERT_TRUE(file.create("late.txt"));
    file.print("text\n");
    ASSERT_EQ(mkdir("late.txt", 0755), 0);
    ASSERT_EQ(mkdir("late.txt/inside", 0755), 0);
    std::string failure;
    EXPECT_FALSE(file.finish(failure));
    EXPECT_EQ(failure, write_error("late.txt", "Is a directory"));
    EXPECT_EQ(list_dir("."), std::set<std::string>{"late.txt"});
    EXPECT_EQ(list_dir("late.txt"), std::set<std::string>{"inside"});
}

TEST(ResultPath, JoinsFolderAndNameWithOneSlash) {
    struct Case {
        const char* folder;
        const char* name;
        const char* path;
    } cases[] = {{"", "best.psd", "best.psd"},
                 {"out", "best.psd", "out/best.psd"},
                 {"out/", "best.psd", "out/best.psd"},
                 {"/", "best.psd", "/best.psd"},
                 {"/tmp/run 1", "vrs.txt", "/tmp/run 1/vrs.txt"}};
    for (const Case& c : cases) {
        EXPECT_EQ(result_path(c.folder, c.name), c.path) << c.folder << " + " << c.name;
    }
}

// ---- The report functions --------------------------------------------------------

// 1 Q x 2 exponents on a 3-point grid with the file names the run would give.
void two_exponent_run(FDS& fds) {
    fds.initialize();
    fds.progress_mode = 1;
    fds.fn = {10.0, 20.0, 40.0};
    fds.Q = {10.0};
    fds.damp = {0.05};
    fds.bexp = {4.0, 6.4};
    fds.size_damage_tables();
    fds.nbreak = 3;
    for (int k = 0; k < 3; ++k) {
        fds.best_freq[k] = fds.fn[k];
        fds.best_amp[k] = 0.1 * (k + 1);
        fds.dr.push_back({1.0f + k, 2.0f + k});
    }
    fds.resp_psd = {1.0, 1.0, 1.0};
    fds.rms_fn = {1.0, 2.0, 3.0};
    std::snprintf(fds.qstr, sizeof fds.qstr, "10");
    fds.iq = 0;
}

using ReportFilesBlocked = InTempFolder;

// Each result file blocked in turn: its error is printed, it is left out of
// what the run presents as written, and every other file is written whole.
TEST_F(ReportFilesBlocked, OnlyTheFailedFileIsMissing) {
    const std::vector<std::string> all = {
        "input_damage_Q10_b4.txt", "input_damage_Q10_b6p4.txt",
        "best_envelope_damage_Q10_b4.txt", "best_envelope_damage_Q10_b6p4.txt",
        "best.psd", "vrs.txt"};
    for (const std::string& failing : all) {
        SCOPED_TRACE(failing);
        const std::string case_dir = dir_ + "/case_" + failing;
        ASSERT_EQ(mkdir(case_dir.c_str(), 0755), 0);
        ASSERT_EQ(chdir(case_dir.c_str()), 0);
        block_with_folder(failing);

        FDS fds;
        two_exponent_run(fds);
        std::string out = capture_stdout([&] {
            fds.write_damage();
            fds.writebest();
            fds.output_files();
            fds.write_vrs();
        });

        EXPECT_EQ(count_of(out, "Error"), 1u) << out;
        EXPECT_EQ(count_of(out, create_error(failing)), 1u) << out;
        EXPECT_EQ(fds.best_psd_failed, failing == "best.psd");
        std::string listing = out;  // what is left once the error is taken out
        const std::size_t error_at = listing.find(create_error(failing));
        if (error_at != std::string::npos) listing.erase(error_at, create_error(failing).size());
        for (const std::string& name : all) {
            const bool listed = count_of(listing, " " + name + " \n") == 1;
            if (name == "best.psd" || name == "vrs.txt") {
                EXPECT_FALSE(listed) << name;  // never in the damage-file list
            } else {
                EXPECT_EQ(listed, name != failing) << name;
            }
            if (name == failing) continue;
            struct stat info;
            ASSERT_EQ(lstat(name.c_str(), &info), 0) << name;
            EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
            EXPECT_EQ(count_of(e2e::read_file(name), "\n"), 3u) << name;
        }
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
}

// ---- Whole runs -----------------------------------------------------------------

// A 0.4 s force history at 1000 samples/s behind a header line.
std::string sine_history() {
    std::string text = "Time (sec), Force (N)\n";
    const double pi = 3.141592653589793;
    for (int i = 0; i < 400; ++i) {
        double t = i * 0.001;
        double f = 10.0 * std::sin(2 * pi * 50 * t) + 5.0 * std::sin(2 * pi * 120 * t + 1.0);
        char line[64];
        std::snprintf(line, sizeof line, "%.6f, %.5f\n", t, f);
        text += line;
    }
    return text;
}

// Metric, Q 10, exponents 4 and 6.4, 20 trials of 4 breakpoints.
const char* const kAnswers = "2\nhist.txt\n10\n200\n1\n10\n2\n4\n6.4\n20\n4\n2\n2\n2\n2.0\n";
const char* const kOptimumLine =
    "\n\n Optimum PSD written to file:  best.psd  - freq(Hz)  Force(N^2/Hz) ";

std::string without_first(std::string text, const std::string& part) {
    std::size_t at = text.find(part);
    if (at != std::string::npos) text.erase(at, part.size());
    return text;
}

// One result file of a whole run blocked by a folder: the run says so once,
// does not present it as written (the optimum line for best.psd, the file list
// for a damage file), and otherwise prints and writes exactly what a run
// without the failure prints and writes.
TEST(RunWithBlockedFile, FailedFileIsReportedAndTheRestOfTheRunIsUnchanged) {
    const std::map<std::string, std::string> fixtures = {{"hist.txt", sine_history()}};
    e2e::RunResult reference = e2e::run_forcepsd({}, kAnswers, fixtures);
    ASSERT_FALSE(reference.timed_out);
    ASSERT_EQ(reference.status, 1);
    // 2 + 2 damage files, best.psd, vrs.txt, extreme_response_Q10.txt and
    // summary.json, which names the files written and the wall time
    ASSERT_EQ(reference.files.size(), 8u) << reference.out;
    reference.files.erase("summary.json");
    ASSERT_NE(reference.out.find(kOptimumLine), std::string::npos);

    for (const std::string failing : {"best.psd", "vrs.txt", "input_damage_Q10_b4.txt",
                                      "best_envelope_damage_Q10_b6p4.txt",
                                      "extreme_response_Q10.txt"}) {
        SCOPED_TRACE(failing);
        e2e::RunResult r = e2e::run_forcepsd_with_folders({}, kAnswers, fixtures, {failing});
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        // The extreme response file says everything on standard error.
        const bool on_stderr = failing.find("extreme") != std::string::npos;
        if (on_stderr) {
            e2e::RunResult merged =
                e2e::run_forcepsd_with_folders({}, kAnswers, fixtures, {failing}, 300, true);
            EXPECT_EQ(count_of(merged.out, create_error(failing)), 1u) << merged.out;
            EXPECT_EQ(count_of(r.out, create_error(failing)), 0u) << r.out;
        } else {
            EXPECT_EQ(count_of(r.out, create_error(failing)), 1u) << r.out;
        }

        std::string expected = reference.out;
        if (failing == "best.psd") expected = without_first(expected, kOptimumLine);
        if (failing.find("damage") != std::string::npos) {
            expected = without_first(expected, " " + failing + " \n");
        }
        EXPECT_EQ(golden::mask_elapsed(without_first(r.out, create_error(failing))),
                  golden::mask_elapsed(expected));

        r.files.erase("summary.json");
        EXPECT_EQ(r.files.size(), reference.files.size() - 1);
        for (const auto& file : reference.files) {
            if (file.first == failing) continue;
            auto written = r.files.find(file.first);
            ASSERT_NE(written, r.files.end()) << file.first;
            EXPECT_TRUE(written->second == file.second) << file.first;
        }
    }
}

}  // namespace
