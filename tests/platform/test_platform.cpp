/*
 * Checks the generator's fixed sequence and range, resetting it first because its state carries
 * over between calls.
 */
#include <gtest/gtest.h>

#include "platform.h"

TEST(Generator, ReproducesTheClassicRuntimeSequence) {
    crt_rand_reset();
    const int expected[] = {41, 18467, 6334, 26500, 19169};
    for (int v : expected) EXPECT_EQ(crt_rand(), v);
}

TEST(Generator, StaysInFifteenBitsAndCanBeReset) {
    crt_rand_reset();
    // Each starts at the opposite end, so only drawing both 0 and kRandMax passes.
    int lo = kRandMax, hi = 0;
    for (int i = 0; i < 100000; ++i) {
        int v = crt_rand();
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, kRandMax);
    crt_rand_reset();
    EXPECT_EQ(crt_rand(), 41);
}
