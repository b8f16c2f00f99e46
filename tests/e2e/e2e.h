// e2e.h - runs the built forcepsd binary in a fresh temporary folder with
// given arguments and standard input, and collects what it did.
#ifndef FORCEPSD_TESTS_E2E_H
#define FORCEPSD_TESTS_E2E_H

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

struct RunResult {
    std::string out;                            // standard output
    int status = -1;                            // exit status, -1 if killed
    bool timed_out = false;
    std::map<std::string, std::string> files;   // files created: name -> content
    std::string dir;                            // the folder it ran in (removed unless kept)
};

// The lines of a console text that are not warnings ("forcepsd: warning:"),
// for a refusal that may follow a warning (a grid above a tenth of the
// sample rate is warned of before a setting is refused).
inline int lines_but_warnings(const std::string& text) {
    int count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (text.compare(start, 18, "forcepsd: warning:") != 0) ++count;
        start = end + 1;
    }
    return count;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `body` in this process with standard output sent to a temporary file
// and returns what it printed.
inline std::string capture_stdout(const std::function<void()>& body) {
    char path[] = "/tmp/forcepsd_stdout_XXXXXX";
    int fd = mkstemp(path);
    std::fflush(stdout);
    int saved = dup(1);
    dup2(fd, 1);
    body();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fd);
    std::string out = read_file(path);
    unlink(path);
    return out;
}

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

inline std::string make_temp_dir() {
    char pattern[] = "/tmp/forcepsd_e2e_XXXXXX";
    char* dir = mkdtemp(pattern);
    return dir ? std::string(dir) : std::string();
}

inline void remove_tree(const std::string& dir) {
    std::string cmd = "rm -rf '" + dir + "'";
    int rc = std::system(cmd.c_str());
    (void)rc;
}

inline std::set<std::string> list_dir(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.insert(n);
        }
        closedir(d);
    }
    return names;
}

// Where a child's standard error goes when it is not merged: the file named
// by FORCEPSD_CHILD_STDERR (appended to; the sanitizer run of CI collects the
// children's sanitizer reports there), otherwise /dev/null.
inline int child_stderr_fd() {
    const char* path = std::getenv("FORCEPSD_CHILD_STDERR");
    if (path != nullptr && *path != '\0') {
        int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) return fd;
    }
    return open("/dev/null", O_WRONLY);
}

// How the child of run_in is set up besides its folder and arguments.
struct ChildSetup {
    bool stdin_through_pipe = false;  // standard input a pipe fed by a writer process, not a file
    long long file_size_limit = -1;   // bytes, RLIMIT_FSIZE of the child; -1: as inherited
};

// Forks a process that writes `input` into a new pipe and ends; returns the
// pipe's reading end (-1 when it cannot), and the writer in `writer`.
inline int pipe_fed_with(const std::string& input, pid_t& writer) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    writer = fork();
    if (writer == 0) {
        close(ends[0]);
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = write(ends[1], input.data() + done, input.size() - done);
            if (n <= 0) _exit(1);
            done += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(ends[1]);
    return ends[0];
}

