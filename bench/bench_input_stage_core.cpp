// bench_input_stage_core.cpp - the input stage of one history as the core
// computes it (forcepsd::damage_spectrum: the run's transmitted-force filter
// and rainflow count over the grid), the figure the Python module's
// damage_spectrum is set against by bench/bench_python.py.
//
//     bench_input_stage_core [FORCE.f64 DT THREADS]
//
// With no argument: 2,000,000 samples of a random force at 10 kHz, one Q,
// b 4 and 6.4, on the grid 10-500 Hz.  With arguments: the samples of a raw
// file of doubles, sampled every DT s, on THREADS threads (0: every
// processor).  Prints CPU and wall seconds, best of three.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_util.h"
#include "forcepsd.h"

int main(int argc, char** argv) {
    std::vector<double> force;
    double dt = 1e-4;
    int threads = 1;
    if (argc == 4) {
        std::FILE* file = std::fopen(argv[1], "rb");
        if (file == nullptr) {
            std::perror(argv[1]);
            return 1;
        }
        double value = 0.0;
        while (std::fread(&value, sizeof value, 1, file) == 1) force.push_back(value);
        std::fclose(file);
        dt = std::atof(argv[2]);
        threads = std::atoi(argv[3]);
    } else {
        std::mt19937_64 generator(7);
        std::normal_distribution<double> gauss(0.0, 50.0);
        force.resize(2000000);
        for (double& sample : force) sample = gauss(generator);
    }
    const std::vector<double> fn = forcepsd::grid(10.0, 500.0, dt);
    const std::vector<double> b = {4.0, 6.4};
    double best_cpu = 1e30, best_wall = 1e30, checksum = 0.0;
    for (int repeat = 0; repeat < 3; ++repeat) {
        const double cpu = bench::cpu_seconds(), wall = bench::wall_seconds();
        const std::vector<double> damage = forcepsd::damage_spectrum(force.data(), force.size(), dt, fn, 10.0, b, threads);
        best_cpu = std::min(best_cpu, bench::cpu_seconds() - cpu);
        best_wall = std::min(best_wall, bench::wall_seconds() - wall);
        checksum += damage[damage.size() / 2];
    }
    std::printf("input stage in the core: %zu samples, %zu natural frequencies, Q 10, b 4 and 6.4, %d thread(s)\n",
                force.size(), fn.size(), threads);
    std::printf("  cpu %.3f s   wall %.3f s   (best of 3; checksum %.6g)\n", best_cpu, best_wall, checksum);
    return 0;
}
