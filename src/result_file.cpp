// result_file.cpp - checked writing of one result file.
#include "result_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

ResultFile::~ResultFile() {
    if (file_ != nullptr) finish();
}

bool ResultFile::create(const std::string& name) {
    if (file_ != nullptr) finish();
    name_ = name;
    error_ = 0;
    file_ = std::fopen(name.c_str(), "w");
    return file_ != nullptr;
}

// A failing stdio call leaves its reason in errno; a failure without one
// (errno still 0) counts as an input/output error.
void ResultFile::note_failure() {
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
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

// Buffered writes to a full disk fail only when the buffer goes out, which
// may be at the flush: the flush and the close are checked like the writes.
bool ResultFile::finish(std::FILE* report) {
    if (file_ == nullptr) return false;
    errno = 0;
    if (std::fflush(file_) != 0) note_failure();
    if (std::ferror(file_)) note_failure();
    errno = 0;
    if (std::fclose(file_) != 0) note_failure();
    file_ = nullptr;
    if (error_ != 0) {
        std::fprintf(report, "\n Error: could not write %s: %s \n", name_.c_str(),
                     std::strerror(error_));
        return false;
    }
    return true;
}
