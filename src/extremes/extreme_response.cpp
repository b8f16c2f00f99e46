// extreme_response.cpp - extreme response spectra: the history's largest
// response (transmitted force or relative displacement, kept by the input
// filter pass) against the expected largest of the optimum PSD over the PSD
// duration, and the file of both.
#include "extreme_response.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fds.h"
#include "result_file.h"

namespace {

// Euler's constant as it enters Davenport's mean of the largest peak.
const double kEulerGamma = 0.5772;

}  // namespace

double expected_largest_peak(double m0, double m2, double duration) {
    if (!(m0 > 0.0) || !std::isfinite(m0)) return 0.0;
    const double rms = std::sqrt(m0);
    const double crossings = std::sqrt(m2 / m0) * duration;  // nu T
    double u = std::sqrt(2.0);
    if (crossings > kSmallestCrossingCount) u = std::sqrt(2.0 * std::log(crossings));
    return rms * (u + kEulerGamma / u);
}

// For every damping case i and natural frequency fn[j], the response PSD of
// the current sam_psd and its moments as the search takes them, then the
// expected largest transmitted force over the PSD duration.
void expected_peaks_of_moments(const std::vector<double>& moments, double duration,
                               std::vector<double>& peak) {
    peak.assign(moments.size() / 4, 0.0);
    for (std::size_t lane = 0; lane < peak.size(); ++lane) {
        peak[lane] = expected_largest_peak(moments[lane * 4], moments[lane * 4 + 2], duration);
    }
}

double ers_margin_factor(double db) { return db == 0.0 ? 1.0 : std::pow(10.0, db / 20.0); }

void FDS::check_raised_peaks() {
    const double margin = ers_margin_factor(ers_margin_db);
    if (margin == 1.0) return;
    double largest = 0.0;
    for (double peak : peak_response) largest = std::max(largest, peak);
    if (std::isfinite(largest * margin)) return;
    char text[200];
    std::snprintf(text, sizeof text,
                  "ers_margin_db: the input's largest response (%g) times the margin's factor %g overflows",
                  largest, margin);
    fail(forcepsd::ErrorKind::settings, text, std::string("\n Error: ") + text + ". \n", false);
}

void FDS::expected_test_peaks() {
    if (!given_moments.empty()) {
        expected_peaks_of_moments(given_moments, duration, test_peak);
        return;
    }
    prepare_search_tables();
    candidate_log_steps();
    const std::size_t ngrid = fn.size();
    test_peak.assign(damp.size() * ngrid, 0.0);
    for (std::size_t i = 0; i < damp.size(); ++i) {
        for (std::size_t j = 0; j < ngrid; ++j) {
            response_psd_of(static_cast<int>(i), static_cast<int>(j));
            response_moments(static_cast<int>(i), static_cast<int>(j));
            test_peak[i * ngrid + j] = expected_largest_peak(m0, m2, duration);
        }
    }
}

