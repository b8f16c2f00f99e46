// bench_reader.cpp - time to read a 4,000,000-line force history with
// header_read, beside `wc -l` on the same file and a plain fgets + sscanf loop.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fds.h"
#include "bench_util.h"

namespace {

const long kLines = 4000000;
const int kRepeats = 3;  // best of

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A history like a data logger writes: a title line, then "t, f" at 2000
// samples/s with a few decimals of force.
void write_history(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fprintf(f, "Time (sec), Force (N)\n");
    for (long i = 0; i < kLines; ++i) {
        double t = i * 0.0005;
        double force = 40.0 * std::sin(0.37 * i) + 5.0 * std::cos(0.011 * i);
        std::fprintf(f, "%.6f, %.5f\n", t, force);
    }
    std::fclose(f);
}

double time_wc(const std::string& path) {
    std::string cmd = "wc -l < '" + path + "' > /dev/null";
    double best = 1e30;
    for (int r = 0; r < kRepeats; ++r) {
        auto start = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "wc failed\n");
        best = std::min(best, seconds_since(start));
    }
    return best;
}

// The reader with its console output sent to /dev/null.
double time_header_read(const std::string& path, long& lines_read) {
    double best = 1e30;
    for (int r = 0; r < kRepeats; ++r) {
        FDS fds;
        fds.initialize();
        fds.input_file = std::fopen(path.c_str(), "rb");
        int saved = bench::silence_stdout();
        auto start = std::chrono::steady_clock::now();
        fds.header_read(fds.nlines, fds.dt, fds.sr);
        double elapsed = seconds_since(start);
        bench::restore_stdout(saved);
        std::fclose(fds.input_file);
        lines_read = fds.nlines;
        best = std::min(best, elapsed);
    }
    return best;
}

// Baseline: every line through fgets and sscanf, nothing else.
double time_sscanf_loop(const std::string& path) {
    double best = 1e30;
    char line[kLineLength];
    for (int r = 0; r < kRepeats; ++r) {
        FILE* f = std::fopen(path.c_str(), "rb");
        double t = 0, sum = 0;
        float force = 0;
        auto start = std::chrono::steady_clock::now();
        while (std::fgets(line, kLineLength, f)) {
            std::sscanf(line, "%lf, %f", &t, &force);
            sum += force;
        }
        double elapsed = seconds_since(start);
        std::fclose(f);
        if (sum == 12345.678) std::printf(" ");  // keeps the loop from being dropped
        best = std::min(best, elapsed);
    }
    return best;
}

}  // namespace

int main() {
    const std::string path = "/tmp/forcepsd_bench_reader_history.txt";
    write_history(path);
    double wc = time_wc(path);
    long lines_read = 0;
    double reader = time_header_read(path, lines_read);
    double plain = time_sscanf_loop(path);
    std::remove(path.c_str());

    std::printf("history: %ld data lines (best of %d runs)\n", lines_read, kRepeats);
    std::printf("  header_read     %8.3f s\n", reader);
    std::printf("  fgets + sscanf  %8.3f s\n", plain);
    std::printf("  wc -l           %8.3f s\n", wc);
    std::printf("  header_read / wc -l           = %6.1f\n", reader / wc);
    std::printf("  header_read / (fgets+sscanf)  = %6.2f\n", reader / plain);
    return 0;
}
