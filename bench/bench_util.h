// bench_util.h - timing and console helpers shared by the benchmarks.
#ifndef FORCEPSD_BENCH_UTIL_H
#define FORCEPSD_BENCH_UTIL_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace bench {

// CPU time of this process, s: the machine is shared, so wall time would
// count the other jobs as well.
inline double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

// Wall-clock time, s.
inline double wall_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

// Points standard output at /dev/null (the program's progress and tables
// would otherwise be timed too); returns the saved descriptor.
inline int silence_stdout() {
    std::fflush(stdout);
    int saved = dup(1);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    close(null_fd);
    return saved;
}

inline void restore_stdout(int saved) {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
}

}  // namespace bench

#endif
