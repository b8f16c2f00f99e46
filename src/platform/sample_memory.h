// sample_memory.h - room for long runs of samples.
#pragma once

#include <cstddef>
#include <vector>

// Reserves room for `room` samples and asks the system to back it with 2 MB
// pages where it offers them: the first write to a channel of tens of MB then
// costs one page fault per 2 MB instead of one per 4 KB.  The hint changes no
// value; where it is not taken, the room is ordinary memory.
void reserve_samples(std::vector<double>& samples, std::size_t room);
