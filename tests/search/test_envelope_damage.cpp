// Dirlik damage of a candidate, the envelope factor, the ratio and the record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <string>

#include "run_error.h"
#include "test_envelope_fixture.h"
#include "trial_evaluation.h"

using envelope_test::grid;
using envelope_test::make_fds;
using envelope_test::set_candidate;

namespace {

// Dirlik's rainflow-range density in the normalised range Z = S / (2 rms),
// from the textbook formulas, for the oracle below.
struct DirlikDensity {
    double D1, D2, D3, R, Qd;
    DirlikDensity(double m0, double m1, double m2, double m4) {
        double xm = m1 / m0 * std::sqrt(m2 / m4);
        double g = m2 / std::sqrt(m0 * m4);
        D1 = 2 * (xm - g * g) / (1 + g * g);
        R = (g - xm - D1 * D1) / (1 - g - D1 + D1 * D1);
        D2 = (1 - g - D1 + D1 * D1) / (1 - R);
        D3 = 1 - D1 - D2;
        Qd = 1.25 * (g - D3 - D2 * R) / D1;
    }
    double operator()(double Z) const {
        return D1 / Qd * std::exp(-Z / Qd) + D2 * Z / (R * R) * std::exp(-Z * Z / (2 * R * R)) +
               D3 * Z * std::exp(-Z * Z / 2);
    }
};

// Simpson's rule of g over [0, 4] (ranges up to 8 rms).
template <class G>
double integrate_z(G g) {
    const int n = 4000;
    const double h = 4.0 / n;
    double s = g(0.0) + g(4.0);
    for (int i = 1; i < n; ++i) s += (i % 2 ? 4 : 2) * g(i * h);
    return s * h / 3;
}

double flat_psd_damage(FDS& f, int i, int l, int k) { return f.sam_damage[f.cell(i, l, k)]; }

}  // namespace

TEST(EnvelopeDirlik, InverseInterpolationOfAHandFixture) {
    auto f = make_fds({10, 20}, {10.0}, {1.0}, 1.0);
    // Bin 2 holds no cycles (a plateau of the cumulative count).
    f->range_bin = {0, 1, 2, 3};
    f->cum_n = {0.5, 2.0, 2.0, 5.0};
    f->cycle_index = {0, 1, 2, 3, 4};
    f->interp();
    const double expected[] = {0, 1.0 / 3.0, 1.0, 2.0 + 1.0 / 3.0, 2.0 + 2.0 / 3.0, 0};
    ASSERT_EQ(f->cycle_range.size(), 6u);
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(f->cycle_range[j], expected[j], 1e-15) << j;

    // Cycle numbers below the first bin's count find no bin and keep range 0.
    f->cum_n = {1.5, 3.0};
    f->range_bin = {0, 1};
    f->cycle_index = {0, 1, 2};
    f->interp();
    EXPECT_EQ(f->cycle_range, (std::vector<double>{0, 0, 1.0 / 3.0, 0}));
}

TEST(EnvelopeDirlik, PopulationFollowsTheDensity) {
    // A flat candidate; at each of three natural frequencies the population's
    // size and damage are compared with the Dirlik density integrated up to
    // 8 rms.  The population's bins pair each cumulative count with the lower
    // edge of its bin, which lowers every range by up to one bin (2% of rms):
    // about 1% for b = 3.
    std::vector<double> fn = grid(10.0, 300.0);
    auto f = make_fds(fn, {10.0}, {3.0}, 300.0);
    set_candidate(*f, {fn.front(), fn.back()}, {0.02, 0.02});
    f->interp_sam();
    f->fds_sample();
    for (int j : {10, 60, 110}) {
        // fds_sample leaves the moments of the last natural frequency only.
        f->resp_psd.clear();
        for (double x : fn) {
            double rho = x / fn[j], z = f->damp[0];
            f->resp_psd.push_back(0.02 * (1 + 4 * z * z * rho * rho) /
                                  ((1 - rho * rho) * (1 - rho * rho) + 4 * z * z * rho * rho));
        }
        f->cm0();
        f->cm1();
        f->cm2();
        f->cm4();
        f->rms = std::sqrt(f->m0);
        f->rate = std::sqrt(f->m4 / f->m2);
        EXPECT_NEAR(f->rms_fn[j], f->rms, 1e-12 * f->rms);
        f->Dirlik_core();

        DirlikDensity p(f->m0, f->m1, f->m2, f->m4);
        double peaks = f->rate * f->duration;
        double count = peaks * integrate_z(p);
        double damage = peaks * integrate_z([&](double Z) { return std::pow(Z * f->rms, 3.0) * p(Z); });
        EXPECT_NEAR(static_cast<double>(f->cycle_index.size()) / count, 1.0, 0.01) << j;
        EXPECT_NEAR(flat_psd_damage(*f, 0, 0, j) / damage, 1.0, 0.02) << j;
        EXPECT_GT(count, 5e3);
    }
}

