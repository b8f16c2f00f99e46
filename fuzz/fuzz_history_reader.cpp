// fuzz_history_reader.cpp - arbitrary bytes as a force history file, through
// the reader: line splitting, the header test, the field conversion and the
// time-order and time-step checks, below the places where the run would end.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fds.h"
#include "fuzz_util.h"

namespace {

// The field conversion's fast path must give what sscanf gives, bit for bit,
// from the same starting values (a field that does not convert keeps its value).
void check_fields_against_sscanf(const char* line) {
    double time = 1.25;
    float force = -3.5f;
    FDS::data_line_fields(line, time, force);
    double time_ref = 1.25;
    float force_ref = -3.5f;
    if (std::strchr(line, ',') != nullptr) {
        std::sscanf(line, "%lf, %f", &time_ref, &force_ref);
    } else {
        std::sscanf(line, "%lf %f", &time_ref, &force_ref);
    }
    fuzz::require(std::memcmp(&time, &time_ref, sizeof time) == 0, "time differs from sscanf");
    fuzz::require(std::memcmp(&force, &force_ref, sizeof force) == 0, "force differs from sscanf");
}

// The first line of the input (as the reader would cut it) as a C string.
void check_first_line(const std::uint8_t* data, std::size_t size) {
    char line[kLineLength];
    std::size_t n = 0;
    while (n < size && n < static_cast<std::size_t>(kLineLength) - 1) {
        line[n] = static_cast<char>(data[n]);
        if (data[n++] == '\n') break;
    }
    line[n] = '\0';
    check_fields_against_sscanf(line);
}

// What one reading of the bytes left behind.
struct Reading {
    bool ascending = true;
    long counter = 0;
    HistoryFigures figures;
};

// Reads the bytes as a history file with blocks of `block_bytes`.
Reading read_history(FDS& fds, const std::uint8_t* data, std::size_t size,
                     std::size_t block_bytes) {
    fds.initialize();
    fds.reader_block_bytes = block_bytes;
    fds.t_first = 0.0;
    fds.line_buf[0] = '\0';
    fds.input_file = fuzz::open_bytes(data, size);
    fuzz::require(fds.input_file != nullptr, "the bytes do not open as a stream");
    Reading r;
    r.ascending = fds.read_data_lines(r.counter, r.figures);
    std::fclose(fds.input_file);
    fds.input_file = nullptr;
    return r;
}

template <typename T>
bool same_bits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void check_reading(const FDS& fds, const Reading& r) {
    fuzz::require(std::strlen(fds.line_buf) < static_cast<std::size_t>(kLineLength),
                  "line_buf not terminated");
    fuzz::require(fds.force.size() == static_cast<std::size_t>(fds.num_points),
                  "one force sample per data line");
    // A descending time stops the reader on a line it stored but did not count.
    fuzz::require(fds.num_points == r.counter + (r.ascending ? 0 : 1), "data line count");
    fuzz::require(r.figures.ymax >= 0.0, "ymax below 0");
    // Steps are taken only between ascending times, so they are not below 0
    // (or not a number: inf - inf); once a step set dtmin it bounds dtmax.
    if (r.figures.dtmin != HistoryFigures().dtmin) {
        fuzz::require(r.figures.dtmin >= 0.0 && r.figures.dtmin <= r.figures.dtmax,
                      "steps of an ascending history");
    }
    if (r.ascending) {
        double dt = 0.0;
        double sr = 0.0;
        bool has_step = mean_time_step(r.counter, fds.t_first, fds.t_cur, dt, sr);
        fuzz::require(has_step == (r.counter >= 2), "a step needs two data lines");
        if (has_step) time_step_is_constant(r.figures.dtmin, r.figures.dtmax);
    }
}

// The block size must not show: lines cut across block edges read as lines
// read whole.
void check_same_reading(const FDS& a, const Reading& ra, const FDS& b, const Reading& rb) {
    fuzz::require(ra.ascending == rb.ascending && ra.counter == rb.counter, "line counts differ");
    fuzz::require(a.force.size() == b.force.size() &&
                      (a.force.empty() ||
                       std::memcmp(a.force.data(), b.force.data(),
                                   a.force.size() * sizeof(float)) == 0),
                  "force samples differ");
    fuzz::require(same_bits(a.t_first, b.t_first) && same_bits(a.t_cur, b.t_cur),
                  "times differ");
    fuzz::require(same_bits(ra.figures.ymax, rb.figures.ymax) &&
                      same_bits(ra.figures.previous_time, rb.figures.previous_time) &&
                      same_bits(ra.figures.dtmin, rb.figures.dtmin) &&
                      same_bits(ra.figures.dtmax, rb.figures.dtmax),
                  "step figures differ");
    fuzz::require(std::strcmp(a.line_buf, b.line_buf) == 0, "last line differs");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check_first_line(data, size);

    // One block that holds the whole input, and small blocks of 1 to 17 bytes.
    static FDS whole;
    static FDS pieces;
    Reading r_whole = read_history(whole, data, size, size + 1);
    Reading r_pieces = read_history(pieces, data, size, 1 + size % 17);
    check_reading(whole, r_whole);
    check_same_reading(whole, r_whole, pieces, r_pieces);
    return 0;
}
