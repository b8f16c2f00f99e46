// Golden runs: complete runs whose console output and result files were
// committed under tests/golden/.  Every run must reproduce them byte for
// byte; only the elapsed time, which depends on the machine, is left out.
// tests/golden/refresh.sh rewrites them when the output is meant to change.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e.h"
#include "golden.h"

namespace {

class GoldenRun : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenRun, ConsoleAndEveryFileAreByteIdentical) {
    golden::expect_identical(GetParam(), {});
}

INSTANTIATE_TEST_SUITE_P(Committed, GoldenRun,
                         ::testing::Values("example", "three_by_three", "slopes_phase2", "mission"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

// The mask itself: only the figure of the elapsed-time line is replaced, so a
// change anywhere else on the console still shows.
TEST(GoldenMask, ReplacesOnlyTheElapsedTimeFigure) {
    EXPECT_EQ(golden::mask_elapsed(" x\n Elapsed Time =        4 sec \n y"),
              " x\n Elapsed Time = <masked> sec \n y");
    EXPECT_EQ(golden::mask_elapsed(" Elapsed = 4 sec "), " Elapsed = 4 sec ");
}

}  // namespace