// extreme_response_Q<Q text>.txt per damping case, one line per grid point:
// natural frequency (Hz), the history's largest |transmitted force|, the
// test's expected largest and test / history, each " %14.7e" as in the damage
// files.  Where the test's peak exceeds the history's anywhere, one line on
// standard error names the worst ratio and its natural frequency.  Nothing is
// printed on standard output.  Needs sam_psd of the optimum PSD.
void FDS::write_extreme_response() {
    expected_test_peaks();
    const std::size_t ngrid = fn.size();
    if (peak_response.size() < damp.size() * ngrid) return;
    // The input's extreme response the test is held against, raised by the
    // margin (ers_margin_db, 0 unless asked for; the factor is then 1 exactly).
    const double margin = ers_margin_factor(ers_margin_db);
    worst_ers_ratio = 0.0;
    // Whose largest response the test is held against: a life profile with
    // a psd, sine or sweep event is no longer a history's alone.
    bool synthetic_events = false;
    for (const MissionEvent& event : mission_events) {
        synthetic_events = synthetic_events || event.spec.kind != forcepsd::EventKind::history;
    }
    const char* whose = synthetic_events ? "life's" : "history's";
    bool over_test = false;
    // With shocks, the life's peak is the envelope of the vibration's and the
    // shocks' SRS: both ratios are kept, and the warning names the event.
    const bool shocks = !shock_spectra.empty() && vibration_peak.size() == peak_response.size();
    over_test_figures.assign(shocks ? damp.size() : 0, OverTestFigures());
    for (std::size_t i = 0; i < damp.size(); ++i) {
        char q_text[kQTextLength];
        format_case_text(q_text, sizeof q_text, Q[i]);
        char name[kNameLength];
        std::snprintf(name, sizeof name, "extreme_response_Q%s.txt", q_text);
        // Its messages go to standard error, like the warnings: the console
        // text of standard output stays what it has always been.
        ResultFile file;
        const bool created = create_result(file, name, forcepsd::Report::warning);
        double worst_ratio = 0.0;
        double worst_fn = 0.0;
        for (std::size_t k = 0; k < ngrid; ++k) {
            const double history = peak_response[i * ngrid + k] * margin;
            const double test = test_peak[i * ngrid + k];
            // history > 0 wherever the run got this far: a history whose
            // filter output is 0 does no damage and ends the run before.
            const double ratio = test / history;
            if (created) {
                file.print(" %14.7e \t %14.7e \t %14.7e \t %14.7e\n", fn[k], history, test, ratio);
            }
            if (ratio > worst_ratio) {
                worst_ratio = ratio;
                worst_fn = fn[k];
                if (shocks) {
                    over_test_figures[i].life_ratio = ratio;
                    over_test_figures[i].life_fn = fn[k];
                    over_test_figures[i].life_entry = peak_source[i * ngrid + k];
                }
            }
            if (shocks && vibration_peak[i * ngrid + k] > 0.0) {
                const double vibration = test / (vibration_peak[i * ngrid + k] * margin);
                if (vibration > over_test_figures[i].vibration_ratio) {
                    over_test_figures[i].vibration_ratio = vibration;
                    over_test_figures[i].vibration_fn = fn[k];
                }
            }
            if (ratio > worst_ers_ratio) {
                worst_ers_ratio = ratio;
                worst_ers_fn = fn[k];
                worst_ers_q = Q[i];
            }
        }
        if (created) finish_result(file, forcepsd::Report::warning);
        if (worst_ratio > 1.0) {
            const char* what = response_metric == forcepsd::ResponseMetric::relative_displacement
                                   ? "relative displacement"
                                   : "transmitted force";
            const int entry = shocks ? over_test_figures[i].life_entry : -1;
            if (entry < 0) {
                say(forcepsd::Report::warning,
                             "forcepsd: warning: Q = %g: the test's expected peak %s"
                             " exceeds the %s largest, by up to %.4g times at %.4g Hz\n",
                             Q[i], what, whose, worst_ratio, worst_fn);
            } else {
                const forcepsd::Event& spec = mission_events[static_cast<std::size_t>(entry)].spec;
                const bool by_shock = spec.kind == forcepsd::EventKind::shock;
                say(forcepsd::Report::warning,
                    "forcepsd: warning: Q = %g: the test's expected peak %s exceeds the %s largest, by up"
                    " to %.4g times at %.4g Hz, where %s%s sets it\n",
                    Q[i], what, whose, worst_ratio, worst_fn, by_shock ? "the shock response spectrum of " : "",
                    spec.label.c_str());
            }
            over_test = true;
        }
    }
    // Once for the run: the time compression behind an over-test, and a test
    // longer than the life it stands for.
    if (!events_from_job || !(life_duration > 0.0) || !(duration > 0.0)) return;
    if (over_test) {
        say(forcepsd::Report::warning,
            "forcepsd: warning: the time compression is %.4g (a life of %.6g sec tested in %.6g sec)\n",
            life_duration / duration, life_duration, duration);
    }
    if (duration > life_duration) {
        say(forcepsd::Report::warning,
            "forcepsd: warning: the test (%.6g sec) is longer than the life it stands for (%.6g sec):"
            " a time compression of %.4g\n",
            duration, life_duration, life_duration / duration);
    }
}
