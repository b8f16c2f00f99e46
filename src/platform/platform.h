// platform.h - the random generator the search draws from.
#ifndef FORCEPSD_PLATFORM_H
#define FORCEPSD_PLATFORM_H

#include <cstdint>

// Largest value of crt_rand(); a uniform value in [0, 1] is crt_rand() / 32767.0.
const int kRandMax = 32767;

// The classic 15-bit linear congruential generator of the Microsoft C runtime:
// state = state * 214013 + 2531011 (mod 2^32), result (state >> 16) & 0x7FFF.
// The state starts at 1 and the program never seeds it, so every run with the
// same answers draws the same sequence (41, 18467, 6334, 26500, 19169, ...).
// Defined here so that the draw loops of the candidate generators (tens of
// thousands of draws per candidate) compile to the bare arithmetic.
inline std::uint32_t crt_rand_state_word = 1;

// One draw that steps a state held by the caller: a loop of many draws keeps a
// local copy of the state in a register and hands it back when done.
inline int crt_rand_step(std::uint32_t& state) {
    state = state * 214013u + 2531011u;  // wraps modulo 2^32
    return static_cast<int>((state >> 16) & 0x7FFFu);
}

inline int crt_rand() { return crt_rand_step(crt_rand_state_word); }

// The generator's state: read it, or put it back (a loop that drew on a local
// copy; tests, 1 being the state at program start).
inline std::uint32_t crt_rand_state() { return crt_rand_state_word; }
inline void crt_rand_reset(std::uint32_t state = 1) { crt_rand_state_word = state; }

#endif
