// platform.h - the few platform calls forcepsd writes itself.
#ifndef FORCEPSD_PLATFORM_H
#define FORCEPSD_PLATFORM_H

#include <cstdint>

// Largest value of crt_rand(); a uniform value in [0, 1] is crt_rand() / 32767.0.
const int kRandMax = 32767;

// The classic 15-bit linear congruential generator of the Microsoft C runtime:
// state = state * 214013 + 2531011 (mod 2^32), result (state >> 16) & 0x7FFF.
// The state starts at 1 and the program never seeds it, so every run with the
// same answers draws the same sequence (41, 18467, 6334, 26500, 19169, ...).
int crt_rand();

// For tests only: put the generator back to a known state (1 = program start).
void crt_rand_reset(std::uint32_t state = 1);
std::uint32_t crt_rand_state();

// Waits for one key press.  On a terminal: one new key, raw mode, no echo,
// whatever is left in the stdio buffer ignored, terminal restored afterwards.
// Otherwise: reads one byte of standard input, returning at once at its end.
void wait_for_key();

// Flushes standard output, waits for a key press and ends with exit status 1.
[[noreturn]] void wait_for_key_and_exit();

// Flushes standard output and ends with exit status 1 at once.
[[noreturn]] void exit_now();

#endif
