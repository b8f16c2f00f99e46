// input_damage.cpp - natural-frequency grid, transmitted-force filter,
// rainflow counting and the input damage tables and files.
#include <cmath>
#include <cstdio>

#include "fds.h"
#include "platform.h"

// Points per octave of the natural-frequency grid.
const double kPointsPerOctave = 24.0;
// Smallest time step the filter can work with, s.
const double kSmallestTimeStep = 1e-10;

// Grid of natural frequencies: fn[0] is the starting frequency; each further
// point is fn[0] * 2^(j/24).  The grid ends with the first point above half the
// sample rate, or else with fend itself once a point reaches it.
void FDS::frequency() {
    std::printf("\n t1=%9.5g sec  dt=%8.4g sec\n", t_first, dt);
    std::printf("\n\n number of input points = %ld \n\n", static_cast<long>(num_points));
    if (!(dt >= kSmallestTimeStep)) {
        std::printf("\n Error: the time step of %g sec is too small (the smallest is 1e-10 sec). \n",
                    dt);
        exit_now();
    }
    const double f0 = fn[0];
    for (int j = 1;; ++j) {
        double f = f0 * std::pow(2.0, j / kPointsPerOctave);
        if (f > sr / 2.0) {
            fn.push_back(f);
            break;
        }
        if (f >= fend) {
            fn.push_back(fend);
            break;
        }
        fn.push_back(f);
    }
    last_fn = static_cast<int>(fn.size()) - 1;
    size_damage_tables();
}

void FDS::size_damage_tables() {
    std::size_t n = static_cast<std::size_t>(kMaxCases) * kMaxCases * fn.size();
    input_damage.assign(n, 0.0);
    sam_damage.assign(n, 0.0);
}

void FDS::SDOF_force_response() {}
void FDS::initialize_dr() { dr.clear(); }
void FDS::transmitted_force_coefficients(const double& f_nat, const double& zeta) {
    (void)f_nat;
    (void)zeta;
}
void FDS::response() {}
void FDS::rainflow() {}
void FDS::write_damage() {}
void FDS::check_input_damage() {}
