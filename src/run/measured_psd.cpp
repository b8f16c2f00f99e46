// measured_psd.cpp - Welch's PSD of each history of a run, and its file.
#include "measured_psd.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <string>

#include "result_file.h"
#include "welch_psd.h"

namespace {

using forcepsd::ErrorKind;
using forcepsd::MeasuredPsd;
using forcepsd::RunError;

// Least segments and lines an asked resolution must give; the default's
// shortest segment and the segments it aims for.
const std::size_t kMinSegments = 2;
// The messages of welch and measured_psds write the limits 2 and 8 out as digits, so a change of
// either constant has to reach those texts too.
const std::size_t kMinLines = 8;
const std::size_t kDefaultMinSegment = 16;
const std::size_t kDefaultSegments = 8;

const char* const kKey = "psd_resolution (--psd-resolution)";

std::string shown(double value) {
    std::ostringstream text;
    text.precision(6);
    text << value;
    return text.str();
}

// Never returns, so measured_psds goes on after a failed check without an else branch.
[[noreturn]] void bad(const std::string& problem) {
    throw RunError(ErrorKind::settings, std::string(kKey) + ": " + problem);
}

// One history of the run: its samples, step and name.
struct History {
    // Borrowed from the FDS object's own vectors: a History holds good only while that force data
    // is neither resized nor freed.
    const float* samples = nullptr;
    std::size_t n = 0;
    double dt = 0.0;
    std::string name;   // its columns' name
    std::string label;  // how messages name it: file, and channel when there is one
};

std::string base_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A column name: letters, digits, '.' and '-' kept, runs of anything else
// one '_', none at either end.
std::string column_name(const std::string& file, const std::string& channel) {
    // The name ends up in a header whose columns are parted by blanks, so it must hold none. File
    // "run/load 1 (a).csv" with channel "Fz" becomes "load_1_a_.csv_Fz".
    const std::string given = base_name(file) + (channel.empty() ? "" : "_" + channel);
    std::string name;
    for (char c : given) {
        // std::isalnum is undefined for a negative char, which bytes above 127 can be, hence the
        // unsigned value.
        const unsigned char u = static_cast<unsigned char>(c);
        const bool kept = std::isalnum(u) || c == '.' || c == '-';
        if (kept) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    // A name made up of replaced characters alone is empty by now, and an empty one would leave a
    // column without a name of its own.
    return name.empty() ? "history" : name;
}

std::string label_of(const std::string& file, const std::string& channel) {
    return file + (channel.empty() ? "" : " (channel " + channel + ")");
}

std::vector<History> histories_of(const FDS& fds, bool mission) {
    std::vector<History> list;
    if (mission) {
        for (const MissionEvent& event : fds.mission_events) {
            // An event without two samples or a positive step is left out without a message.
            // Written as !(x > 0.0), the test also drops a nan step.
            if (event.force.size() < 2 || !(event.time_step > 0.0)) continue;
            list.push_back({event.force.data(), event.force.size(), event.time_step,
                            column_name(event.file, event.channel), label_of(event.file, event.channel)});
        }
    } else if (fds.force.size() >= 2 && fds.dt > 0.0) {
        // The count keeps within both the vector and num_points; a negative num_points counts as 0
        // instead of wrapping to a huge size.
        const std::size_t n = std::min(fds.force.size(), static_cast<std::size_t>(std::max(fds.num_points, 0)));
        std::string file = fds.input_filename, channel;
        if (!fds.input_figures.empty()) {
            if (!fds.input_figures[0].file.empty()) file = fds.input_figures[0].file;
            channel = fds.input_figures[0].channel;
        }
        list.push_back({fds.force.data(), n, fds.dt, column_name(file, channel), label_of(file, channel)});
    }
    // Names met twice get _2, _3, ...
    std::set<std::string> taken;
    for (History& h : list) {
        // The test is against names already given out, not just the raw ones: "a", "a_2", "a" come
        // out as "a", "a_2", "a_3".
        std::string name = h.name;
        for (int k = 2; taken.count(name) != 0; ++k) name = h.name + "_" + std::to_string(k);
        h.name = name;
        taken.insert(name);
    }
    return list;
}

// Lines k / (segment dt) from fmin to the lesser of fmax and Nyquist.
std::size_t lines_in_band(std::size_t segment, double dt, double fmin, double fmax) {
    const double resolution = 1.0 / (static_cast<double>(segment) * dt);
    const double top = std::min(fmax, 0.5 / dt);
    std::size_t lines = 0;
    for (std::size_t k = 0; k <= segment / 2; ++k) {
        const double f = static_cast<double>(k) * resolution;
        if (f >= fmin && f <= top) ++lines;
    }
    return lines;
}

// The default segment of the first history: a power of two near the target
// resolution, halved while the shortest record (in s) gives fewer than
// kDefaultSegments segments.
double default_resolution(const std::vector<History>& list, double fmin, double fmax) {
    const double target = std::min(fmin / 2.0, fmax / 400.0);
    // Needs a list that is not empty; measured_psds returns before the call otherwise.
    const History& first = list[0];
    std::size_t segment = kDefaultMinSegment;
    // Doubles while the next length would still be no finer than the target. With fmin 5, fmax
    // 2000 and dt 0.0001 the target is 2.5 Hz and the segment ends at 2048 samples, 4.88 Hz. The
    // cap at 2^40 ends the loop when the target is 0, as with fmin 0, where the product never
    // passes 1.
    while (static_cast<double>(segment) * 2.0 * first.dt * target <= 1.0 && segment < (std::size_t(1) << 40)) {
        segment *= 2;
    }
    double shortest = std::numeric_limits<double>::infinity();
    for (const History& h : list) shortest = std::min(shortest, static_cast<double>(h.n) * h.dt);
    // Segments of T s stepping T/2 in a record of R s: R / (T/2) - 1.
    while (segment > kDefaultMinSegment &&
           shortest / (0.5 * static_cast<double>(segment) * first.dt) - 1.0 < static_cast<double>(kDefaultSegments)) {
        // Following on with 2048 samples at 0.0001 s (0.2048 s): a record of 0.5 s gives 3.9
        // segments, so the length drops to 1024, which gives 8.8. The floor of 16 samples holds
        // even if 8 segments are still out of reach.
        segment /= 2;
    }
    // Handed back in Hz, not samples, because each history turns it into a length with its own
    // time step.
    return 1.0 / (static_cast<double>(segment) * first.dt);
}

MeasuredPsd psd_of(const History& h, std::size_t segment) {
    MeasuredPsd psd;
    psd.name = h.name;
    psd.time_step = h.dt;
    psd.segment_length = static_cast<long>(segment);
    psd.segments = static_cast<long>(welch_segments(h.n, segment));
    psd.resolution = 1.0 / (static_cast<double>(segment) * h.dt);
    const std::size_t lines = segment / 2 + 1;
    // welch_psd gets bare pointers, so the vectors must have their full size first: one entry per
    // line from 0 Hz up, 1025 for a segment of 2048.
    psd.freq.resize(lines);
    psd.average.resize(lines);
    psd.max_hold.resize(lines);
    // Multiplied out rather than summed step by step: histories of equal segment and time step
    // then get bit-identical frequencies, which the exact comparison in write_measured_psd relies
    // on.
    for (std::size_t k = 0; k < lines; ++k) psd.freq[k] = static_cast<double>(k) * psd.resolution;
    welch_psd(h.samples, h.n, h.dt, segment, psd.average.data(), psd.max_hold.data());
    return psd;
}

// values (at freq, rising) taken linearly at f; nan beyond the last line.
double value_at(const std::vector<double>& freq, const std::vector<double>& values, double f) {
    if (freq.empty() || f > freq.back()) return std::numeric_limits<double>::quiet_NaN();
    const std::size_t upper = static_cast<std::size_t>(std::lower_bound(freq.begin(), freq.end(), f) - freq.begin());
    // f is at most freq.back() here, so upper is a valid index. At upper 0 there is no line below
    // to interpolate from, and the first value stands.
    if (upper == 0 || freq[upper] == f) return values[upper];
    // With values 1 at 4 Hz and 3 at 6 Hz, f = 5 gives t = 0.5 and the result 2.
    const double t = (f - freq[upper - 1]) / (freq[upper] - freq[upper - 1]);
    return values[upper - 1] + t * (values[upper] - values[upper - 1]);
}

}  // namespace

namespace forcepsd {

MeasuredPsd welch(const double* x, std::size_t n, double dt, double resolution) {
    if (!welch_fft_available()) {
        throw RunError(ErrorKind::settings, "resolution: this build has no measured PSD: it needs kissfft "
                                            "(apt-get install libkissfft-dev, then build again)");
    }
    if (!std::isfinite(dt) || !(dt > 0.0)) {
        throw RunError(ErrorKind::settings, "dt: must be finite and above 0, not " + shown(dt));
    }
    // Zero is refused here, while a psd_resolution of 0 in measured_psds asks for the default.
    if (!std::isfinite(resolution) || !(resolution > 0.0)) {
        throw RunError(ErrorKind::settings, "resolution: must be finite and above 0, not " + shown(resolution));
    }
    // Comes after the checks of dt and resolution, since it divides by both. The resolution
    // reported below is worked out again from this length and can differ from the one asked for.
    const std::size_t segment = fft_friendly_length(1.0 / (resolution * dt));
    const std::size_t segments = welch_segments(n, segment);
    // Two segments of T s at half overlap span 1.5 T, so a record of R s needs a resolution of at
    // least 1.5 / R. That is the figure the message offers: 1.5 Hz for 1000 samples at 0.001 s.
    if (segments < kMinSegments) {
        throw RunError(ErrorKind::settings,
                       "resolution: " + shown(resolution) + " Hz is too fine for " + std::to_string(n) +
                           " samples: it gives " + std::to_string(segments) + " segments of " +
                           std::to_string(segment) + ", at least 2 are needed; take " +
                           shown(1.5 / (static_cast<double>(n) * dt)) + " Hz or coarser");
    }
    // Counts the lines from 0 Hz to Nyquist, with no band involved. Segments under 14 samples
    // fail, as 13 / 2 + 1 is 7.
    if (segment / 2 + 1 < kMinLines) {
        throw RunError(ErrorKind::settings, "resolution: " + shown(resolution) +
                                                " Hz is too coarse: it gives fewer than 8 lines up to " +
                                                shown(0.5 / dt) + " Hz");
    }
    // A single nan or infinity would spread through the transform to the lines of its segment and
    // from there into the average.
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(x[i])) {
            throw RunError(ErrorKind::settings, "signal: sample " + std::to_string(i) + " is not finite");
        }
    }
    MeasuredPsd psd;
    psd.time_step = dt;
    psd.segment_length = static_cast<long>(segment);
    psd.segments = static_cast<long>(segments);
    psd.resolution = 1.0 / (static_cast<double>(segment) * dt);
    const std::size_t lines = segment / 2 + 1;
    psd.freq.resize(lines);
    psd.average.resize(lines);
    psd.max_hold.resize(lines);
    for (std::size_t k = 0; k < lines; ++k) psd.freq[k] = static_cast<double>(k) * psd.resolution;
    welch_psd(x, n, dt, segment, psd.average.data(), psd.max_hold.data());
    return psd;
}

}  // namespace forcepsd

