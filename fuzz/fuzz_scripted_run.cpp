// fuzz_scripted_run.cpp - whole runs (forcepsd::derive) on tiny generated
// inputs with settings the fuzzer picks: the bytes choose a history (64 to
// 2,048 samples of a sine, noise, a square wave, an impulse, a constant or
// zeros, at amplitudes from 0 through 1e-30 to 1e15, in memory or as a text
// file, its step even or jittered), sometimes a life profile around it
// (a psd, sine or sweep event), sometimes a PSD table to check, and every
// setting from lists of ordinary and borderline values (fmin, fmax, Q, b,
// duration, trials, breakpoints, slopes, damage model, metric, damage factor,
// ERS margin, tolerance, a tiny refinement).  A run either refuses with
// RunError(settings or input), one line, and leaves nothing in its output
// folder, or completes and writes only whole files whose numbers are all
// finite (summary.json's too).  Runs stay small (at most 5 trials, about a
// dozen natural frequencies, one thread) so that a million fit in hours.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "forcepsd.h"
#include "fuzz_files.h"
#include "fuzz_util.h"

namespace {

// The index runs from 0 to N - 1, with N taken from the array, so a list can change length without
// other edits. Adding, removing or reordering entries does change what a saved input decodes to.
// When the bytes run out the provider returns the low end of the range, so the first entry of a
// list is its default.
template <typename T, std::size_t N>
T pick(FuzzedDataProvider& fdp, const T (&values)[N]) {
    return values[fdp.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
}

// ---- the history ------------------------------------------------------------

enum class Shape { sine, noise, square, impulse, constant, zeros };

// The two vectors run in parallel: make_history appends to both for each sample, and history_text
// indexes force by the length of time.
struct History {
    std::vector<double> time;   // s
    std::vector<double> force;  // force units
};

History make_history(FuzzedDataProvider& fdp) {
    // The lengths 2 and 3 are the shortest histories a run can be given.
    const int sizes[] = {256, 64, 100, 512, 1000, 2048, 2, 3};
    const double steps[] = {1e-3, 1e-4, 1.0 / 2048.0, 0.01, 2.5e-4};
    const double amplitudes[] = {0.0, 1e-30, 1e-6, 1.0, 100.0, 1e6, 1e15};
    const double frequencies[] = {5.0, 30.0, 50.0, 123.4, 400.0};
    const Shape shapes[] = {Shape::sine, Shape::noise, Shape::square,
                            Shape::impulse, Shape::constant, Shape::zeros};
    const int n = pick(fdp, sizes);
    const double dt = pick(fdp, steps);
    const double amplitude = pick(fdp, amplitudes);
    // The offset shifts the whole wave by half its amplitude: a sine of amplitude 100 then runs
    // from -50 to 150, and the zeros shape becomes a constant 50.
    const double offset = fdp.ConsumeBool() ? amplitude * 0.5 : 0.0;
    const double frequency = pick(fdp, frequencies);
    const Shape shape = pick(fdp, shapes);
    // One value in eight turns jitter on, and it is the value 0, so an input whose bytes have run
    // out gets uneven steps.
    const bool jitter = fdp.ConsumeIntegralInRange<int>(0, 7) == 0;
    // Setting the lowest bit makes the seed odd, so seeds 6 and 7 give the same sequence.
    std::uint32_t state = fdp.ConsumeIntegral<std::uint32_t>() | 1u;
    History h;
    for (int k = 0; k < n; ++k) {
        // The state advances for every shape, not only for noise, because the jitter below draws
        // on it too. Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        state = state * 1664525u + 1013904223u;  // the noise: a linear congruence
        // The top 24 bits give 0 to 16777215; dividing by 2^23 and subtracting 1 maps them to -1
        // inclusive up to 1 exclusive.
        const double unit_noise = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
        const double t = k * dt;
        double value = 0.0;
        switch (shape) {
            case Shape::sine: value = std::sin(2.0 * M_PI * frequency * t); break;
            case Shape::noise: value = unit_noise; break;
            case Shape::square: value = std::sin(2.0 * M_PI * frequency * t) >= 0.0 ? 1.0 : -1.0; break;
            // The single nonzero sample sits a third of the way in: index 85 of 256, index 1 of 3,
            // and index 0 of 2.
            case Shape::impulse: value = k == n / 3 ? 1.0 : 0.0; break;
            case Shape::constant: value = 1.0; break;
            case Shape::zeros: value = 0.0; break;
        }
        // Only odd samples move, and only later, by less than 0.6 of a step, so times still
        // increase strictly. With dt 0.01 and unit_noise 0.5, sample 1 moves from 0.01 to 0.0145.
        h.time.push_back(jitter ? t + 0.3 * dt * (unit_noise + 1.0) * (k % 2) : t);
        h.force.push_back(offset + amplitude * value);
    }
    return h;
}

// Times get 17 significant digits, enough to read back as the same double, so small steps and
// jitter survive. Forces get 9 and are rounded, so a run from text can differ slightly from the
// same history in memory.
std::string history_text(const History& h) {
    std::string text = "time force\n";
    char line[96];
    for (std::size_t k = 0; k < h.time.size(); ++k) {
        std::snprintf(line, sizeof line, "%.17g %.9g\n", h.time[k], h.force[k]);
        text += line;
    }
    return text;
}

// ---- the settings -------------------------------------------------------------

forcepsd::Settings make_settings(FuzzedDataProvider& fdp) {
    // The draws below follow a fixed order, one per statement, and that order is part of how a
    // saved input decodes; moving one changes the meaning of the bytes for those after it.
    const double fmins[] = {10.0, 20.0, 1.0, 100.0, 400.0, 0.0, -5.0, 1e-3, 3000.0};
    const double band_ratios[] = {4.0, 2.0, 1.5, 1.05, 1.0, 0.5, 8.0};
    const int densities[] = {6, 6, 12, 5, 97};
    const double qs[] = {10.0, 0.5, 0.51, 1.0, 5.0, 50.0, 1000.0};
    const double bs[] = {4.0, 0.1, 1.0, 3.0, 8.0, 12.0, 20.0, 0.0};
    const int trials[] = {1, 2, 3, 5, 0};
    const int breakpoints[] = {3, 4, 5, 6, 8, 2, 41};
    const double durations[] = {1.0, 1e-6, 0.01, 3600.0, 1e7, 0.0, -1.0};
    const double slopes[] = {3.0, 12.0, 0.0, 60.0, -6.0};
    const double factors[] = {1.0, 2.0, 0.5, 1e-300, 1e300, 0.0};
    const double margins[] = {0.0, 3.0, 100.0, -3.0};
    const double sample_rates[] = {0.0, 1000.0, 4096.0, 10.0};
    // Repeated entries act as weights: 0 fills four of the six places, so about two runs in three
    // keep it.
    const int refines[] = {0, 0, 0, 0, 5, 20};
    const double tolerances[] = {1e-3, 0.0, 0.5};
    const forcepsd::Units units[] = {forcepsd::Units::metric, forcepsd::Units::newton,
                                     forcepsd::Units::g, forcepsd::Units::english};
    const forcepsd::DamageModel models[] = {forcepsd::DamageModel::counts, forcepsd::DamageModel::dirlik,
                                            forcepsd::DamageModel::narrowband};
    const forcepsd::ResponseMetric metrics[] = {forcepsd::ResponseMetric::transmitted_force,
                                                forcepsd::ResponseMetric::relative_displacement};
    forcepsd::Settings s;
    s.units = pick(fdp, units);
    s.fmin = pick(fdp, fmins);
    // fmax is scaled from the fmin just drawn, so the bands can be ordinary, empty or reversed: 10
    // with ratio 4 gives 40, ratio 1 gives fmax equal to fmin, and -5 with ratio 4 gives -20.
    s.fmax = s.fmin * pick(fdp, band_ratios);
    s.points_per_octave = pick(fdp, densities);
    // The list holds one to three values and is never empty, but the same value may be drawn
    // twice; b below is filled the same way.
    const int nq = fdp.ConsumeIntegralInRange<int>(1, 3);
    for (int i = 0; i < nq; ++i) s.q.push_back(pick(fdp, qs));
    const int nb = fdp.ConsumeIntegralInRange<int>(1, 3);
    for (int i = 0; i < nb; ++i) s.b.push_back(pick(fdp, bs));
    s.trials = pick(fdp, trials);
    s.breakpoints = pick(fdp, breakpoints);
    s.slope_limited = fdp.ConsumeBool();
    // The limit is drawn only when it is in use; otherwise the field keeps its default and the
    // later draws take the bytes it would have used.
    if (s.slope_limited) s.slope_limit = pick(fdp, slopes);
    s.first_slope_positive = fdp.ConsumeBool();
    s.last_slope_negative = fdp.ConsumeBool();
    s.duration = pick(fdp, durations);
    s.sample_rate = pick(fdp, sample_rates);
    s.refine = pick(fdp, refines);
    s.damage_factor = pick(fdp, factors);
    s.ers_margin_db = pick(fdp, margins);
    s.tolerance = pick(fdp, tolerances);
    s.damage_model = pick(fdp, models);
    s.metric = pick(fdp, metrics);
    s.threads = 1;
    return s;
}

// A PSD table of 2 to 5 rows in the form, frequencies spread over the band,
// levels from zero to huge.
std::string table_text(FuzzedDataProvider& fdp, forcepsd::Interpolation form, double fmin, double fmax) {
    const double levels[] = {1.0, 1e-4, 0.0, 1e-300, 1e6, 1e300, 10.0};
    // The spread scales the exponent of the row frequencies: 1 ends at high, 0.5 at the geometric
    // mean of low and high, 2 as far again beyond high, and 1e-9 leaves the rows almost on top of
    // each other.
    const double spreads[] = {1.0, 0.5, 2.0, 1e-9};
    // At least two rows are needed, since the spacing divides by rows - 1.
    const int rows = fdp.ConsumeIntegralInRange<int>(2, 5);
    // Logarithmic spacing needs a positive low and a larger high, while the settings may hold
    // neither. An fmin of -5 with fmax -20 becomes a table from 1 to 2.
    const double low = fmin > 0.0 ? fmin : 1.0;
    const double high = fmax > low ? fmax : 2.0 * low;
    const double spread = pick(fdp, spreads);
    std::string text = "# frequency level\n";
    char line[128];
    for (int r = 0; r < rows; ++r) {
        // Rows are evenly spaced in the logarithm: low 10, high 40, three rows and spread 1 give
        // 10, 20 and 40.
        const double f = low * std::pow(high / low, spread * r / (rows - 1.0));
        if (form == forcepsd::Interpolation::bands) {
            // The upper edge uses the formula for the next row's lower edge, so each band starts
            // where the previous one ends. The last band therefore runs past the others: 40 to 80
            // in the case of 10 to 40 with three rows.
            const double f_next = low * std::pow(high / low, spread * (r + 1.0) / (rows - 1.0));
            std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", f, f_next, pick(fdp, levels));
        } else {
            std::snprintf(line, sizeof line, "%.17g %.17g\n", f, pick(fdp, levels));
        }
        text += line;
    }
    return text;
}

// Callers store the form before passing it to table_text, so the declared interpolation and the
// number of columns written agree.
forcepsd::Interpolation pick_form(FuzzedDataProvider& fdp) {
    const forcepsd::Interpolation forms[] = {forcepsd::Interpolation::log_log,
                                             forcepsd::Interpolation::linear,
                                             forcepsd::Interpolation::bands};
    return pick(fdp, forms);
}

// One event that is not a history: a psd, a sine or a sweep.
forcepsd::Event synthetic_event(FuzzedDataProvider& fdp, const forcepsd::Settings& s,
                                const std::string& folder) {
    const double repeats[] = {1.0, 0.5, 1000.0, 1e12};
    const double durations[] = {1.0, 10.0, 1e-3, 3600.0};
    const double amplitudes[] = {1.0, 100.0, 1e-30, 1e6, 1e15};
    const double rates[] = {1.0, 10.0, 100.0, 0.5};
    const double sweeps[] = {1.0, 2.0, 0.5};
    forcepsd::Event e;
    e.repeats = pick(fdp, repeats);
    // The same fallback as in table_text, so the sine and sweep events also get a positive, rising
    // band even when the settings do not: fmin 10 with fmax 5 gives 10 to 20.
    const double low = s.fmin > 0.0 ? s.fmin : 1.0;
    const double high = s.fmax > low ? s.fmax : 2.0 * low;
    // Each case fills only the fields its kind uses; the rest keep the defaults of Event.
    switch (fdp.ConsumeIntegralInRange<int>(0, 2)) {
        case 0:
            e.kind = forcepsd::EventKind::psd;
            e.interpolation = pick_form(fdp);
            e.psd_file = folder + "/event.psd";
            fuzz::write_file(e.psd_file, table_text(fdp, e.interpolation, low, high));
            e.duration = pick(fdp, durations);
            break;
        case 1:
            e.kind = forcepsd::EventKind::sine;
            // The exponent lies between 0 and 1, so the frequency stays within the band and is
            // spread evenly in its logarithm: 0.5 between 10 and 40 gives 20.
            e.frequency = low * std::pow(high / low, fdp.ConsumeProbability<double>());
            e.amplitude = pick(fdp, amplitudes);
            e.duration = pick(fdp, durations);
            break;
        default:
            e.kind = forcepsd::EventKind::sweep;
            e.from = low;
            e.to = high;
            e.amplitude = pick(fdp, amplitudes);
            e.log_spacing = fdp.ConsumeBool();
            e.rate = pick(fdp, rates);
            e.sweeps = pick(fdp, sweeps);
            break;
    }
    e.label = "fuzzed event";
    return e;
}

std::string list_text(const std::vector<double>& values) {
    std::string text;
    for (double v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
    return text;
}

// The settings and input of an execution in words, for a finding's report.
std::string describe(const forcepsd::Settings& s, const forcepsd::Input& input, const History& h) {
    double largest = 0.0;
    for (double f : h.force) largest = std::max(largest, std::fabs(f));
    char text[1024];
    // The step shown comes from the first two samples only, so with jitter it includes the shift
    // of sample 1. The temporaries behind c_str() live until the call ends, and text too long for
    // the buffer is cut off.
    std::snprintf(text, sizeof text,
                  "%zu samples, dt %g s, largest |force| %g, %s; fmin %g fmax %g ppo %d q %s b %s "
                  "trials %d breakpoints %d slope %s%g first+ %d last- %d duration %g sample_rate %g "
                  "refine %d damage_factor %g ers_margin_db %g tolerance %g model %s metric %s units %s "
                  "check %s (%s)",
                  h.force.size(), h.time.size() > 1 ? h.time[1] - h.time[0] : 0.0, largest,
                  !input.events.empty() ? "life profile" : input.file.empty() ? "in memory" : "text file",
                  s.fmin, s.fmax, s.points_per_octave, list_text(s.q).c_str(), list_text(s.b).c_str(),
                  s.trials, s.breakpoints, s.slope_limited ? "" : "off ", s.slope_limit,
                  s.first_slope_positive, s.last_slope_negative, s.duration, s.sample_rate, s.refine,
                  s.damage_factor, s.ers_margin_db, s.tolerance, forcepsd::damage_model_name(s.damage_model),
                  forcepsd::response_metric_name(s.metric), forcepsd::units_name(s.units),
                  s.check_psd.empty() ? "none" : "yes", forcepsd::interpolation_name(s.check_interpolation));
    // The text is copied out here because the loop reuses the buffer for each event.
    std::string words = text;
    for (const forcepsd::Event& e : input.events) {
        std::snprintf(text, sizeof text,
                      "; event %s repeats %g duration %g frequency %g amplitude %g from %g to %g rate %g "
                      "sweeps %g",
                      forcepsd::event_kind_name(e.kind), e.repeats, e.duration, e.frequency, e.amplitude,
                      e.from, e.to, e.rate, e.sweeps);
        words += text;
    }
    return words;
}

// ---- the run ----------------------------------------------------------------------

void run_once(FuzzedDataProvider& fdp) {
    const std::string in = fuzz::fresh_folder("in");
    const std::string out = fuzz::fresh_folder("out");
    const History history = make_history(fdp);
    forcepsd::Settings settings = make_settings(fdp);
    settings.output_dir = out;
    forcepsd::Input input;
    // Mode 0 passes the samples in memory, 1 names a text file, 2 builds a profile of that file
    // followed by a synthetic event, and 3 uses the synthetic event alone, although the history
    // file is still written.
    const int mode = fdp.ConsumeIntegralInRange<int>(0, 3);
    if (mode == 0) {
        input.time = history.time;
        input.force = history.force;
        input.name = "generated";
    } else {
        const std::string file = in + "/history.txt";
        fuzz::write_file(file, history_text(history));
        if (mode == 1) {
            input.file = file;
        } else {
            forcepsd::Event measured;
            measured.file = file;
            measured.label = "fuzzed history";
            if (mode == 2) input.events.push_back(measured);
            input.events.push_back(synthetic_event(fdp, settings, in));
        }
    }
    // About one run in four checks a table. It goes in the input folder, as the other generated
    // files do, so that the output folder holds nothing the harness wrote when check_nothing_left
    // looks at it.
    if (fdp.ConsumeIntegralInRange<int>(0, 3) == 0) {
        settings.check_interpolation = pick_form(fdp);
        settings.check_psd = in + "/check.psd";
        fuzz::write_file(settings.check_psd,
                         table_text(fdp, settings.check_interpolation, settings.fmin, settings.fmax));
    }

    // The description is stored before derive starts, so it is already in place if the run or a
    // check after it stops the process.
    fuzz::context() = describe(settings, input, history);
    fuzz::SilentObserver observer;
    try {
        const forcepsd::Result result = forcepsd::derive(settings, input, observer);
        fuzz::check_results(out, result);
    } catch (const forcepsd::RunError& error) {
        fuzz::check_refusal(error, {forcepsd::ErrorKind::settings, forcepsd::ErrorKind::input});
        fuzz::check_nothing_left(out, error);
    } catch (const std::exception& error) {
        fuzz::unexpected_exception(error);
    }
    // The folders are removed only after the checks, which are given the output folder.
    fuzz::remove_tree(out);
    fuzz::remove_tree(in);
}

}  // namespace

// libFuzzer calls this once before the first input, so the redirection and the exit cleanup are
// set up once per process and not per run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_stdout();
    fuzz::remove_scratch_folder_at_exit();
    return 0;
}

// Any size is accepted, including zero: with no bytes the draws fall to their lowest values,
// giving 256 samples of amplitude 0 in memory, with jitter and a table to check.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider fdp(data, size);
    run_once(fdp);
    return 0;
}
