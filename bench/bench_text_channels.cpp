// bench_text_channels.cpp - time per value to read one channel of a
// 4,000,000-line CSV with a time and three force columns (read_text_channel),
// beside header_read on a two-column history with as many values; and the
// reader's peak memory against the 8 bytes per sample of the channel itself.
// The target: no more than 1.2 times header_read's time per value.
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "bench_util.h"
#include "fds.h"
#include "measured_data.h"
#include "text_channels.h"

namespace {

const long kLines = 4000000;
const int kRepeats = 3;  // best of
const double kTargetRatio = 1.2;

// A rig export: a header naming the columns, then time and three forces at
// 2000 samples/s, written as a data logger writes them.
void write_three_channels(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fprintf(f, "Time [s],Fx [N],Fy [N],Fz [N]\n");
    for (long i = 0; i < kLines; ++i) {
        double t = i * 0.0005;
        std::fprintf(f, "%.6f,%.5f,%.5f,%.5f\n", t, 40.0 * std::sin(0.37 * i),
                     25.0 * std::cos(0.21 * i), 5.0 * std::cos(0.011 * i) - 12.0);
    }
    std::fclose(f);
}

// The history bench_reader reads: "t, f" lines under a title.
void write_two_columns(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fprintf(f, "Time (sec), Force (N)\n");
    for (long i = 0; i < kLines; ++i) {
        double t = i * 0.0005;
        double force = 40.0 * std::sin(0.37 * i) + 5.0 * std::cos(0.011 * i);
        std::fprintf(f, "%.6f, %.5f\n", t, force);
    }
    std::fclose(f);
}

// Largest resident size of the process so far, bytes.
double peak_resident_bytes() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return 1024.0 * static_cast<double>(usage.ru_maxrss);
}

ChannelRequest channel_named(const std::string& name) {
    ChannelRequest request;
    request.channel = name;
    return request;
}

// Best CPU time of read_text_channel over kRepeats runs, s.
double time_text_channel(const std::string& path, const std::string& channel, long& samples) {
    double best = 1e30;
    for (int r = 0; r < kRepeats; ++r) {
        double start = bench::cpu_seconds();
        MeasuredChannel read = read_text_channel(path, channel_named(channel));
        best = std::min(best, bench::cpu_seconds() - start);
        samples = static_cast<long>(read.force.size());
    }
    return best;
}

// Best CPU time of header_read over kRepeats runs, s, its console output sent
// to /dev/null.
double time_header_read(const std::string& path, long& lines_read) {
    double best = 1e30;
    for (int r = 0; r < kRepeats; ++r) {
        FDS fds;
        fds.initialize();
        fds.input_file = std::fopen(path.c_str(), "rb");
        int saved = bench::silence_stdout();
        double start = bench::cpu_seconds();
        fds.header_read(fds.nlines, fds.dt, fds.sr);
        double elapsed = bench::cpu_seconds() - start;
        bench::restore_stdout(saved);
        std::fclose(fds.input_file);
        lines_read = fds.nlines;
        best = std::min(best, elapsed);
    }
    return best;
}

}  // namespace

int main() {
    const std::string csv = "/tmp/forcepsd_bench_text_channels.csv";
    const std::string history = "/tmp/forcepsd_bench_text_channels_history.txt";
    write_three_channels(csv);
    write_two_columns(history);

    // Memory first, while nothing larger has been held: the rise of the
    // peak resident size over one read of the last channel.
    double resident_before = peak_resident_bytes();
    long samples = static_cast<long>(read_text_channel(csv, channel_named("Fz")).force.size());
    double reader_peak = peak_resident_bytes() - resident_before;
    double channel_bytes = 8.0 * static_cast<double>(samples);

    long last_samples = 0;
    long first_samples = 0;
    long lines_read = 0;
    double last = time_text_channel(csv, "Fz", last_samples);
    double first = time_text_channel(csv, "Fx", first_samples);
    double today = time_header_read(history, lines_read);
    std::remove(csv.c_str());
    std::remove(history.c_str());

    auto ns_per_value = [](double seconds, long values) { return 1e9 * seconds / values; };
    std::printf("text channels: %ld lines of time + 3 forces; history: %ld lines of time + force"
                " (CPU time, best of %d)\n", last_samples, lines_read, kRepeats);
    std::printf("  read_text_channel Fz (column 4)  %7.3f s  %6.1f ns/value\n", last,
                ns_per_value(last, last_samples));
    std::printf("  read_text_channel Fx (column 2)  %7.3f s  %6.1f ns/value\n", first,
                ns_per_value(first, first_samples));
    std::printf("  header_read, two columns         %7.3f s  %6.1f ns/value\n", today,
                ns_per_value(today, lines_read));
    double ratio_last = ns_per_value(last, last_samples) / ns_per_value(today, lines_read);
    double ratio_first = ns_per_value(first, first_samples) / ns_per_value(today, lines_read);
    std::printf("  per value, Fz / header_read = %5.2f, Fx / header_read = %5.2f"
                " (target <= %.1f)\n", ratio_last, ratio_first, kTargetRatio);
    std::printf("  peak memory of one read: %.1f MB = %.2f x the channel's %.1f MB of samples"
                " (time and force, 8 bytes each, and a 1 MB buffer)\n",
                reader_peak / 1e6, reader_peak / channel_bytes, channel_bytes / 1e6);
    return 0;
}
