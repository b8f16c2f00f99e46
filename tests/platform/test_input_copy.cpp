// A FIFO copied once: its bytes can be read through the copy as often as
// wanted, a copy past the bound is refused, and a regular file is read as it is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "input_copy.h"

namespace {

std::string contents_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A FIFO in a fresh folder, and a thread that writes `text` into it once.
struct FedFifo {
    explicit FedFifo(const std::string& text) {
        char pattern[] = "/tmp/forcepsd_copy_XXXXXX";
        folder = mkdtemp(pattern);
        path = folder + "/in.fifo";
        made = mkfifo(path.c_str(), 0600) == 0;
        writer = std::thread([this, text] {
            const int fd = open(path.c_str(), O_WRONLY);
            if (fd < 0) return;
            std::size_t done = 0;
            while (done < text.size()) {
                const ssize_t n = write(fd, text.data() + done, text.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            close(fd);
        });
    }
    ~FedFifo() {
        writer.join();
        unlink(path.c_str());
        rmdir(folder.c_str());
    }
    std::string folder, path;
    bool made = false;
    std::thread writer;
};

std::string some_bytes(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + i % 26));
    return text;
}

}  // namespace

TEST(InputCopy, AFifoIsCopiedOnceAndReadAsOftenAsWanted) {
    const std::string text = some_bytes(200000);  // more than a pipe's buffer
    FedFifo fifo(text);
    ASSERT_TRUE(fifo.made);
    EXPECT_TRUE(reads_only_once(fifo.path));
    EXPECT_TRUE(names_pipe(fifo.path));
    {
        InputCopies copies;
        EXPECT_EQ(copies.copy_if_read_once(fifo.path), "");
        const std::string copy = path_to_read(fifo.path);
        EXPECT_NE(copy, fifo.path);
        EXPECT_EQ(contents_of(copy), text);
        EXPECT_EQ(contents_of(copy), text);  // and again, from its start
        InputCopies second;
        EXPECT_EQ(second.copy_if_read_once(fifo.path), "");  // held already: the FIFO is not opened again
        EXPECT_EQ(path_to_read(fifo.path), copy);
        // The copy has no name in the folder of temporary files: it was unlinked at once.
        EXPECT_EQ(copy.compare(0, 14, "/proc/self/fd/"), 0) << copy;
    }
    EXPECT_EQ(path_to_read(fifo.path), fifo.path);  // dropped with its holder
}

TEST(InputCopy, ACopyPastTheBoundIsRefused) {
    FedFifo fifo(some_bytes(5000));
    ASSERT_TRUE(fifo.made);
    InputCopies copies;
    EXPECT_EQ(copies.copy_if_read_once(fifo.path, 4096),
              "holds more than 4096 bytes, more than a pipe or a device may give; save it to a file");
    EXPECT_EQ(path_to_read(fifo.path), fifo.path);
    // The writer may still be blocked on the rest: a reader lets it finish.
    const int fd = open(fifo.path.c_str(), O_RDONLY | O_NONBLOCK);
    char drain[4096];
    while (fd >= 0 && read(fd, drain, sizeof drain) > 0) {
    }
    if (fd >= 0) close(fd);
}

TEST(InputCopy, ARegularFileIsReadAsItIs) {
    char pattern[] = "/tmp/forcepsd_copy_XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    InputCopies copies;
    EXPECT_FALSE(reads_only_once(pattern));
    EXPECT_EQ(copies.copy_if_read_once(pattern), "");
    EXPECT_EQ(path_to_read(pattern), pattern);
    EXPECT_TRUE(reads_only_once("/dev/null"));  // a character device
    EXPECT_FALSE(names_pipe("/dev/null"));
    unlink(pattern);
}
