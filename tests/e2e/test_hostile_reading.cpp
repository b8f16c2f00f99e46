// Inputs that give their bytes once (a FIFO, a pipe on standard input) and
// writes past the file-size limit, end to end: a pipe is read whole, once,
// and its copy leaves nothing behind; a write that the limit stops ends the
// run with status 4 and no temporary file instead of the signal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e.h"

namespace {

const std::vector<std::string> kSettings = {"--fmin", "10", "--fmax", "500", "--q", "10", "--b", "4",
                                            "--duration", "2", "--trials", "20", "--quiet", "--output-dir", "out"};

std::string example_history() {
    return e2e::read_file(std::string(FORCEPSD_SOURCE_DIR) + "/examples/force_history.txt");
}

// The example's data lines, counted here: a line that starts with a digit or
// a sign.  Every one of them is a sample of a whole reading.
long data_lines(const std::string& text) {
    long count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const char c = text[start];
        if ((c >= '0' && c <= '9') || c == '-' || c == '+') ++count;
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return count;
}

std::vector<std::string> args_of(const std::string& input, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {input};
    args.insert(args.end(), kSettings.begin(), kSettings.end());
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The samples summary.json says were read: of the history, or of the
// mission's first event.
long samples_in_summary(const std::string& path) {
    const nlohmann::json summary = nlohmann::json::parse(e2e::read_file(path), nullptr, false);
    if (summary.is_discarded()) return -1;
    const nlohmann::json& input = summary["input"];
    const nlohmann::json& first = input.is_array() ? input[0] : input;
    return first.value("samples", -1L);
}

// A process that opens the FIFO `path` for writing (which waits for a
// reader), writes `text` into it and ends.
pid_t fifo_writer(const std::string& path, const std::string& text) {
    const pid_t writer = fork();
    if (writer == 0) {
        const int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0) _exit(1);
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n <= 0) _exit(1);
            done += static_cast<std::size_t>(n);
        }
        close(fd);
        _exit(0);
    }
    return writer;
}

