// key_press.cpp - the key press.
#include "key_press.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

namespace {

// One key from the terminal in raw mode.  Typeahead (the Enter that ended the
// last answer) is discarded first so that only a new key counts.
void wait_for_terminal_key(int fd) {
    termios saved;
    if (tcgetattr(fd, &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSAFLUSH, &raw);  // TCSAFLUSH drops pending input
    // A signal that did not end the process (the first one, which only asks
    // a run to stop) leaves the wait as it was.
    char c;
    while (read(fd, &c, 1) < 0 && errno == EINTR) {
    }
    tcsetattr(fd, TCSANOW, &saved);
}

}  // namespace

void wait_for_key() {
    std::fflush(stdout);
    if (isatty(STDIN_FILENO)) {
        wait_for_terminal_key(STDIN_FILENO);
        return;
    }
    // One byte, or end of input at once.
    while (std::getchar() == EOF && std::ferror(stdin) && errno == EINTR) std::clearerr(stdin);
}

void wait_for_key_and_exit() {
    wait_for_key();
    std::fflush(stdout);
    std::exit(1);
}

void exit_now() {
    std::fflush(stdout);
    std::exit(1);
}
