// The random-phase history of its lines against the cosine sum written out.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "random_phase.h"
#include "welch_psd.h"

namespace {

TEST(RandomPhase, IsTheCosineSumOfItsLines) {
    if (!random_phase_available()) GTEST_SKIP() << "built without kissfft";
    const double pi = std::acos(-1.0);
    // Even lengths made of the factors 2, 3 and 5: 30 = 2·3·5, 250 = 2·5³, 162 = 2·3⁴. At 4 the
    // sum has a single line, k = 1.
    for (std::size_t n : {4u, 30u, 64u, 250u, 162u}) {
        std::vector<double> amplitude(n / 2 + 1), phase(n / 2 + 1);
        for (std::size_t k = 0; k <= n / 2; ++k) {
            amplitude[k] = 1.0 + std::sin(0.7 * static_cast<double>(k));
            phase[k] = std::fmod(2.3 * static_cast<double>(k * k), 2.0 * pi);
        }
        // Filled with a huge value so that a sample left unwritten fails the comparison.
        std::vector<double> x(n, 1e300);
        ASSERT_TRUE(random_phase_history(amplitude.data(), phase.data(), n, x.data()));
        double mean_square = 0.0, expected_mean_square = 0.0;
        // Over n samples each line completes k whole periods and the cross products cancel, so the
        // mean square is the sum of a²/2 whatever the phases.
        for (std::size_t k = 1; k < n / 2; ++k) expected_mean_square += amplitude[k] * amplitude[k] / 2.0;
        for (std::size_t j = 0; j < n; ++j) {
            double sum = 0.0;
            for (std::size_t k = 1; k < n / 2; ++k) {
                // Reducing j·k in integers keeps the angle below one turn, and the cosine
                // accurate: for n = 250, 249·124 = 30876 becomes 126.
                const double angle = 2.0 * pi * static_cast<double>((j * k) % n) / static_cast<double>(n);
                sum += amplitude[k] * std::cos(angle + phase[k]);
            }
            EXPECT_NEAR(x[j], sum, 1e-12 * static_cast<double>(n)) << n << " sample " << j;
            mean_square += x[j] * x[j] / static_cast<double>(n);
        }
        EXPECT_NEAR(mean_square, expected_mean_square, 1e-12 * expected_mean_square) << n;
    }
    std::vector<double> a(4), x(3);
    EXPECT_FALSE(random_phase_history(a.data(), a.data(), 3, x.data()));
}

TEST(RandomPhase, LengthsAtLeastTheSamplesAskedFor) {
    // 1001 goes up to 1024 because no product of 2, 3 and 5 lies between; 77760 = 2⁶·3⁵·5.
    const struct { std::size_t samples, length; } cases[] = {{0, 4}, {5, 6}, {1000, 1000}, {1001, 1024}, {76800, 76800}, {76801, 77760}};
    for (const auto& c : cases) EXPECT_EQ(fft_length_at_least(c.samples), c.length) << c.samples;
}

}  // namespace
