// The pool's workers never take SIGINT or SIGTERM: a signal sent to the
// process reaches the thread that made the pool, whose blocked read it must
// cut short.  The thread that made the pool keeps its own mask.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "thread_pool.h"

TEST(ThreadPool, WorkersBlockTheInterruptSignalsAndTheCallerKeepsItsMask) {
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &before), 0);
    ASSERT_FALSE(sigismember(&before, SIGINT));
    ThreadPool pool(4);
    std::mutex lock;
    std::vector<int> worker_blocks;  // per task run on a worker: 1 when both are blocked
    // Tasks of a millisecond each, so that the workers take some of them.
    pool.parallel_for(64, [&](std::size_t, int slot) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (slot == 0) return;
        sigset_t mask;
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        std::lock_guard<std::mutex> hold(lock);
        worker_blocks.push_back(sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1);
    });
    ASSERT_FALSE(worker_blocks.empty());
    for (int blocks : worker_blocks) EXPECT_EQ(blocks, 1);
    sigset_t after;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
    EXPECT_FALSE(sigismember(&after, SIGINT));
    EXPECT_FALSE(sigismember(&after, SIGTERM));
}