// Runs `program args...` in `dir` with `input` on standard input.  Standard
// error goes to standard output's file too only when merge_stderr is set.
inline RunResult run_in(const std::string& dir, const std::string& program,
                        const std::vector<std::string>& args, const std::string& input,
                        int timeout_seconds = 300, bool merge_stderr = false,
                        const ChildSetup& setup = ChildSetup()) {
    RunResult r;
    r.dir = dir;
    char in_pattern[] = "/tmp/forcepsd_in_XXXXXX";
    int in_fd = mkstemp(in_pattern);
    char out_pattern[] = "/tmp/forcepsd_out_XXXXXX";
    int out_fd = mkstemp(out_pattern);
    if (in_fd < 0 || out_fd < 0) return r;
    if (!input.empty() && write(in_fd, input.data(), input.size()) < 0) return r;
    lseek(in_fd, 0, SEEK_SET);

    pid_t writer = -1;
    if (setup.stdin_through_pipe) {
        const int pipe_end = pipe_fed_with(input, writer);
        if (pipe_end < 0) return r;
        dup2(pipe_end, in_fd);
        close(pipe_end);
    }

    std::set<std::string> before = list_dir(dir);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (setup.file_size_limit >= 0) {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(setup.file_size_limit);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        dup2(in_fd, 0);
        dup2(out_fd, 1);
        if (merge_stderr) {
            dup2(out_fd, 2);
        } else {
            dup2(child_stderr_fd(), 2);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    while (true) {
        pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            r.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!r.timed_out && WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    if (writer > 0) {
        kill(writer, SIGKILL);  // a writer the program left blocked on a full pipe
        waitpid(writer, nullptr, 0);
    }
    close(in_fd);
    close(out_fd);
    r.out = read_file(out_pattern);
    unlink(in_pattern);
    unlink(out_pattern);
    for (const std::string& name : list_dir(dir)) {
        if (!before.count(name)) r.files[name] = read_file(dir + "/" + name);
    }
    return r;
}

// Runs the built forcepsd in a fresh temporary folder that holds `fixtures`
// (name -> content).  The folder is removed afterwards unless keep_dir is set.
inline RunResult run_forcepsd(const std::vector<std::string>& args, const std::string& input,
                              const std::map<std::string, std::string>& fixtures = {},
                              bool keep_dir = false, int timeout_seconds = 300) {
    std::string dir = make_temp_dir();
    for (const auto& f : fixtures) write_file(dir + "/" + f.first, f.second);
    RunResult r = run_in(dir, FORCEPSD_BIN, args, input, timeout_seconds);
    if (!keep_dir) remove_tree(dir);
    return r;
}

// As run_forcepsd, with symbolic links placed in the folder too (name ->
// target, e.g. "best.psd" -> "/dev/full").  A link is there before the run,
// so it never counts among the files the run created.
inline RunResult run_forcepsd_with_links(const std::vector<std::string>& args,
                                         const std::string& input,
                                         const std::map<std::string, std::string>& fixtures,
                                         const std::map<std::string, std::string>& links,
                                         int timeout_seconds = 300, bool merge_stderr = false) {
    std::string dir = make_temp_dir();
    for (const auto& f : fixtures) write_file(dir + "/" + f.first, f.second);
    for (const auto& l : links) {
        if (symlink(l.second.c_str(), (dir + "/" + l.first).c_str()) != 0) {
            remove_tree(dir);
            return RunResult();
        }
    }
    RunResult r = run_in(dir, FORCEPSD_BIN, args, input, timeout_seconds, merge_stderr);
    remove_tree(dir);
    return r;
}

// As run_forcepsd, with a folder (holding one file) in the way of each name
// of `blocked`: a result file of that name cannot be made.
inline RunResult run_forcepsd_with_folders(const std::vector<std::string>& args,
                                           const std::string& input,
                                           const std::map<std::string, std::string>& fixtures,
                                           const std::vector<std::string>& blocked,
                                           int timeout_seconds = 300, bool merge_stderr = false) {
    std::string dir = make_temp_dir();
    for (const auto& f : fixtures) write_file(dir + "/" + f.first, f.second);
    for (const std::string& name : blocked) {
        mkdir((dir + "/" + name).c_str(), 0755);
        write_file(dir + "/" + name + "/inside", "");
    }
    RunResult r = run_in(dir, FORCEPSD_BIN, args, input, timeout_seconds, merge_stderr);
    remove_tree(dir);
    return r;
}

// Column `which` (from 0) of a result file's numbers, one value per line.
inline std::vector<double> column(const std::string& text, int which) {
    std::vector<double> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        double value = 0.0;
        for (int c = 0; c <= which && fields >> value; ++c) {
        }
        values.push_back(value);
    }
    return values;
}

}  // namespace e2e

#endif
