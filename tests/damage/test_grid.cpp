// Tests of the natural-frequency grid: 24 points per octave (or the density
// asked for) from the starting frequency, ending at the ending frequency or at
// the first point above half the sample rate.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "fds.h"
#include "run_error.h"
#include "e2e.h"

namespace {

// Builds the grid with the console output sent to /dev/null.
void build_grid(FDS& fds, double f_start, double f_end, double sample_rate) {
    fds.fn.assign(1, f_start);
    fds.fend = f_end;
    fds.sr = sample_rate;
    fds.dt = 1.0 / sample_rate;
    fds.t_first = 0.0;
    fds.num_points = 1000;
    std::fflush(stdout);
    int saved = dup(1);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    fds.frequency();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null_fd);
}

// f0 * 2^(j/24), the j-th point of a grid that starts at f0.
double grid_point(double f0, int j) { return f0 * std::pow(2.0, j / 24.0); }

struct GridCase {
    const char* name;
    double f_start, f_end, sample_rate;
    std::size_t points;
    double last;  // the last point, compared exactly
};

TEST(Grid, EndsAtTheEndingFrequencyOrAboveHalfTheSampleRate) {
    const GridCase cases[] = {
        // j = 24 gives exactly 20, which meets the ending frequency: fend itself.
        {"ends at fend", 10.0, 20.0, 1000.0, 25, 20.0},
        // 200 Hz is half the sample rate exactly and stays; the next point ends it.
        {"ends above half sr", 100.0, 1000.0, 400.0, 26, grid_point(100.0, 25)},
        {"fend just above the start", 100.0, 101.0, 1000.0, 2, 101.0},
        {"fend below the start", 100.0, 50.0, 1000.0, 2, 50.0},
        {"half sr below the first step", 100.0, 1000.0, 200.0, 2, grid_point(100.0, 1)},
        // One step crosses both bounds: the half-sample-rate test comes first.
        {"both bounds in one step", 100.0, 101.0, 200.0, 2, grid_point(100.0, 1)},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.name);
        FDS fds;
        build_grid(fds, c.f_start, c.f_end, c.sample_rate);
        ASSERT_EQ(fds.fn.size(), c.points);
        EXPECT_EQ(fds.last_fn, static_cast<int>(c.points) - 1);
        EXPECT_EQ(fds.fn.back(), c.last);
        for (std::size_t j = 0; j + 1 < c.points; ++j) {
            EXPECT_EQ(fds.fn[j], grid_point(c.f_start, static_cast<int>(j))) << "point " << j;
        }
        EXPECT_EQ(fds.input_damage.size(), kMaxCases * kMaxCases * c.points);
        EXPECT_EQ(fds.sam_damage.size(), fds.input_damage.size());
    }
}

TEST(Grid, SpotValuesOfTheWorkedExamples) {
    FDS fds;
    build_grid(fds, 10.0, 20.0, 1000.0);
    EXPECT_NEAR(fds.fn[1], 10.2930, 1e-4);
    EXPECT_NEAR(fds.fn[12], 14.1421, 1e-4);  // half an octave: 10 * sqrt(2)
    EXPECT_EQ(fds.fn[24], 20.0);

    FDS wide;
    build_grid(wide, 100.0, 1000.0, 400.0);
    EXPECT_EQ(wide.fn[24], 200.0);
    EXPECT_GT(wide.fn[25], 205.0);
    EXPECT_LT(wide.fn[25], 206.0);
}

// Any density N: fn[k] = f0 2^(k/N) (here exp2 of the exponent, an independent
// evaluation) up to the point that ends the grid, which is fend itself or the
// first point above half the sample rate, as with 24.
TEST(Grid, DensityGivesTheClosedFormWithinTheBand) {
    struct DensityCase {
        int per_octave;
        double f_end, sample_rate;
        bool ends_at_fend;
    };
    const DensityCase cases[] = {
        {6, 500.0, 4000.0, true},   {24, 500.0, 4000.0, true},   {48, 500.0, 4000.0, true},
        {96, 500.0, 4000.0, true},  {6, 5000.0, 1000.0, false},  {96, 5000.0, 1000.0, false},
    };
    const double f0 = 10.0;
    for (const DensityCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.per_octave << " per octave to " << c.f_end << " Hz");
        FDS fds;
        fds.points_per_octave = c.per_octave;
        build_grid(fds, f0, c.f_end, c.sample_rate);
        const double top = c.ends_at_fend ? c.f_end : c.sample_rate / 2.0;
        // Points below the top, then the one that ends the grid.
        const std::size_t expected = 2 + static_cast<std::size_t>(std::floor(c.per_octave * std::log2(top / f0)));
        ASSERT_EQ(fds.fn.size(), expected);
        const std::size_t last = expected - 1;
        for (std::size_t k = 0; k < last; ++k) {
            const double closed_form = f0 * std::exp2(static_cast<double>(k) / c.per_octave);
            EXPECT_NEAR(fds.fn[k], closed_form, 1e-15 * closed_form) << "point " << k;
            EXPECT_LT(fds.fn[k], top) << "point " << k;
        }
        if (c.ends_at_fend) {
            EXPECT_EQ(fds.fn[last], c.f_end);
        } else {
            const double closed_form = f0 * std::exp2(static_cast<double>(last) / c.per_octave);
            EXPECT_NEAR(fds.fn[last], closed_form, 1e-15 * closed_form);
            EXPECT_GT(fds.fn[last], top);
        }
    }
}

TEST(Grid, TimeStepBelowTenToTheMinusTenEndsTheRun) {
    const double steps[] = {0.0, 5e-11, -1e-3, NAN};
    for (double step : steps) {
        FDS fds;
        fds.fn.assign(1, 10.0);
        fds.fend = 100.0;
        fds.dt = step;
        fds.sr = 1.0 / step;
        forcepsd::RunError error(forcepsd::ErrorKind::settings, "");
        const std::string out = e2e::capture_stdout(
            [&] { error = run_error_of([&] { fds.frequency(); }); });
        EXPECT_NE(out.find("number of input points"), std::string::npos) << "dt = " << step;
        EXPECT_EQ(error.kind(), forcepsd::ErrorKind::input);
        EXPECT_EQ(error.console_text().find("\n Error: the time step"), 0u) << "dt = " << step;
        EXPECT_FALSE(error.wait_for_key());
    }
}

}  // namespace