TEST(EnvelopeDirlik, ScaledCandidateScalesDamageByLambdaToTheHalfB) {
    std::vector<double> fn = grid(10.0, 300.0);
    auto a = make_fds(fn, {10.0, 30.0}, {2.0, 6.5}, 50.0);
    auto b = make_fds(fn, {10.0, 30.0}, {2.0, 6.5}, 50.0);
    set_candidate(*a, {10.0, 40.0, 300.0}, {1e-3, 4e-2, 2e-3});
    set_candidate(*b, {10.0, 40.0, 300.0}, {9e-3, 36e-2, 18e-3});
    for (FDS* f : {a.get(), b.get()}) {
        f->interp_sam();
        f->fds_sample();
    }
    for (int i = 0; i < 2; ++i) {
        for (int l = 0; l < 2; ++l) {
            for (std::size_t k = 0; k < fn.size(); ++k) {
                double da = a->sam_damage[a->cell(i, l, k)];
                double db = b->sam_damage[b->cell(i, l, k)];
                ASSERT_GT(da, 0.0);
                EXPECT_NEAR(db / da, std::pow(9.0, a->bexp[l] / 2), 1e-9 * db / da);
            }
        }
    }
    for (std::size_t k = 0; k < fn.size(); ++k) EXPECT_NEAR(b->rms_fn[k] / a->rms_fn[k], 3.0, 1e-12);
}

TEST(EnvelopeDirlik, CandidatesWithoutCyclesDoNoDamageAndCannotBeScaled) {
    std::vector<double> fn = grid(20.0, 200.0);
    struct Case {
        const char* what;
        double duration, level;
    };
    // 1 ms at 20-200 Hz holds fewer than two peaks; a zero PSD has rms 0.
    const Case cases[] = {{"very short duration", 1e-3, 1e-2}, {"zero PSD", 10.0, 0.0}};
    for (const Case& c : cases) {
        auto f = make_fds(fn, {10.0}, {4.0}, c.duration);
        set_candidate(*f, {fn.front(), fn.back()}, {c.level, c.level});
        f->interp_sam();
        f->fds_sample();
        for (std::size_t k = 0; k < fn.size(); ++k) {
            EXPECT_EQ(f->sam_damage[f->cell(0, 0, k)], 0.0) << c.what;
            f->input_damage[f->cell(0, 0, k)] = 1.0;
        }
        f->compare();
        testing::internal::CaptureStdout();
        f->scalepsd();
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(f->ratio < kNoRecord) << c.what;
    }
}

TEST(EnvelopeDirlik, PopulationTooLargeToHoldEndsTheLiteralRun) {
    std::vector<double> fn = grid(100.0, 200.0);
    auto f = make_fds(fn, {10.0}, {4.0}, 1e9);
    set_candidate(*f, {fn.front(), fn.back()}, {1.0, 1.0});
    f->interp_sam();
    // The fast evaluation counts 1e11 cycles per natural frequency without
    // holding them.
    f->fds_sample();
    EXPECT_GT(f->cycle_total, 100000000000LL);
    EXPECT_TRUE(std::isfinite(f->sam_damage[f->cell(0, 0, 0)]));
    EXPECT_GT(f->sam_damage[f->cell(0, 0, 0)], 0.0);

    f->literal_evaluation = true;
    const forcepsd::RunError error = run_error_of([&] { f->fds_sample(); });
    EXPECT_EQ(error.console_text().find("\n Error: a PSD duration of 1e+09 sec"), 0u)
        << error.console_text();
    EXPECT_FALSE(error.wait_for_key());
}

