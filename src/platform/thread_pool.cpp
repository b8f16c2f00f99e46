// thread_pool.cpp - a fixed set of worker threads running index ranges.
#include "thread_pool.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <memory>

// The workers are started with SIGINT and SIGTERM blocked (a thread takes
// its creator's mask), so an interrupt always reaches the thread that made
// the pool, the one that reads the input: its blocked read is what the
// signal must cut short.
ThreadPool::ThreadPool(int threads) {
    sigset_t interrupts, saved;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &interrupts, &saved);
    try {
        for (int slot = 1; slot < threads; ++slot) {
            workers_.emplace_back(&ThreadPool::worker_loop, this, slot);
        }
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

// Takes indices one at a time until none is left.  The lock is held only to
// take an index and to count it done; the task itself runs unlocked.
void ThreadPool::run_tasks(int slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    const Task* task = task_;
    while (next_index_ < count_) {
        std::size_t index = next_index_++;
        lock.unlock();
        (*task)(index, slot);
        lock.lock();
        if (++finished_ == count_) work_done_.notify_all();
    }
}

void ThreadPool::worker_loop(int slot) {
    unsigned long seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_ready_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
            ++busy_workers_;
        }
        run_tasks(slot);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_workers_ == 0) work_done_.notify_all();
        }
    }
}

void ThreadPool::parallel_for(std::size_t count, const Task& task) {
    if (count == 0) return;
    if (workers_.empty() || count == 1) {
        for (std::size_t i = 0; i < count; ++i) task(i, 0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = &task;
        count_ = count;
        next_index_ = 0;
        finished_ = 0;
        ++generation_;
    }
    work_ready_.notify_all();
    run_tasks(0);
    // Wait until every index is done and every worker has left this
    // generation, so that the next call cannot be taken for this one.
    std::unique_lock<std::mutex> lock(mutex_);
    work_done_.wait(lock, [&] { return finished_ == count_ && busy_workers_ == 0; });
    task_ = nullptr;
    count_ = 0;
    next_index_ = 0;
}

int available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

namespace {
std::unique_ptr<ThreadPool> process_pool;
}

void configure_thread_pool(int threads) {
    if (threads <= 0) threads = available_processors();
    process_pool.reset();
    process_pool = std::make_unique<ThreadPool>(threads);
}

ThreadPool& thread_pool() {
    if (!process_pool) configure_thread_pool(0);
    return *process_pool;
}
