// instruction_set.cpp - the processor's widest vector instruction set, or
// the narrower one FORCEPSD_FILTER_PATH asks for ("portable" or "avx2").
#include "instruction_set.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define FORCEPSD_X86 1
#endif

// ---- The choice of path ------------------------------------------------------

InstructionSet widest_instruction_set() {
#ifdef FORCEPSD_X86
    // Fills the data __builtin_cpu_supports reads, which a static initializer could otherwise
    // reach before the runtime has set it up.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return InstructionSet::avx512;
    if (__builtin_cpu_supports("avx2")) return InstructionSet::avx2;
#endif
    return InstructionSet::portable;
}

// `asked` if the processor has it, else the widest path it has.
static InstructionSet available_path(InstructionSet asked) {
    InstructionSet widest = widest_instruction_set();
    if (asked == InstructionSet::portable) return asked;
    // An avx512 processor is granted avx2 as well; a request for avx512 falls through, so a
    // processor with only avx2 gets avx2.
    if (asked == InstructionSet::avx2 && widest != InstructionSet::portable) return asked;
    return widest;
}

// Unset or any other value, "avx512" included, gives the widest path.
static InstructionSet path_from_environment() {
    const char* asked = std::getenv("FORCEPSD_FILTER_PATH");
    if (asked != nullptr && std::strcmp(asked, "portable") == 0) return InstructionSet::portable;
    if (asked != nullptr && std::strcmp(asked, "avx2") == 0) return available_path(InstructionSet::avx2);
    return widest_instruction_set();
}

static std::atomic<int> chosen_path{-1};  // InstructionSet, -1 before the first choice

InstructionSet instruction_set_in_use() {
    // Relaxed order is enough: the number stands alone and publishes no other data.
    int path = chosen_path.load(std::memory_order_relaxed);
    if (path < 0) {
        int expected = -1;
        // Replaces only -1, so if another thread has stored a path since the load, that one stays
        // and the reload below returns it.
        chosen_path.compare_exchange_strong(expected, static_cast<int>(path_from_environment()));
        path = chosen_path.load(std::memory_order_relaxed);
    }
    return static_cast<InstructionSet>(path);
}

// Called before the first instruction_set_in_use(), this leaves no -1 behind, and the environment
// is not consulted.
void set_instruction_set(InstructionSet path) {
    chosen_path.store(static_cast<int>(available_path(path)), std::memory_order_relaxed);
}

const char* instruction_set_name(InstructionSet path) {
    switch (path) {
        case InstructionSet::avx512: return "avx512";
        case InstructionSet::avx2: return "avx2";
        default: return "portable";
    }
}

