// bench_util.h - timing and console helpers shared by the benchmarks.
#ifndef FORCEPSD_BENCH_UTIL_H
#define FORCEPSD_BENCH_UTIL_H

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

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

// CPU time of every thread of this process so far, s, by thread id (the
// first field of /proc/self/task/<id>/schedstat is ns on a processor).
inline std::map<int, double> thread_cpu_seconds() {
    std::map<int, double> seconds;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return seconds;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::string path = std::string("/proc/self/task/") + entry->d_name + "/schedstat";
        FILE* f = std::fopen(path.c_str(), "r");
        if (f == nullptr) continue;
        unsigned long long ns = 0;
        if (std::fscanf(f, "%llu", &ns) == 1) seconds[std::atoi(entry->d_name)] = ns * 1e-9;
        std::fclose(f);
    }
    closedir(tasks);
    return seconds;
}

}  // namespace bench

#endif
