// small_text_file.h - the text files of settings (job files, mission files,
// PSD tables), read whole with a bound: such a file is a few kilobytes, and a
// name that leads to a device or an endless stream (/dev/zero) must end the
// run with a message instead of filling the memory.
#ifndef FORCEPSD_SMALL_TEXT_FILE_H
#define FORCEPSD_SMALL_TEXT_FILE_H

#include <cstddef>
#include <cstdio>
#include <string>

// The most bytes such a file may hold: 16 MB.
const std::size_t kMaxSmallTextBytes = std::size_t(16) << 20;

// The bound in words, for messages: "16 MB".
const char* const kMaxSmallTextText = "16 MB";

// Reads `file` from where it stands to its end into `text`.  False when it
// holds more than max_bytes: `text` then holds max_bytes + 1 bytes and the
// rest is left unread.  A read error ends the reading as the end would
// (ferror tells them apart).
bool read_at_most(std::FILE* file, std::size_t max_bytes, std::string& text);

// The whole of the file `path` into `text`; false with `error` set ("cannot
// open it (No such file or directory)", "holds more than 16 MB; ...") to
// follow the file's name in a message.
bool read_small_text_file(const std::string& path, std::string& text, std::string& error);

#endif