TEST(EnvelopeScaling, FactorRatioAndScaledValues) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::vector<double> bexp;
        std::vector<double> input, sam;  // [exponent][grid point], 2 points
        double scale, ratio;
    };
    const Case cases[] = {
        {"governing point", {4}, {16, 1}, {1, 1}, 4, 16},
        {"equal damage", {4}, {3, 5}, {3, 5}, 1, 1},
        {"two exponents", {2, 4}, {4, 1, 1, 1}, {1, 1, 1, 1}, 4, 16},
        {"input without damage left out", {4}, {16, 0}, {1, 1}, 4, 1},
        {"candidate without damage", {4}, {1, 1}, {0, 1}, inf, inf},
        {"candidate damage overflowed", {4}, {1, 1}, {inf, inf}, 0, inf},
    };
    for (const Case& c : cases) {
        auto f = make_fds({10, 20}, {10.0}, c.bexp, 1.0);
        set_candidate(*f, {10, 15, 20}, {1, 2, 3});
        for (std::size_t l = 0; l < c.bexp.size(); ++l) {
            for (int k = 0; k < 2; ++k) {
                f->input_damage[f->cell(0, static_cast<int>(l), k)] = c.input[2 * l + k];
                f->sam_damage[f->cell(0, static_cast<int>(l), k)] = c.sam[2 * l + k];
            }
        }
        f->compare();
        testing::internal::CaptureStdout();
        f->scalepsd();
        std::string table = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(table.empty()) << c.what;
        EXPECT_DOUBLE_EQ(f->scale, c.scale) << c.what;
        EXPECT_DOUBLE_EQ(f->amp[2], 3 * c.scale) << c.what;
        EXPECT_DOUBLE_EQ(f->ratio, c.ratio) << c.what;
    }
}

TEST(EnvelopeScaling, CandidateOfTheInputsShapeEnvelopesItExactly) {
    // Input damage made by a known PSD; a candidate of the same shape at
    // another level is scaled back to that PSD with ratio 1.
    std::vector<double> fn = grid(10.0, 500.0);
    const std::vector<double> freq = {10.0, 60.0, 500.0};
    auto f = make_fds(fn, {5.0, 25.0}, {3.0, 8.0}, 30.0);
    set_candidate(*f, freq, {0.5, 2.0, 0.1});
    f->interp_sam();
    f->fds_sample();
    f->input_damage = f->sam_damage;

    set_candidate(*f, freq, {0.5e-3, 2.0e-3, 0.1e-3});
    f->interp_sam();
    f->fds_sample();
    f->compare();
    testing::internal::CaptureStdout();
    f->scalepsd();
    testing::internal::GetCapturedStdout();
    f->force_rms_sam();
    EXPECT_NEAR(f->ratio, 1.0, 1e-9);
    EXPECT_NEAR(f->amp[0], 0.5, 1e-9);
    EXPECT_NEAR(f->amp[1], 2.0, 1e-9);
    EXPECT_NEAR(f->amp[2], 0.1, 1e-10);

    f->low_core();
    EXPECT_EQ(f->force_rms_record, f->force_rms);
    EXPECT_EQ(f->force_rms_best, f->force_rms);
    EXPECT_EQ(f->best_amp[1], f->amp[1]);
    EXPECT_EQ(f->best_freq[2], 500.0);
}

// A line spectrum (every moment that of one frequency, irregularity factor 1
// to the last bit or just above it) leaves Dirlik's coefficients 0/0; the
// bins take the Rayleigh density, the narrow-band limit, for both ways of
// forming the exponentials, and never a NaN.
TEST(EnvelopeDirlik, LineSpectrumTakesTheRayleighDensity) {
    const double f = 400.0;  // Hz
    const struct {
        double m0, gamma_bump;
    } lines[] = {{1.0201010338471772e-06, 1.0}, {1.0, 1.0 + 2.2e-16}, {4.0e-3, 1.0 - 1e-12}};
    for (const auto& line : lines) {
        SpectralMoments m;
        m.m0 = line.m0;
        m.m1 = line.m0 * f;
        m.m2 = line.m0 * f * f * line.gamma_bump;
        m.m4 = line.m0 * f * f * f * f;
        const double rms = std::sqrt(m.m0);
        const double rate = std::sqrt(m.m4 / m.m2);
        const double duration = 10.0;
        for (bool exact : {true, false}) {
            SCOPED_TRACE(testing::Message() << "m0 " << line.m0 << ", gamma x " << line.gamma_bump
                                            << (exact ? ", exact exponentials" : ", tabulated"));
            std::vector<double> rayleigh_exp;
            for (int i = 0; i < 400 && !exact; ++i) rayleigh_exp.push_back(std::exp(-0.5 * (i / 100.0) * (i / 100.0)));
            DirlikBins bins;
            dirlik_bins(m, rms, rate, duration, 1LL << 40, exact, rayleigh_exp, bins);
            ASSERT_FALSE(bins.dirlik_n.empty());
            for (std::size_t i = 0; i < bins.dirlik_n.size(); ++i) {
                const double z = bins.range_bin[i] / (2.0 * rms);
                const double rayleigh = rate * duration * z * std::exp(-0.5 * z * z) / (2.0 * rms);
                ASSERT_NEAR(bins.dirlik_n[i], rayleigh, 1e-9 * rate * duration / rms) << "bin " << i;
            }
            EXPECT_NEAR(bins.cum_n.back(), rate * duration, 0.01 * rate * duration);
        }
    }
}