// TMPDIR set to a folder of the test's own for the runs in its scope, where
// the copies of pipes go; put back afterwards.
class PrivateTemporaryFolder {
public:
    PrivateTemporaryFolder() : dir_(e2e::make_temp_dir()) {
        const char* old = std::getenv("TMPDIR");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TMPDIR", dir_.c_str(), 1);
    }
    ~PrivateTemporaryFolder() {
        if (had_) {
            setenv("TMPDIR", old_.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        e2e::remove_tree(dir_);
    }
    // What the runs left in it.
    std::set<std::string> left() const { return e2e::list_dir(dir_); }

private:
    std::string dir_;
    std::string old_;
    bool had_ = false;
};

}  // namespace

TEST(HostileReading, TheExampleHoldsFourThousandSamples) {
    EXPECT_EQ(data_lines(example_history()), 4000);
}

// A FIFO as the history, as the mission file and as a mission's event: the
// whole history is read (it used to lose the blocks the mission and format
// probes took), and the copy leaves nothing in the temporary folder.
TEST(HostileReading, AFifoIsReadWholeOnce) {
    const std::string history = example_history();
    struct Case {
        const char* name;
        const char* run_on;      // the input named on the command line
        const char* fifo;        // the FIFO's name in the folder
        std::string fifo_text;   // what its writer sends
        std::map<std::string, std::string> fixtures;
    };
    const std::vector<Case> cases = {
        {"history", "h.fifo", "h.fifo", history, {}},
        {"mission file", "m.fifo", "m.fifo", "# forcepsd mission\n2 h.txt\n", {{"h.txt", history}}},
        {"mission event", "m.txt", "h.fifo", history, {{"m.txt", "# forcepsd mission\n2 h.fifo\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateTemporaryFolder temporary;
        const std::string dir = e2e::make_temp_dir();
        for (const auto& f : c.fixtures) e2e::write_file(dir + "/" + f.first, f.second);
        const std::string fifo = dir + "/" + c.fifo;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const pid_t writer = fifo_writer(fifo, c.fifo_text);
        const e2e::RunResult r = e2e::run_in(dir, FORCEPSD_BIN, args_of(c.run_on), "", 120, true);
        kill(writer, SIGKILL);  // only if the run never opened the FIFO
        int writer_status = 0;
        waitpid(writer, &writer_status, 0);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(WIFEXITED(writer_status) && WEXITSTATUS(writer_status) == 0) << "the writer was not read";
        EXPECT_EQ(samples_in_summary(dir + "/out/summary.json"), 4000);
        EXPECT_TRUE(temporary.left().empty()) << *temporary.left().begin();
        e2e::remove_tree(dir);
    }
}

// The example with its force twice, as columns Fx and Fy.
std::string two_force_columns(const std::string& history) {
    std::string text = "Time (sec), Fx (N), Fy (N)\n";
    std::size_t start = history.find('\n') + 1;
    while (start < history.size()) {
        std::size_t end = history.find('\n', start);
        if (end == std::string::npos) end = history.size();
        const std::string line = history.substr(start, end - start);
        text += line + ", " + line.substr(line.find(',') + 2) + "\n";
        start = end + 1;
    }
    return text;
}

// /dev/stdin fed through a pipe: one history, and a list of channels (each
// derived from the one copy, and each checking the one copy of a PSD).
TEST(HostileReading, StandardInputThroughAPipeIsReadWholeOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> more;
        std::vector<std::string> summaries;  // the runs' summary.json that name the samples
    };
    const std::vector<Case> cases = {
        {"one history", {}, {"out/summary.json"}},
        {"every channel", {"--channel", "all"}, {"out/Fx__N_/summary.json", "out/Fy__N_/summary.json"}},
        {"every channel, checking a PSD from a FIFO", {"--channel", "all", "--check", "p.fifo"},
         {"out/Fx__N_/summary.json", "out/Fy__N_/summary.json"}},
    };
    e2e::ChildSetup setup;
    setup.stdin_through_pipe = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateTemporaryFolder temporary;
        const std::string dir = e2e::make_temp_dir();
        // A flat PSD far below the input: every case falls short (status 5)
        // and writes its check file, which needs the whole table.
        const std::string fifo = dir + "/p.fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const bool checks = c.more.size() > 2;
        const pid_t writer = checks ? fifo_writer(fifo, "10 1e-6\n500 1e-6\n") : -1;
        const std::string history = c.more.empty() ? example_history() : two_force_columns(example_history());
        const e2e::RunResult r =
            e2e::run_in(dir, FORCEPSD_BIN, args_of("/dev/stdin", c.more), history, 120, true, setup);
        if (writer > 0) {
            kill(writer, SIGKILL);  // only if the run never opened the FIFO
            waitpid(writer, nullptr, 0);
        }
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, checks ? 5 : 0) << r.out;
        for (const std::string& summary : c.summaries) {
            SCOPED_TRACE(summary);
            const std::string text = e2e::read_file(dir + "/" + summary);
            EXPECT_EQ(samples_in_summary(dir + "/" + summary), 4000);
            EXPECT_NE(text.find("\"/dev/stdin\""), std::string::npos) << "the input named as it was given";
            if (checks) {
                EXPECT_NE(text.find("\"p.fifo\""), std::string::npos);
            }
        }
        if (checks) {
            EXPECT_NE(e2e::read_file(dir + "/out/Fx__N_/check_damage_Q10_b4.txt"), "");
            EXPECT_NE(e2e::read_file(dir + "/out/Fy__N_/check_damage_Q10_b4.txt"), "");
        }
        EXPECT_TRUE(temporary.left().empty()) << *temporary.left().begin();
        e2e::remove_tree(dir);
    }
}

// Under a file-size limit the writes fail with EFBIG: status 4, a message
// where the console can still take one, and no temporary result file.
TEST(HostileReading, AFileSizeLimitFailsTheWriteWithoutTheSignal) {
    for (long long limit : {8192LL, 0LL}) {
        SCOPED_TRACE(limit);
        e2e::ChildSetup setup;
        setup.file_size_limit = limit;
        const std::string dir = e2e::make_temp_dir();
        e2e::write_file(dir + "/h.txt", example_history());
        const e2e::RunResult r = e2e::run_in(dir, FORCEPSD_BIN, args_of("h.txt"), "", 120, true, setup);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 4) << r.out;
        if (limit > 0) {
            EXPECT_NE(r.out.find("File too large"), std::string::npos) << r.out;
        }
        for (const std::string& name : e2e::list_dir(dir + "/out")) {
            EXPECT_NE(name[0], '.') << "a temporary left: " << name;
        }
        e2e::remove_tree(dir);
    }
}

