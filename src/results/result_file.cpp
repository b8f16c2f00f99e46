// result_file.cpp - checked writing of one result file, through a temporary
// file renamed into place.
#include "result_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace {

// The permissions fopen(path, "w") asks for; the umask is taken off.
constexpr mode_t kNewFileMode = 0666;

// The process's file mode creation mask.  Linux shows it in
// /proc/self/status, which reads it without changing it.  Elsewhere it is
// set and put back at once (umask() has no read-only form); a file another
// thread creates in that instant would miss the mask.
mode_t process_umask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr) {
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        }
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// fopen(path, "w") refuses a folder and an existing file without write
// permission; a rename would replace either, so both are refused before any
// temporary file is made.  An absent path is for mkstemp to judge (its
// folder may be missing or closed).
bool may_replace(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return true;
    if (S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return access(path.c_str(), W_OK) == 0;
}

// mkstemp pattern of the temporary file for `path`: ".<name>.XXXXXX" in the
// same folder, so that the final rename stays within one file system and
// the temporary is hidden from a plain listing.
std::string temporary_pattern(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "." + path + ".XXXXXX";
    return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
}

}  // namespace

// A file never finished (an error unwound past its writer) may be cut
// short: it never takes the final name, and its temporary goes.
ResultFile::~ResultFile() {
    if (file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) std::remove(temporary_.c_str());
}

bool ResultFile::create(const std::string& path) {
    if (file_ != nullptr) {
        std::string dropped;
        finish(dropped);
    }
    name_ = path;
    temporary_.clear();
    error_ = 0;
    if (!may_replace(path)) return false;

    std::string pattern = temporary_pattern(path);
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) return false;
    temporary_ = pattern;
    // mkstemp makes the file 0600.  A file system without Unix permissions
    // may refuse the change; the result is written all the same.
    (void)fchmod(fd, kNewFileMode & ~process_umask());
    file_ = fdopen(fd, "w");
    if (file_ == nullptr) {
        close(fd);
        discard_temporary();
        return false;
    }
    return true;
}

// A failing call leaves its reason in errno; a failure without one (errno
// still 0) counts as an input/output error.
void ResultFile::note_failure() {
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
}

void ResultFile::discard_temporary() {
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
}

void ResultFile::print(const char* format, ...) {
    if (file_ == nullptr || error_ != 0) return;
    va_list args;
    va_start(args, format);
    errno = 0;
    int written = std::vfprintf(file_, format, args);
    va_end(args);
    if (written < 0) note_failure();
}

void ResultFile::write(const void* data, std::size_t size) {
    if (file_ == nullptr || error_ != 0 || size == 0) return;
    errno = 0;
    if (std::fwrite(data, 1, size, file_) != size) note_failure();
}

// Buffered writes to a full disk fail only when the buffer goes out, which
// may be at the flush: the flush and the close are checked like the writes.
// The rename comes last, so the result's name changes only to a complete file.
bool ResultFile::finish(std::string& failure) {
    failure.clear();
    if (file_ == nullptr) return false;
    errno = 0;
    if (std::fflush(file_) != 0) note_failure();
    if (std::ferror(file_)) note_failure();
    errno = 0;
    if (std::fclose(file_) != 0) note_failure();
    file_ = nullptr;
    errno = 0;
    if (error_ == 0 && std::rename(temporary_.c_str(), name_.c_str()) != 0) note_failure();
    if (error_ != 0) {
        discard_temporary();
        failure = "\n Error: could not write " + name_ + ": " + std::strerror(error_) + " \n";
        return false;
    }
    temporary_.clear();
    return true;
}

namespace {

// Copies file `from` onto the open descriptor `to`; false on any failure.
bool copy_file_to(const std::string& from, int to) {
    const int in = open(from.c_str(), O_RDONLY);
    if (in < 0) return false;
    char buffer[65536];
    bool copied = true;
    for (;;) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            copied = false;
            break;
        }
        for (ssize_t done = 0; done < got && copied;) {
            const ssize_t put = write(to, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            copied = put > 0;
            done += put > 0 ? put : 0;
        }
        if (!copied) break;
    }
    close(in);
    return copied;
}

}  // namespace

std::string keep_earlier_file(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return "";
    std::string kept = temporary_pattern(path);
    kept.replace(kept.size() - 7, 1, ".earlier.");  // ".<name>.earlier.XXXXXX"
    const int fd = mkstemp(&kept[0]);
    if (fd < 0) return "";
    // The name is reserved; a hard link takes its place where it can.
    if (unlink(kept.c_str()) == 0 && link(path.c_str(), kept.c_str()) == 0) {
        close(fd);
        return kept;
    }
    // No hard link here: a copy under the same hidden name, made afresh.
    close(fd);
    const int copy = open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL, info.st_mode & 07777);
    if (copy < 0) return "";
    const bool copied = copy_file_to(path, copy);
    if (close(copy) != 0 || !copied) {
        unlink(kept.c_str());
        return "";
    }
    return kept;
}

std::string result_path(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}
