// fuzz_util.h - what every fuzz target shares: the input bytes as a stream,
// quiet standard output, and a check that stops the fuzzer on a broken
// invariant.
#ifndef FORCEPSD_FUZZ_UTIL_H
#define FORCEPSD_FUZZ_UTIL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// The fuzzer's bytes as a read-only stream (fmemopen), or an empty stream
// for no bytes, which fmemopen does not take.
inline FILE* open_bytes(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return std::fopen("/dev/null", "rb");
    return fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
}

// The program prints its echoes, prompts and messages on standard output;
// the fuzzer does not need them (its own reports go to standard error).
inline void silence_stdout() {
    FILE* sink = std::freopen("/dev/null", "w", stdout);
    (void)sink;
}

// A broken invariant is a finding: say which and abort, so that libFuzzer
// keeps the input that did it.
inline void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace fuzz

#endif