// The dialogue on a FIFO named on the command line, with the example's
// answers: the whole history, and the run ends as every dialogue does (its
// copy dropped at exit without harm).
TEST(HostileReading, TheDialogueReadsAFifoWholeOnce) {
    PrivateTemporaryFolder temporary;
    const std::string dir = e2e::make_temp_dir();
    const std::string fifo = dir + "/h.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t writer = fifo_writer(fifo, example_history());
    const std::string answers =
        e2e::read_file(std::string(FORCEPSD_SOURCE_DIR) + "/tests/golden/example/answers.txt");
    const e2e::RunResult r = e2e::run_in(dir, FORCEPSD_BIN, {"h.fifo"}, answers, 120, true);
    kill(writer, SIGKILL);  // only if the run never opened the FIFO
    waitpid(writer, nullptr, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("number of input points = 4000"), std::string::npos) << r.out;
    EXPECT_EQ(samples_in_summary(dir + "/summary.json"), 4000);
    EXPECT_TRUE(temporary.left().empty()) << *temporary.left().begin();
    e2e::remove_tree(dir);
}

// A stalled source: a FIFO whose writer opens it and sends nothing.  The
// first SIGINT ends the read at once, with one line and status 130, and the
// run leaves no folder it made (the output folder and its parents) while one
// that was there before stays.  Two signals (SIGINT and SIGTERM, sent while
// the run is stopped, so both arrive before it goes on) end the process in
// the handler at once, and that leaves no empty folder the run made either.
TEST(HostileReading, OneInterruptEndsTheReadOfAStalledFifo) {
    struct Case {
        const char* name;
        const char* run_on;
        std::map<std::string, std::string> fixtures;
        const char* output_dir;
        bool folder_there_before;
        int signals;
    };
    const std::string mission = "# forcepsd mission\n2 h.fifo\n";
    const std::vector<Case> cases = {
        {"history", "h.fifo", {}, "out", false, 1},
        {"mission event, nested output folder", "m.txt", {{"m.txt", mission}}, "made/deeper", false, 1},
        {"mission event, output folder there before", "m.txt", {{"m.txt", mission}}, "kept", true, 1},
        {"mission event, two signals", "m.txt", {{"m.txt", mission}}, "made/deeper", false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateTemporaryFolder temporary;
        const std::string dir = e2e::make_temp_dir();
        for (const auto& f : c.fixtures) e2e::write_file(dir + "/" + f.first, f.second);
        if (c.folder_there_before) {
            ASSERT_EQ(mkdir((dir + "/" + c.output_dir).c_str(), 0755), 0);
        }
        const std::string fifo = dir + "/h.fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const pid_t writer = fork();
        if (writer == 0) {
            const int fd = open(fifo.c_str(), O_WRONLY);  // waits for the reader, then sends nothing
            sleep(60);
            _exit(fd < 0 ? 1 : 0);
        }
        const std::string err_path = dir + ".err";
        const pid_t run = fork();
        if (run == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(err, 2);
            std::vector<std::string> args = {c.run_on, "--fmin", "10", "--fmax", "500", "--q", "10", "--b", "4",
                                             "--duration", "2", "--output-dir", c.output_dir};
            std::vector<char*> argv = {const_cast<char*>(FORCEPSD_BIN)};
            for (std::string& a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(FORCEPSD_BIN, argv.data());
            _exit(127);
        }
        // The run holds the FIFO open (its handlers are in place by then):
        // it is in the read, or about to begin it.
        const auto opened_by = [&](pid_t pid) {
            const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
            for (const std::string& fd : e2e::list_dir(fds)) {
                char target[4096];
                const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
                if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == fifo) return true;
            }
            return false;
        };
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!opened_by(run) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(opened_by(run)) << "the run never opened the FIFO";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (c.signals == 1) {
            kill(run, SIGINT);
        } else {
            kill(run, SIGSTOP);
            kill(run, SIGINT);
            kill(run, SIGTERM);
            kill(run, SIGCONT);
        }
        int status = 0;
        bool ended = false;
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!(ended = waitpid(run, &status, WNOHANG) == run) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            kill(run, SIGKILL);
            waitpid(run, &status, 0);
        }
        kill(writer, SIGKILL);
        waitpid(writer, nullptr, 0);
        EXPECT_TRUE(ended) << "one SIGINT did not end the read within 5 s";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
        const std::string err = e2e::read_file(err_path);
        if (c.signals == 1) {
            EXPECT_NE(err.find("interrupted while reading"), std::string::npos) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        } else {
            EXPECT_EQ(err, "\nforcepsd: interrupted\n") << "ended in the handler";
        }
        struct stat info;
        const std::string top = std::string(c.output_dir).substr(0, std::string(c.output_dir).find('/'));
        EXPECT_EQ(stat((dir + "/" + top).c_str(), &info) == 0, c.folder_there_before) << top;
        if (c.folder_there_before) {
            EXPECT_TRUE(e2e::list_dir(dir + "/" + top).empty());
        }
        EXPECT_TRUE(temporary.left().empty()) << *temporary.left().begin();
        unlink(err_path.c_str());
        e2e::remove_tree(dir);
    }
}
