// report_tool.cpp - --report through the plot tool, as a child process.
#include "report_tool.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The folder of this program, from /proc/self/exe; "" when unknown.
std::string program_folder() {
    char path[PATH_MAX];
    // readlink() adds no terminating zero, so one byte is held back for the one written below.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return "";
    path[length] = '\0';
    std::string text(path);
    const std::size_t slash = text.rfind('/');
    return slash == std::string::npos ? "" : text.substr(0, slash);
}

// An unknown program folder has to be ruled out, because "" + "/forcepsd-plot" would name a file
// in the root folder.
std::string plot_tool() {
    const std::string beside = program_folder() + "/forcepsd-plot";
    if (!program_folder().empty() && access(beside.c_str(), X_OK) == 0) return beside;
#ifdef FORCEPSD_TOOLS_DIR
    const std::string source = std::string(FORCEPSD_TOOLS_DIR) + "/forcepsd-plot";
    if (access(source.c_str(), X_OK) == 0) return source;
#endif
    return "";
}

}  // namespace

std::string shell_command_line(const std::vector<std::string>& args) {
    std::string line = "forcepsd";
    for (const std::string& arg : args) {
        // An empty argument must be quoted, as '' on the line, or it would vanish when a shell
        // reads the line back.
        bool plain = !arg.empty();
        for (char c : arg) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (!std::isalnum(u) && std::strchr("./,:+=_-", c) == nullptr) plain = false;
        }
        line += ' ';
        if (plain) {
            line += arg;
            continue;
        }
        line += '\'';
        // Nothing can be escaped inside single quotes, so each quote closes the string, adds \'
        // and opens it again: it's becomes 'it'\''s'.
        for (char c : arg) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += '\'';
    }
    return line;
}

// Forks, runs the tool in the child and waits for it, so the report is finished, or has failed,
// when this returns.
bool make_report(const std::string& folder, bool quiet, const std::string& command_line,
                 const std::string& job_file, std::string& problem) {
    const std::string tool = plot_tool();
    if (tool.empty()) {
        problem = "forcepsd-plot not found beside the program; install it with make install";
        return false;
    }
    const std::string where = folder.empty() ? "." : folder;
    // Text still in the buffer goes out first, ahead of anything the tool prints to the same
    // output.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        problem = std::string("cannot start forcepsd-plot: ") + std::strerror(errno);
        return false;
    }
    if (child == 0) {
        if (quiet) {
            const int null_fd = open("/dev/null", O_WRONLY);
            if (null_fd >= 0) dup2(null_fd, STDOUT_FILENO);
        }
        // execv() wants char* but does not change the strings. The pointers borrow from tool,
        // command_line, job_file and where, which all outlive the call.
        std::vector<char*> args = {const_cast<char*>(tool.c_str()), const_cast<char*>("--html"),
                                   const_cast<char*>("--command"), const_cast<char*>(command_line.c_str())};
        if (!job_file.empty()) {
            args.push_back(const_cast<char*>("--job"));
            args.push_back(const_cast<char*>(job_file.c_str()));
        }
        args.push_back(const_cast<char*>(where.c_str()));
        args.push_back(nullptr);
        execv(tool.c_str(), args.data());
        // Reached only when execv() fails. _exit() skips the exit handlers and stdio buffers
        // copied from the parent, and the nonzero status makes the parent report a failure.
        _exit(127);
    }
    int status = 0;
    // A signal caught while waiting interrupts waitpid() with EINTR; the child still has to be
    // collected, so the wait is taken up again.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            problem = std::string("forcepsd-plot: ") + std::strerror(errno);
            return false;
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    problem = "forcepsd-plot --html failed";
    return false;
}
