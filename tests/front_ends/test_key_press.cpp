// The closing key press on a terminal: the Enter that ended the last answer
// must not count, and one new key ends the run.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "e2e.h"

namespace {

std::string short_history() {
    std::string text;
    char line[64];
    for (int i = 0; i < 1000; ++i) {
        std::snprintf(line, sizeof line, "%.4f %.4f\n", i / 1000.0,
                      10.0 * std::sin(0.37 * i) + 4.0 * std::sin(1.9 * i));
        text += line;
    }
    return text;
}

// Reads what the program writes to the terminal until `text` has appeared or
// the time is up.
bool read_until(int fd, std::string& seen, const std::string& text, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (seen.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[4096];
            ssize_t got = read(fd, buf, sizeof buf);
            if (got <= 0) return false;
            seen.append(buf, static_cast<std::size_t>(got));
        }
    }
    return true;
}

}  // namespace

TEST(KeyPress, OnATerminalWaitsForANewKeyAndIgnoresTheLastEnter) {
    std::string dir = e2e::make_temp_dir();
    e2e::write_file(dir + "/hist.txt", short_history());

    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        e2e::remove_tree(dir);
        GTEST_SKIP() << "no pseudo-terminal available";
    }
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        execl(FORCEPSD_BIN, FORCEPSD_BIN, "hist.txt", static_cast<char*>(nullptr));
        _exit(127);
    }
    // metric, 10-200 Hz, Q 10, b 4, 2 trials of 3 breakpoints, PSD 1 s; every
    // answer ends with Enter.
    const std::string answers = "2\n10\n200\n1\n10\n1\n4\n2\n3\n2\n2\n2\n1\n";
    ASSERT_EQ(write(master, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));

    std::string seen;
    bool asked = read_until(master, seen, "Press any key to exit.", 60);
    EXPECT_TRUE(asked) << seen;

    // The Enter after the last answer is still unread: the program must go on
    // waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended without a new key";

    ASSERT_EQ(write(master, "k", 1), 1);
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "the key press did not end the run";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    close(master);
    e2e::remove_tree(dir);
}