namespace analysis {

std::vector<MeasuredPsd> measured_psds(const FDS& fds, bool mission, const forcepsd::Settings& settings) {
    // A psd_resolution of 0 means the default. What was asked for and cannot be had ends the run
    // with a message; the default quietly gives fewer PSDs or none.
    const bool asked = settings.psd_resolution != 0.0;
    if (!welch_fft_available()) {
        if (asked) {
            bad("this build has no measured PSD: it needs kissfft (apt-get install libkissfft-dev, "
                "then build again)");
        }
        return {};
    }
    std::vector<History> list = histories_of(fds, mission);
    if (list.empty()) return {};
    // One resolution serves the whole run, while the segment follows each time step: 5 Hz is 200
    // samples at 0.001 s and 400 at 0.0005 s, before fft_friendly_length.
    const double resolution = asked ? settings.psd_resolution : default_resolution(list, settings.fmin, settings.fmax);
    std::vector<MeasuredPsd> psds;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const History& h = list[i];
        const std::size_t segment = fft_friendly_length(1.0 / (resolution * h.dt));
        const std::size_t segments = welch_segments(h.n, segment);
        const bool too_short = segments < kMinSegments || (!asked && segment < kDefaultMinSegment);
        // The result can therefore be shorter than the list of histories, so its entries are
        // matched by name and not by position.
        if (too_short && !asked) continue;
        if (too_short) {
            const double seconds = static_cast<double>(h.n) * h.dt;
            bad(shown(resolution) + " Hz is too fine for " + h.label + ": its " + shown(seconds) + " s give " +
                std::to_string(segments) + (segments == 1 ? " segment of " : " segments of ") + shown(static_cast<double>(segment) * h.dt) +
                " s at 50 % overlap, and at least 2 are needed; take " + shown(1.5 / seconds) +
                " Hz or coarser");
        }
        // Only the first history is held to the band, since no asked history is ever skipped; its
        // lines are also the rows of the file.
        if (asked && psds.empty()) {
            const std::size_t lines = lines_in_band(segment, h.dt, settings.fmin, settings.fmax);
            if (lines < kMinLines) {
                const double top = std::min(settings.fmax, 0.5 / h.dt);
                // An eighth of the band always leaves 8 lines or more in it: from 5 to 45 Hz that
                // is 5 Hz, with lines at 5, 10 and so on to 45.
                bad(shown(resolution) + " Hz is too coarse for the band " + shown(settings.fmin) + " to " +
                    shown(top) + " Hz: it gives " + std::to_string(lines) +
                    " lines in it, and at least 8 are needed; take " + shown((top - settings.fmin) / 8.0) +
                    " Hz or finer");
            }
        }
        psds.push_back(psd_of(h, segment));
    }
    return psds;
}

