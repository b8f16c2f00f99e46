// fuzz_universal_file.cpp - arbitrary bytes as a universal file, through the
// format test, the listing of its dataset-58 records and the reading of the
// first one: the walk over datasets, the binary layouts and byte counts, the
// field conversions.  A file the reader refuses must be refused with one line;
// a record it reads must be a usable channel.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "forcepsd.h"
#include "fuzz_util.h"
#include "measured_data.h"
#include "universal_file.h"

namespace {

// The reader takes a path: each input is written to this one file.
std::string input_path;

void write_input(const std::uint8_t* data, std::size_t size) {
    FILE* file = std::fopen(input_path.c_str(), "wb");
    fuzz::require(file != nullptr, "the input file cannot be written");
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
}

void check_refusal(const forcepsd::RunError& error) {
    fuzz::require(error.kind() == forcepsd::ErrorKind::input, "a refusal of another kind");
    fuzz::require(std::strchr(error.what(), '\n') == nullptr, "a message of several lines");
    fuzz::require(std::strncmp(error.what(), input_path.c_str(), input_path.size()) == 0,
                  "a message that does not name the file");
}

MeasuredChannel read_channel(const std::string& channel, bool& read) {
    ChannelRequest request;
    request.channel = channel;
    read = false;
    try {
        MeasuredChannel result = read_universal_file(input_path, request);
        read = true;
        return result;
    } catch (const forcepsd::RunError& error) {
        check_refusal(error);
    }
    return MeasuredChannel();
}

void check_channel(const MeasuredChannel& channel, const ChannelList& list) {
    fuzz::require(!channel.force.empty(), "a channel without samples");
    for (double f : channel.force) fuzz::require(std::isfinite(f), "a sample not finite");
    fuzz::require(channel.time.empty(), "times given for evenly spaced samples");
    fuzz::require(std::isfinite(channel.time_step) && channel.time_step > 0.0,
                  "a time step not above 0");
    fuzz::require(std::isfinite(channel.t_first), "a first time not finite");
    fuzz::require(channel.channels_found == list.names.size(), "records found differ from list");
    fuzz::require(channel.name == list.names.front(), "the first record is not the one listed");
    fuzz::require(channel.format == list.format, "formats differ");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder != nullptr ? folder : "/tmp") +
                          "/fuzz_universal_file_XXXXXX";
    const int descriptor = mkstemp(&pattern[0]);
    fuzz::require(descriptor >= 0, "no temporary file");
    close(descriptor);
    input_path = pattern;
    std::atexit([] { std::remove(input_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t kHeadBytes = 512;
    const std::size_t head_bytes = size < kHeadBytes ? size : kHeadBytes;
    looks_like_universal_file(reinterpret_cast<const char*>(data), head_bytes);
    write_input(data, size);

    ChannelList list;
    try {
        list = universal_file_channels(input_path);
    } catch (const forcepsd::RunError& error) {
        check_refusal(error);
        return 0;
    }
    fuzz::require(!list.names.empty(), "a list without records");
    for (const std::string& name : list.names) fuzz::require(!name.empty(), "a blank name");

    bool first_read = false;
    const MeasuredChannel first = read_channel("", first_read);
    if (!first_read) return 0;
    check_channel(first, list);
    // Record 1 by number is the same record.
    bool by_number_read = false;
    const MeasuredChannel by_number = read_channel("1", by_number_read);
    fuzz::require(by_number_read && by_number.force.size() == first.force.size() &&
                      std::memcmp(by_number.force.data(), first.force.data(),
                                  first.force.size() * sizeof(double)) == 0,
                  "record 1 by number differs from the first record");
    return 0;
}
