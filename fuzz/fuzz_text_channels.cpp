// fuzz_text_channels.cpp - arbitrary bytes as a text export with several
// columns, through the channel listing and the reader with a few requests
// (default channel, by number, by name, no time column): whatever reads must
// hold finite samples, one time per sample, times that never decrease, and
// agree between requests; and one cell taken from the bytes, read as a
// force, must give strtod's value bit for bit.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "forcepsd.h"
#include "fuzz_util.h"
#include "measured_data.h"
#include "text_channels.h"

namespace {

const double kSampleRate = 100.0;  // samples/s for the requests without times

// The file the bytes are written to: one per fuzzing process.
const std::string& scratch_path() {
    static const std::string path =
        "/tmp/fuzz_text_channels_" + std::to_string(static_cast<long>(getpid())) + ".csv";
    return path;
}

void write_file(const std::string& path, const void* data, std::size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    fuzz::require(f != nullptr, "the scratch file does not open");
    if (size > 0) fuzz::require(std::fwrite(data, 1, size, f) == size, "short write");
    std::fclose(f);
}

ChannelRequest request(const std::string& channel, const std::string& time_column,
                       double sample_rate = 0.0) {
    ChannelRequest r;
    r.channel = channel;
    r.time_column = time_column;
    r.sample_rate = sample_rate;
    return r;
}

// The channel, or false when the reader refused the file with a RunError.
bool try_read(const std::string& path, const ChannelRequest& r, MeasuredChannel& channel) {
    try {
        channel = read_text_channel(path, r);
        return true;
    } catch (const forcepsd::RunError& error) {
        fuzz::require(error.kind() == forcepsd::ErrorKind::input, "error kind not input");
        fuzz::require(std::strchr(error.what(), '\n') == nullptr, "message of more than one line");
        return false;
    }
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void check_channel(const MeasuredChannel& c, const ChannelRequest& r) {
    fuzz::require(c.format == "text", "format");
    fuzz::require(!c.name.empty(), "a channel without a name");
    fuzz::require(c.force.size() >= 2, "fewer than two samples");
    for (double f : c.force) fuzz::require(std::isfinite(f), "force not finite");
    if (r.time_column == "none") {
        fuzz::require(c.time.empty(), "times without a time column");
        fuzz::require(c.time_step == 1.0 / r.sample_rate && c.t_first == 0.0, "time step");
        return;
    }
    fuzz::require(c.time.size() == c.force.size(), "one time per sample");
    for (std::size_t i = 0; i < c.time.size(); ++i) {
        fuzz::require(std::isfinite(c.time[i]), "time not finite");
        if (i > 0) fuzz::require(c.time[i] >= c.time[i - 1], "times decrease");
    }
}

// The bytes as a file, read through the listing and several requests.
void check_file(const std::string& path) {
    const bool names_columns = text_header_names_columns(path);
    ChannelList list;
    bool listed = true;
    try {
        list = text_channels(path);
    } catch (const forcepsd::RunError&) {
        listed = false;
    }
    fuzz::require(listed || !names_columns, "names its columns but does not list them");

    const ChannelRequest requests[] = {
        request("", ""), request("3", "1"), request("2", "none", kSampleRate),
        request(listed && !list.names.empty() ? list.names.back() : "Fx", ""),
    };
    MeasuredChannel read[4];
    bool ok[4];
    for (int i = 0; i < 4; ++i) {
        ok[i] = try_read(path, requests[i], read[i]);
        if (!ok[i]) continue;
        fuzz::require(listed, "read a channel of a file that does not list");
        check_channel(read[i], requests[i]);
        const std::size_t timed = requests[i].time_column == "none" ? 0 : 1;
        fuzz::require(read[i].channels_found == list.names.size() + 1 - timed, "channels_found");
    }
    // Column 2 with and without the time column: the same samples.
    if (ok[0] && ok[2]) {
        fuzz::require(read[0].force.size() == read[2].force.size(), "sample counts differ");
        for (std::size_t i = 0; i < read[0].force.size(); ++i) {
            fuzz::require(same_bits(read[0].force[i], read[2].force[i]), "samples differ");
        }
        fuzz::require(read[0].name == list.names[0], "default channel is not the first listed");
    }
}

// A cell made of the first printable bytes that are no delimiter, quote,
// blank or comment mark.
std::string cell_from(const std::uint8_t* data, std::size_t size) {
    std::string cell;
    for (std::size_t i = 0; i < size && cell.size() < 40; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c <= ' ' || c > '~' || std::strchr(",;\"'#", c) != nullptr) continue;
        cell += c;
    }
    return cell;
}

// Plain decimal characters only: such a cell is a number exactly when strtod
// reads all of it.
bool decimal_characters_only(const std::string& cell) {
    return cell.find_first_not_of("0123456789+-.eE") == std::string::npos;
}

// The cell as the force of two comma-separated lines, and with a decimal
// comma in two semicolon-separated lines.
void check_cell_against_strtod(const std::string& cell) {
    if (cell.empty()) return;
    char* stop = nullptr;
    const double expected = std::strtod(cell.c_str(), &stop);
    const bool strtod_reads_all = (*stop == '\0');
    std::string comma_cell = cell;
    for (char& c : comma_cell) {
        if (c == '.') c = ',';
    }
    const std::string texts[] = {"0," + cell + "\n1," + cell + "\n",
                                 "0;" + comma_cell + "\n1;" + comma_cell + "\n"};
    const std::string path = scratch_path() + ".cell";
    for (const std::string& text : texts) {
        write_file(path, text.data(), text.size());
        MeasuredChannel c;
        if (try_read(path, request("", ""), c)) {
            fuzz::require(strtod_reads_all && same_bits(c.force[0], expected),
                          "a cell read otherwise than strtod reads it");
        } else if (decimal_characters_only(cell) && strtod_reads_all &&
                   std::isfinite(expected)) {
            fuzz::require(false, "a finite decimal number refused");
        }
    }
    std::remove(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = scratch_path();
    write_file(path, data, size);
    check_file(path);
    std::remove(path.c_str());
    check_cell_against_strtod(cell_from(data, size));
    return 0;
}
