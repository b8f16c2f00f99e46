// bench_mat_reader.cpp - time to read a 40,000,000-sample double channel from
// a MATLAB v5 file with read_mat_file, beside `cat FILE > /dev/null` on the
// same file (target: at most 2x), and the peak memory of the reads against
// the channel's size (target: the channel plus a buffer).
#include <cstdio>

#ifndef FORCEPSD_WITH_MATIO

int main() {
    std::printf("bench_mat_reader: skipped: built without libmatio (apt-get install libmatio-dev)\n");
    return 0;
}

#else

#include <matio.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.h"
#include "forcepsd.h"
#include "mat_file.h"
#include "sample_memory.h"

namespace {

const std::size_t kSamples = 40000000;
const int kRepeats = 3;  // best of
const double kMegabyte = 1024.0 * 1024.0;

// A force channel as a logger exports it: one double column vector "Fx".
bool write_channel(const std::string& path) {
    std::vector<double> force(kSamples);
    for (std::size_t i = 0; i < kSamples; ++i) {
        force[i] = 40.0 * std::sin(0.37 * static_cast<double>(i)) + 5.0 * std::cos(0.011 * static_cast<double>(i));
    }
    mat_t* file = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
    if (!file) return false;
    std::size_t dims[2] = {kSamples, 1};
    matvar_t* variable = Mat_VarCreate("Fx", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, force.data(),
                                       MAT_F_DONT_COPY_DATA);
    const bool written = variable && Mat_VarWrite(file, variable, MAT_COMPRESSION_NONE) == 0;
    Mat_VarFree(variable);
    Mat_Close(file);
    return written;
}

// The file is written by a child process, so that this process's peak
// memory is that of the reads alone.
bool write_channel_in_child(const std::string& path) {
    const pid_t child = fork();
    if (child == 0) _exit(write_channel(path) ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double time_cat(const std::string& path) {
    const std::string command = "cat '" + path + "' > /dev/null";
    double best = 1e30;
    for (int r = 0; r < kRepeats; ++r) {
        const double start = bench::wall_seconds();
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cat failed\n");
        best = std::min(best, bench::wall_seconds() - start);
    }
    return best;
}

double time_read(const std::string& path, std::size_t& samples_read) {
    ChannelRequest request;
    request.channel = "Fx";
    request.sample_rate = 2000.0;
    double best = 1e30;
    for (int r = 0; r < kRepeats; ++r) {
        const double start = bench::wall_seconds();
        const MeasuredChannel channel = read_mat_file(path, request);
        best = std::min(best, bench::wall_seconds() - start);
        samples_read = channel.force.size();
    }
    return best;
}

// The least any reader pays to hand back the channel: the file's bytes read
// with one pread into fresh memory, asked for in 2 MB pages as the reader
// asks.  The kernel zeroes each new page before the copy lands in it; cat
// copies into one small buffer that stays in the cache, so it pays neither.
double time_read_into_fresh_memory(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDONLY);
    if (descriptor < 0) return 0.0;
    const off_t bytes = lseek(descriptor, 0, SEEK_END);
    const std::size_t count = static_cast<std::size_t>(bytes) / sizeof(double);
    double best = 1e30;
    for (int r = 0; r < kRepeats; ++r) {
        const double start = bench::wall_seconds();
        std::vector<double> room;
        reserve_samples(room, count);
        room.resize(count);
        if (pread(descriptor, room.data(), count * sizeof(double), 0) != static_cast<ssize_t>(count * sizeof(double))) {
            std::fprintf(stderr, "bench_mat_reader: short pread\n");
        }
        best = std::min(best, bench::wall_seconds() - start);
    }
    close(descriptor);
    return best;
}

double peak_resident_megabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;  // ru_maxrss is in kB on Linux
}

}  // namespace

int main() {
    const std::string path = "/tmp/forcepsd_bench_mat_reader.mat";
    if (!write_channel_in_child(path)) {
        std::fprintf(stderr, "bench_mat_reader: could not write %s\n", path.c_str());
        return 1;
    }
    const double cat = time_cat(path);
    const double peak_before = peak_resident_megabytes();
    std::size_t samples_read = 0;
    double reader = 0.0;
    try {
        reader = time_read(path, samples_read);
    } catch (const forcepsd::RunError& error) {
        std::fprintf(stderr, "bench_mat_reader: %s\n", error.what());
        std::remove(path.c_str());
        return 1;
    }
    const double peak_after = peak_resident_megabytes();
    const double floor = time_read_into_fresh_memory(path);
    std::remove(path.c_str());

    const double channel_megabytes = kSamples * sizeof(double) / kMegabyte;
    std::printf("MATLAB v5 channel: %zu doubles, %.0f MB (best of %d runs, wall time)\n", samples_read,
                channel_megabytes, kRepeats);
    std::printf("  read_mat_file   %8.3f s\n", reader);
    std::printf("  cat > /dev/null %8.3f s\n", cat);
    std::printf("  pread into new memory %8.3f s (the whole file, one call: the floor)\n", floor);
    std::printf("  read_mat_file / cat = %6.2f (target: at most 2)\n", reader / cat);
    std::printf("  read_mat_file / pread into new memory = %6.2f\n", reader / floor);
    std::printf("  peak resident   %8.0f MB (%.0f MB before the reads) = %.2f x the channel\n", peak_after,
                peak_before, peak_after / channel_megabytes);
    return 0;
}

#endif
