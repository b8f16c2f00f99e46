// input_copy.h - inputs that give their bytes only once, copied once.
//
// A history is opened several times before it is read (the mission test,
// the format test by its first bytes, the reader), and a pipe, a FIFO or a
// character device hands out each byte once: read that way, each opening
// takes a piece of it and the reader gets the rest.  Such an input is read
// once, whole, into a temporary file, which is unlinked as soon as it is made
// (nothing is left behind, however the process ends); every later opening of
// the name opens the copy instead, through path_to_read().  Messages keep
// naming the input by the name it was given.
#ifndef FORCEPSD_INPUT_COPY_H
#define FORCEPSD_INPUT_COPY_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The most bytes a copied input may hold: 4 GiB, more than a history of the
// readers' 40,000,000 lines.
const std::uint64_t kMaxCopiedInputBytes = std::uint64_t(4) << 30;

// True when `path` names something that is neither a regular file nor a
// folder (a pipe, a FIFO, a socket, a device); false when stat fails.
bool reads_only_once(const std::string& path);

// True when `path` names a pipe or a FIFO.
bool names_pipe(const std::string& path);

// The name to open to read `path`: its copy while one is held, else `path`.
std::string path_to_read(const std::string& path);

// The copies a run holds; dropped with it.
class InputCopies {
public:
    InputCopies() = default;
    ~InputCopies();
    InputCopies(const InputCopies&) = delete;
    InputCopies& operator=(const InputCopies&) = delete;

    // Copies `path` when reads_only_once(path) and no copy of it is held yet
    // (here or by another InputCopies).  Returns "" when done or not needed,
    // else the problem, to follow the name in a message ("holds more than 4
    // GiB; ...", "cannot copy it into a temporary file (No space left on
    // device)").  The copy goes to $TMPDIR, else /tmp.  A stalled source
    // (a FIFO whose writer sends nothing) blocks in open or read until a
    // signal interrupts the call; `stop` is asked then, and when it says
    // true the copy ends at once: the return is kCopyInterrupted.
    std::string copy_if_read_once(const std::string& path, std::uint64_t max_bytes = kMaxCopiedInputBytes,
                                  const std::function<bool()>& stop = nullptr);

    // Returned by copy_if_read_once when `stop` ended the copy.
    static const char* const kCopyInterrupted;

    // Drops every copy this holds.
    void clear();

private:
    std::vector<std::string> names_;  // inputs this holds copies of
    std::vector<int> files_;          // the copies' descriptors, one per name
};

#endif
