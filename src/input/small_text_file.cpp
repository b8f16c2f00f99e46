// small_text_file.cpp - text files of settings, read whole with a bound.
#include "small_text_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "input_copy.h"

// Loads small text files whole under a size bound: the path-based reader opens the file and hands
// the stream to the bounded reader, then turns its result and the stream's error flag into a
// message.
bool read_at_most(std::FILE* file, std::size_t max_bytes, std::string& text) {
    text.clear();
    char block[1 << 16];
    while (text.size() <= max_bytes) {
        // Asks for up to one byte past the bound: with a bound of 10, a 10-byte file ends on an
        // empty read, while an 11th byte ends the loop.
        const std::size_t wanted = std::min(sizeof block, max_bytes + 1 - text.size());
        const std::size_t got = std::fread(block, 1, wanted, file);
        if (got == 0) return true;
        text.append(block, got);
    }
    return false;
}

bool read_small_text_file(const std::string& path, std::string& text, std::string& error) {
    std::FILE* file = std::fopen(path_to_read(path).c_str(), "rb");
    if (file == nullptr) {
        error = std::string("cannot open it (") + std::strerror(errno) + ")";
        return false;
    }
    const bool whole = read_at_most(file, kMaxSmallTextBytes, text);
    // Saved before fclose, which may change errno.
    const int read_errno = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (!whole) {
        error = std::string("holds more than ") + kMaxSmallTextText +
                "; it must be a small text file (a device or an endless stream is no such file)";
        return false;
    }
    if (read_errno != 0) {
        error = std::string("cannot read it (") + std::strerror(read_errno) + ")";
        return false;
    }
    return true;
}
