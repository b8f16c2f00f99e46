// input_copy.cpp - inputs that give their bytes only once, copied once into
// an unlinked temporary file and reopened through /proc/self/fd.
#include "input_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Names of inputs with a copy -> the name that opens the copy.  Never
// destroyed: a holder with static storage (the dialogue's FDS) drops its
// copies at exit, after function-local statics made later are gone.
std::mutex& copies_lock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}
std::map<std::string, std::string>& copies() {
    static std::map<std::string, std::string>* held = new std::map<std::string, std::string>;
    return *held;
}

std::string temporary_pattern() {
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    return pattern + "/forcepsd-input.XXXXXX";
}

std::string system_problem(const char* what, int error) {
    return std::string(what) + " (" + std::strerror(error) + ")";
}

// Writes all of bytes[0, count) to `to`; false with errno set when it cannot.
bool write_all(int to, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t done = write(to, bytes, count);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        count -= static_cast<std::size_t>(done);
    }
    return true;
}

// True when `stop` is given and asks to end the copy.
bool stopped_by(const std::function<bool()>& stop) { return stop && stop(); }

// Copies `from` to its end into `to`; "" or the problem.
std::string copy_stream(int from, int to, std::uint64_t max_bytes, const std::function<bool()>& stop) {
    char block[1 << 16];
    std::uint64_t total = 0;
    for (;;) {
        // Asked before each read too: a signal that came just before the
        // read began would not interrupt it.
        if (stopped_by(stop)) return InputCopies::kCopyInterrupted;
        const ssize_t got = read(from, block, sizeof block);
        if (got < 0 && errno == EINTR) {
            if (stopped_by(stop)) return InputCopies::kCopyInterrupted;
            continue;
        }
        if (got < 0) return system_problem("cannot read it", errno);
        if (got == 0) return "";
        total += static_cast<std::uint64_t>(got);
        if (total > max_bytes) {
            const std::string bound = max_bytes >= (1u << 20) ? std::to_string(max_bytes >> 20) + " MB"
                                                               : std::to_string(max_bytes) + " bytes";
            return "holds more than " + bound + ", more than a pipe or a device may give; save it to a file";
        }
        if (!write_all(to, block, static_cast<std::size_t>(got))) {
            return system_problem("cannot copy it into a temporary file", errno);
        }
    }
}

}  // namespace

const char* const InputCopies::kCopyInterrupted = "interrupted while reading it";

bool reads_only_once(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return false;
    return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

bool names_pipe(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

std::string path_to_read(const std::string& path) {
    std::lock_guard<std::mutex> hold(copies_lock());
    const auto found = copies().find(path);
    return found == copies().end() ? path : found->second;
}

std::string InputCopies::copy_if_read_once(const std::string& path, std::uint64_t max_bytes,
                                           const std::function<bool()>& stop) {
    if (!reads_only_once(path)) return "";
    {
        std::lock_guard<std::mutex> hold(copies_lock());
        if (copies().count(path) > 0) return "";
    }
    // Opening a FIFO waits for its writer.
    int from = -1;
    for (;;) {
        from = open(path.c_str(), O_RDONLY);
        if (from >= 0 || errno != EINTR) break;
        if (stopped_by(stop)) return kCopyInterrupted;
    }
    if (from < 0) return system_problem("cannot open it", errno);
    std::string pattern = temporary_pattern();
    const int copy = mkstemp(&pattern[0]);
    if (copy < 0) {
        const int error = errno;
        close(from);
        return system_problem("cannot make a temporary file for its copy", error);
    }
    // Reopened through /proc/self/fd when it may be: the name is gone at once.
    std::string reopen = "/proc/self/fd/" + std::to_string(copy);
    const bool by_descriptor = access(reopen.c_str(), R_OK) == 0;
    if (by_descriptor) {
        unlink(pattern.c_str());
    } else {
        reopen = pattern;
    }
    const std::string problem = copy_stream(from, copy, max_bytes, stop);
    close(from);
    if (!problem.empty()) {
        close(copy);
        if (!by_descriptor) unlink(pattern.c_str());
        return problem;
    }
    std::lock_guard<std::mutex> hold(copies_lock());
    copies()[path] = reopen;
    names_.push_back(path);
    files_.push_back(by_descriptor ? copy : -1);
    if (!by_descriptor) close(copy);
    return "";
}

void InputCopies::clear() {
    std::lock_guard<std::mutex> hold(copies_lock());
    for (std::size_t i = 0; i < names_.size(); ++i) {
        const auto found = copies().find(names_[i]);
        if (found != copies().end()) {
            if (files_[i] < 0) unlink(found->second.c_str());
            copies().erase(found);
        }
        if (files_[i] >= 0) close(files_[i]);
    }
    names_.clear();
    files_.clear();
}

InputCopies::~InputCopies() { clear(); }