void write_measured_psd(FDS& fds, const std::vector<MeasuredPsd>& psds) {
    if (psds.empty()) return;
    ResultFile file;
    if (!fds.create_result(file, "measured_psd.txt", forcepsd::Report::warning)) return;
    file.print("# frequency_Hz");
    if (psds.size() == 1) {
        file.print(" average max_hold");
    } else {
        for (const MeasuredPsd& psd : psds) file.print(" average_%s max_hold_%s", psd.name.c_str(), psd.name.c_str());
    }
    file.print("\n");
    // The first PSD sets the rows. Lines of another history above its last frequency are not
    // written, and a history that ends lower shows nan from there on.
    const std::vector<double>& freq = psds[0].freq;
    for (std::size_t k = 0; k < freq.size(); ++k) {
        file.print("%.9e", freq[k]);
        for (const MeasuredPsd& psd : psds) {
            // Values on the very same frequency are written as computed. Others are interpolated
            // linearly between their neighbouring lines, the max hold included, so a narrow peak
            // between two rows can show lower than it is.
            const bool same_lines = psd.freq.size() > k && psd.freq[k] == freq[k];
            const double average = same_lines ? psd.average[k] : value_at(psd.freq, psd.average, freq[k]);
            const double max_hold = same_lines ? psd.max_hold[k] : value_at(psd.freq, psd.max_hold, freq[k]);
            file.print(" %.9e %.9e", average, max_hold);
        }
        file.print("\n");
    }
    fds.finish_result(file, forcepsd::Report::warning);
}

}  // namespace analysis
