// sample_memory.cpp - room for long runs of samples.
#include "sample_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

void ask_for_huge_pages(std::vector<double>& samples) {
#ifdef MADV_HUGEPAGE
    // Only whole 2 MB pages inside the room: madvise wants page-aligned
    // bounds, and the advice must not reach memory the vector does not own.
    const std::uintptr_t kHugePage = std::uintptr_t(1) << 21;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(samples.data());
    const std::uintptr_t end = begin + samples.capacity() * sizeof(double);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = end & ~(kHugePage - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)samples;
#endif
}

}  // namespace

void reserve_samples(std::vector<double>& samples, std::size_t room) {
    samples.reserve(room);
    ask_for_huge_pages(samples);
}
