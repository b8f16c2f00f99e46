// thread_pool.h - the worker threads shared by the input stage and the search.
//
// One pool per process, sized once by the run options (--threads N, or the
// processors this process may use).  Work is handed out as an index range:
// parallel_for(count, task) calls task(index, slot) once for every index in
// [0, count), on the calling thread and the workers, and returns when all are
// done.  `slot` is in [0, size()) and is unique among the tasks running at the
// same moment, so a task may use per-slot scratch storage.  Results must be
// written by index and combined by index afterwards, so that the thread
// count never changes a result.
#ifndef FORCEPSD_THREAD_POOL_H
#define FORCEPSD_THREAD_POOL_H

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ThreadPool {
public:
    using Task = std::function<void(std::size_t index, int slot)>;

    // `threads` threads in all, the caller of parallel_for included; 1 (or
    // less) means no worker threads: every task runs on the caller.
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return static_cast<int>(workers_.size()) + 1; }

    // task(i, slot) for every i in [0, count); indices are taken in ascending
    // order by whichever thread is free.  Not reentrant: a task must not call
    // parallel_for on the same pool.
    void parallel_for(std::size_t count, const Task& task);

private:
    void worker_loop(int slot);
    void run_tasks(int slot);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable work_done_;
    const Task* task_ = nullptr;      // the current parallel_for's task
    std::size_t count_ = 0;           // its number of indices
    std::size_t next_index_ = 0;      // next index to hand out
    std::size_t finished_ = 0;        // indices completed
    unsigned long generation_ = 0;    // bumped by every parallel_for
    int busy_workers_ = 0;            // workers inside the current generation
    bool stopping_ = false;
};

// Processors this process may run on (its affinity mask), at least 1.
int available_processors();

// The process's pool.  configure_thread_pool(n) (re)creates it with n
// threads, n <= 0 meaning available_processors(); thread_pool() creates it
// with the default size on first use.
void configure_thread_pool(int threads);
ThreadPool& thread_pool();

#endif
