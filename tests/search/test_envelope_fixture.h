// test_envelope_fixture.h - analysis objects set up by hand for the envelope
// search tests, and a copy of the 15-bit generator to predict draws.
#ifndef FORCEPSD_TESTS_ENVELOPE_FIXTURE_H
#define FORCEPSD_TESTS_ENVELOPE_FIXTURE_H

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "fds.h"

namespace envelope_test {

// The generator's recurrence, kept apart from the program's copy:
// state = state * 214013 + 2531011 mod 2^32, value (state >> 16) & 0x7FFF.
struct Lcg {
    std::uint32_t state;
    explicit Lcg(std::uint32_t s) : state(s) {}
    int next() {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFFu);
    }
};

// Grid of 24 points per octave from f0, ending with fend itself once a point
// reaches it (no sample-rate bound).
inline std::vector<double> grid(double f0, double fend) {
    std::vector<double> g{f0};
    for (int j = 1;; ++j) {
        double f = f0 * std::pow(2.0, j / 24.0);
        if (f >= fend) {
            g.push_back(fend);
            break;
        }
        g.push_back(f);
    }
    return g;
}

// An analysis object with a grid, damping cases, exponents and a PSD
// duration, its damage tables sized, and search settings that limit nothing.
inline std::unique_ptr<FDS> make_fds(const std::vector<double>& fn, const std::vector<double>& Q,
                                     const std::vector<double>& bexp, double duration) {
    std::unique_ptr<FDS> f(new FDS());
    f->initialize();
    f->fn = fn;
    f->fend = fn.back();
    f->last_fn = static_cast<int>(fn.size()) - 1;
    f->Q = Q;
    f->damp.clear();
    for (double q : Q) f->damp.push_back(1.0 / (2.0 * q));
    f->bexp = bexp;
    f->duration = duration;
    f->nbreak = 3;
    f->slope_limit = 1e9;
    f->init_slope_flag = 0;
    f->final_slope_flag = 0;
    f->itrial = 0;
    f->iunit = 2;
    f->size_damage_tables();
    return f;
}

// Sets the candidate breakpoints.
inline void set_candidate(FDS& f, const std::vector<double>& freq, const std::vector<double>& amp) {
    f.nbreak = static_cast<int>(freq.size());
    f.sam_freq = freq;
    for (std::size_t i = 0; i < amp.size(); ++i) f.amp[i] = amp[i];
}

}  // namespace envelope_test

#endif
