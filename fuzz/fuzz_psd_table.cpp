// fuzz_psd_table.cpp - arbitrary bytes as a PSD table file (a psd event's
// table, a --check file), read in each of the three forms.  The reader
// either refuses with RunError(input) and one line naming the file, or gives
// rows that obey the table's rules (table_problem() finds nothing), and then
// the spectrum's arithmetic must hold:
//   - the mean square is not NaN and not below 0;
//   - between breakpoints the PSD is monotonic (a power law, a line, a
//     level), so each segment's integral lies between its lower level times
//     its width and its higher level times its width.  Those bounds, summed
//     in long double (which does not overflow here), bracket the mean square
//     to 1e-6 (the closed form loses digits near slope -1);
//   - the mean square may be infinite only when a value is huge: when the
//     upper bound exceeds the largest double (a table of huge values over a
//     wide band has no finite mean square), or when a level, or a level
//     times the table's highest frequency, comes within a factor 4 of it (the
//     closed forms take g1 + g2 and g f); any other table has a finite one;
//   - the response moments of an SDOF system in the middle of the table are
//     not NaN and not below 0.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>

#include "breakpoint_psd.h"
#include "forcepsd.h"
#include "fuzz_files.h"
#include "fuzz_util.h"
#include "given_psd_table.h"

namespace {

using forcepsd::Interpolation;

struct Bounds {
    long double lower = 0.0L;
    long double upper = 0.0L;
};

// Sum over the segments of width times the lower and the higher level.  A
// log-log segment with a zero end carries nothing.
Bounds mean_square_bounds(const PsdTable& t) {
    Bounds b;
    const bool bands = t.form == Interpolation::bands;
    const std::size_t segments = bands ? t.freq.size() : t.freq.size() - 1;
    for (std::size_t k = 0; k < segments; ++k) {
        const long double f1 = t.freq[k];
        const long double f2 = bands ? t.band_end[k] : t.freq[k + 1];
        const long double g1 = t.value[k];
        const long double g2 = bands ? t.value[k] : t.value[k + 1];
        if (t.form == Interpolation::log_log && (g1 == 0.0L || g2 == 0.0L)) continue;
        b.lower += std::min(g1, g2) * (f2 - f1);
        b.upper += std::max(g1, g2) * (f2 - f1);
    }
    return b;
}

// A level, or a level times the highest frequency (1 Hz at least), within a
// factor 4 of the largest double.
bool has_huge_value(const PsdTable& t) {
    long double top = 1.0L;
    for (double f : t.freq) top = std::max(top, static_cast<long double>(f));
    for (double f : t.band_end) top = std::max(top, static_cast<long double>(f));
    for (double g : t.value) {
        if (g * top > static_cast<long double>(DBL_MAX) / 4.0L) return true;
    }
    return false;
}

void check_mean_square(const PsdTable& table, const GivenSpectrum& spectrum) {
    const double ms = spectrum_mean_square(spectrum);
    fuzz::require(!std::isnan(ms), "mean square is NaN");
    fuzz::require(ms >= 0.0, "mean square below 0");
    const Bounds b = mean_square_bounds(table);
    if (b.upper > static_cast<long double>(DBL_MAX) || has_huge_value(table)) return;  // may be infinite
    if (!std::isfinite(ms)) {
        fuzz::finding("an infinite mean square of a table whose bound is finite",
                      std::to_string(static_cast<double>(b.upper)));
    }
    const long double slack = 1e-290L;
    if (ms < b.lower * (1.0L - 1e-6L) - slack || ms > b.upper * (1.0L + 1e-6L) + slack) {
        fuzz::finding("mean square outside its bounds",
                      std::to_string(ms) + " not in [" + std::to_string(static_cast<double>(b.lower)) +
                          ", " + std::to_string(static_cast<double>(b.upper)) + "]");
    }
    const double rms = psd_table_rms(table);
    fuzz::require(std::isfinite(rms) && rms >= 0.0, "rms not finite or below 0 for a finite mean square");
}

void check_moments(const PsdTable& table, const GivenSpectrum& spectrum) {
    const double low = std::max(table.freq.front(), 1e-3);
    const double high = table.form == Interpolation::bands ? table.band_end.back() : table.freq.back();
    if (!(high > low)) return;
    const double f_nat = std::sqrt(low) * std::sqrt(high);
    for (forcepsd::ResponseMetric metric :
         {forcepsd::ResponseMetric::transmitted_force, forcepsd::ResponseMetric::relative_displacement}) {
        double m[4] = {0, 0, 0, 0};
        spectrum_response_moments(spectrum, metric, f_nat, 0.05, m);
        for (int p = 0; p < 4; ++p) {
            if (std::isnan(m[p]) || m[p] < 0.0) {
                fuzz::finding("a response moment NaN or below 0",
                              "m[" + std::to_string(p) + "] = " + std::to_string(m[p]) + " at fn " +
                                  std::to_string(f_nat) + " Hz, " +
                                  forcepsd::response_metric_name(metric));
            }
        }
    }
}

void read_as(const std::string& path, Interpolation form) {
    PsdTable table;
    try {
        table = read_psd_table(path, form);
    } catch (const forcepsd::RunError& error) {
        fuzz::check_refusal(error, {forcepsd::ErrorKind::input});
        return;
    } catch (const std::exception& error) {
        fuzz::unexpected_exception(error);
    }
    fuzz::require(table.form == form, "a table of another form");
    fuzz::require(table.freq.size() == table.value.size(), "columns of different lengths");
    fuzz::require(form == Interpolation::bands ? table.band_end.size() == table.freq.size()
                                               : table.band_end.empty(),
                  "band ends that do not fit the form");
    const std::string problem = table_problem(form, table.freq, table.value, table.band_end);
    if (!problem.empty()) fuzz::finding("the reader gave a table that breaks its rules", problem);
    const GivenSpectrum spectrum = spectrum_of(table);
    check_mean_square(table, spectrum);
    check_moments(table, spectrum);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_stdout();
    fuzz::remove_scratch_folder_at_exit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzz::scratch_folder() + "/table.psd";
    fuzz::write_file(path, data, size);
    for (Interpolation form : {Interpolation::log_log, Interpolation::linear, Interpolation::bands}) {
        read_as(path, form);
    }
    return 0;
}
