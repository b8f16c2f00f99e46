// interrupt.cpp - a stop flag set by SIGINT and SIGTERM.
#include "interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "made_folders.h"

namespace {

std::atomic<bool> stop_flag(false);
std::atomic<bool> stops_accepted(false);

// Only async-signal-safe calls here: write, rmdir and _exit.  A process
// ended here leaves no empty folder that its run made.
void on_signal(int) {
    if (stops_accepted.load() && !stop_flag.exchange(true)) return;
    const char* text = "\nforcepsd: interrupted\n";
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
    remove_empty_made_folders();
    _exit(kInterruptedStatus);
}

}  // namespace

// Without SA_RESTART: a read blocked on a stalled source (a FIFO that sends
// nothing) returns EINTR after the first signal, and the reader asks
// interrupt_requested() instead of waiting on.
void install_interrupt_handlers() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void accept_stop_requests() { stops_accepted.store(true); }

bool interrupt_requested() { return stop_flag.load(std::memory_order_relaxed); }

std::string interrupted_message(int trials_done, int trials, int refine_evaluations,
                                double record) {
    char text[300];
    if (refine_evaluations > 0) {
        std::snprintf(text, sizeof text,
                      "forcepsd: interrupted in the refinement after %d evaluations; the result"
                      " files hold the record holder so far (record %.6g)",
                      refine_evaluations, record);
    } else {
        std::snprintf(text, sizeof text,
                      "forcepsd: interrupted after %d of %d trials; the result files hold the"
                      " record holder so far (record %.6g)",
                      trials_done, trials, record);
    }
    return text;
}
