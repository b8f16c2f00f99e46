// run_steps.cpp - single steps of a run (the grid, a history's
// damage, peaks and response, a PSD's damage) for front ends that script them, each on
// an FDS object set up as a run sets it up, so the numbers are the run's.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "breakpoint_psd.h"
#include "fds.h"
#include "resampled_history.h"
#include "forcepsd.h"
#include "settings_check.h"
#include "shock_pulse.h"
#include "shock_response.h"
#include "thread_pool.h"

namespace forcepsd {
namespace {

// Argument checks in these steps end here and throw RunError of kind settings, so a caller can
// tell a refused argument from a history that failed in resampling, which is thrown as kind input.
[[noreturn]] void bad(const std::string& message) { throw RunError(ErrorKind::settings, message); }

// Twelve significant digits keep messages readable: 0.1 shows as 0.1, not with the tail of its
// binary value. Two values that differ only beyond the twelfth digit therefore look the same in a
// message.
std::string shown(double value) {
    std::ostringstream text;
    text.precision(12);
    text << value;
    return text.str();
}

// The name becomes the message's prefix, so it must be the argument name the caller knows.
// Infinity would pass the comparison with 0, hence the separate finite test.
void require_positive(const char* name, double value) {
    if (!std::isfinite(value) || !(value > 0.0)) bad(std::string(name) + ": must be finite and above 0, not " + shown(value));
}

// Strictly rising also means no duplicates: 10, 20, 20 is refused with "20 follows 20". Later code
// relies on the order, taking fn.front() as the lowest and fn.back() as the highest natural
// frequency.
void require_grid(const std::vector<double>& fn) {
    if (fn.empty()) bad("fn: no natural frequency given");
    for (std::size_t k = 0; k < fn.size(); ++k) {
        require_positive("fn", fn[k]);
        if (k > 0 && !(fn[k] > fn[k - 1])) {
            bad("fn: natural frequencies must rise, but " + shown(fn[k]) + " follows " + shown(fn[k - 1]));
        }
    }
}

// With zeta = 1 / (2 q), a Q of 0.5 is critical damping (zeta 1). Only values above it leave an
// underdamped system that oscillates, so the bound itself is refused.
void require_q(double q) {
    if (!std::isfinite(q) || !(q > 0.5)) bad("q: must be finite and above 0.5, not " + shown(q));
}

// The number of Q has no upper limit here, because several_q_damage splits a long list into
// passes.
void require_q_values(const std::vector<double>& q) {
    if (q.empty()) bad("q: no Q given");
    for (double value : q) require_q(value);
}

// Unlike the Q list, the exponents are never split into passes: all of them go into one FDS
// object, so their number is held to kMaxCases.
void require_exponents(const std::vector<double>& b) {
    if (b.empty() || b.size() > static_cast<std::size_t>(kMaxCases)) {
        bad("b: must hold 1 to " + std::to_string(kMaxCases) + " values, not " + std::to_string(b.size()));
    }
    for (double value : b) require_positive("b", value);
}

// The history as the reader keeps it: float samples, every one finite.
std::vector<float> history_samples(const double* force, std::size_t n, double dt) {
    // Runs before the first read of force, so an empty or one-sample history is refused without
    // touching the pointer.
    if (n < 2) bad("force: at least two samples are needed, not " + std::to_string(n));
    require_positive("dt", dt);
    if (dt < 1e-10) bad("dt: the time step of " + shown(dt) + " sec is too small (the smallest is 1e-10 sec)");
    std::vector<float> samples(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The double is tested before it is narrowed, and the message counts samples from 0, as
        // the caller's array does.
        if (!std::isfinite(force[i])) bad("force: sample " + std::to_string(i) + " is " + shown(force[i]));
        samples[i] = static_cast<float>(force[i]);
    }
    return samples;
}

// response_metric_name gives an empty text for a value that is no enumerator, such as a number
// cast to ResponseMetric, so the list of valid metrics is kept in that one function.
void require_metric(ResponseMetric metric) {
    if (*response_metric_name(metric) == '\0') {
        bad(std::string("metric: must be ") + kResponseMetricNames + ", not " +
            std::to_string(static_cast<int>(metric)));
    }
}

// An analysis object with the grid, one damping case per Q, the exponents
// and the response metric.
std::unique_ptr<FDS> analysis_for(const std::vector<double>& fn, const std::vector<double>& q,
                                  const std::vector<double>& b, ResponseMetric metric) {
    require_metric(metric);
    std::unique_ptr<FDS> fds(new FDS);
    fds->observer = &silent_observer();
    fds->initialize();
    fds->response_metric = metric;
    fds->fn = fn;
    // back() needs a non-empty grid, so callers run require_grid before they come here.
    fds->fend = fn.back();
    fds->last_fn = static_cast<int>(fn.size()) - 1;
    fds->Q = q;
    fds->nq = static_cast<int>(q.size());
    // damp is rebuilt in step with Q, so damp[i] belongs to Q[i]: Q 10 gives 0.05, Q 25 gives
    // 0.02.
    fds->damp.clear();
    for (double value : q) fds->damp.push_back(1.0 / (2.0 * value));  // Q = 1 / (2 zeta)
    fds->bexp = b;
    fds->nb = static_cast<int>(b.size());
    // Comes after the grid, damping cases and exponents are in place, since the tables hold a cell
    // for each combination of the three.
    fds->size_damage_tables();
    return fds;
}

// With a single Q there is one damping case, so by_frequency returns just nfn * nb values, indexed
// k * nb + l.
std::unique_ptr<FDS> analysis_for(const std::vector<double>& fn, double q, const std::vector<double>& b,
                                  ResponseMetric metric) {
    return analysis_for(fn, std::vector<double>(1, q), b, metric);
}

// damage[(i * nfn + k) * nb + l] from a table in cell() layout, every case.
std::vector<double> by_frequency(const FDS& fds, const std::vector<double>& table) {
    const std::size_t nb = fds.bexp.size();
    const std::size_t nfn = fds.fn.size();
    std::vector<double> damage(fds.damp.size() * nfn * nb);
    for (std::size_t i = 0; i < fds.damp.size(); ++i) {
        for (std::size_t k = 0; k < nfn; ++k) {
            for (std::size_t l = 0; l < nb; ++l) {
                // Reorders the table so that the exponent runs fastest, then frequency, then
                // damping case. With 100 frequencies and 2 exponents, case 1, frequency 3,
                // exponent 1 lands at (1 * 100 + 3) * 2 + 1 = 207. Note that cell() takes the
                // exponent before the frequency.
                damage[(i * nfn + k) * nb + l] =
                    table[fds.cell(static_cast<int>(i), static_cast<int>(l), static_cast<int>(k))];
            }
        }
    }
    return damage;
}

// The samples and time step the filter runs on: the history resampled by
// `oversample` (resampled_history.h), or as it is for 1.
void oversampled(std::vector<float>& samples, double& dt, int oversample) {
    // Also reports a missing resampler for factors above 1, so that case stops here as a settings
    // error.
    const std::string problem = setting_value_problem("oversample", oversample);
    if (!problem.empty()) bad("oversample: " + problem);
    if (oversample == 1) return;
    std::vector<float> resampled;
    const std::string failed = oversample_history(samples.data(), samples.size(), oversample, resampled);
    if (!failed.empty()) throw RunError(ErrorKind::input, "force: " + failed);
    // Swapped in only after resampling succeeded. The time step must shrink with it, or the filter
    // would run at the wrong rate: a factor of 4 turns 0.001 s into 0.00025 s.
    samples.swap(resampled);
    dt /= oversample;
}

// The damage and the peaks of every Q, kMaxCases Q to a pass (the cases the
// damage table holds): damage as damage_spectrum returns it, peak[i * nfn + k].
void several_q_damage(const std::vector<float>& samples, double dt, const std::vector<double>& fn,
                      const std::vector<double>& q, const std::vector<double>& b, ResponseMetric metric,
                      std::vector<double>& damage, std::vector<double>& peak) {
    damage.clear();
    peak.clear();
    // The last pass may be shorter. If kMaxCases were 3, seven Q would run as 0 to 2, 3 to 5 and 6
    // alone.
    for (std::size_t first = 0; first < q.size(); first += kMaxCases) {
        const std::size_t end = std::min(q.size(), first + static_cast<std::size_t>(kMaxCases));
        const std::vector<double> part(q.begin() + first, q.begin() + end);
        std::unique_ptr<FDS> fds = analysis_for(fn, part, b, metric);
        std::vector<double> table, part_peak;
        fds->history_damage(samples.data(), samples.size(), dt, table, part_peak);
        const std::vector<double> part_damage = by_frequency(*fds, table);
        // Plain appending gives the right order because the damping case is the outermost index of
        // both results: each Q adds a block of nfn * nb damages and one of nfn peaks.
        damage.insert(damage.end(), part_damage.begin(), part_damage.end());
        peak.insert(peak.end(), part_peak.begin(), part_peak.end());
    }
}

}  // namespace

std::vector<double> grid(double fmin, double fmax, double dt, int points_per_octave) {
    require_positive("fmin", fmin);
    require_positive("fmax", fmax);
    if (!(fmin < fmax)) bad("fmin: must be below fmax (" + shown(fmax) + "), not " + shown(fmin));
    const std::string density = setting_value_problem("points_per_octave", points_per_octave);
    if (!density.empty()) bad("points_per_octave: " + density);
    // Estimates the size before anything is built, and needs the band and density already checked.
    // From 10 to 1280 Hz at 12 points per octave is 7 octaves, so 7 * 12 + 1 = 85 points, within
    // the limit.
    const std::string size = grid_size_problem(fmin, fmax, points_per_octave);
    if (!size.empty()) bad("fmin: " + size);
    if (!std::isfinite(dt) || dt < 0.0) bad("dt: must be finite and 0 or above, not " + shown(dt));
    if (dt > 0.0 && dt < 1e-10) bad("dt: the time step of " + shown(dt) + " sec is too small (the smallest is 1e-10 sec)");
    FDS fds;
    fds.observer = &silent_observer();
    fds.initialize();
    // The grid starts as fmin alone; frequency() builds the rest from the fields set below, so
    // they must all be set before it is called.
    fds.fn.assign(1, fmin);
    fds.fend = fmax;
    fds.points_per_octave = points_per_octave;
    fds.dt = dt;
    // A dt of 0 means there is no history. The sample rate is then infinite instead of the result
    // of a division by zero, and grid_without_history marks the case.
    fds.sr = dt > 0.0 ? 1.0 / dt : std::numeric_limits<double>::infinity();
    fds.grid_without_history = dt == 0.0;
    fds.frequency();
    return fds.fn;
}

std::vector<double> damage_spectrum(const double* force, std::size_t n, double dt, const std::vector<double>& fn,
                                    double q, const std::vector<double>& b, int threads,
                                    ResponseMetric metric, int oversample) {
    require_grid(fn);
    require_q(q);
    require_exponents(b);
    require_metric(metric);
    std::vector<float> samples = history_samples(force, n, dt);
    oversampled(samples, dt, oversample);
    // The pool is set up only after every argument has been accepted, so a refused call leaves the
    // thread setting as it was.
    configure_thread_pool(threads);
    std::unique_ptr<FDS> fds = analysis_for(fn, q, b, metric);
    std::vector<double> table, peak;
    fds->history_damage(samples.data(), samples.size(), dt, table, peak);
    return by_frequency(*fds, table);
}

std::vector<double> damage_spectrum(const double* force, std::size_t n, double dt, const std::vector<double>& fn,
                                    const std::vector<double>& q, const std::vector<double>& b, int threads,
                                    ResponseMetric metric, int oversample) {
    require_grid(fn);
    require_q_values(q);
    require_exponents(b);
    require_metric(metric);
    std::vector<float> samples = history_samples(force, n, dt);
    oversampled(samples, dt, oversample);
    configure_thread_pool(threads);
    std::vector<double> damage, peak;
    // Takes the dt that oversampled may have reduced, not the caller's. The peaks come out of the
    // same pass and are dropped here.
    several_q_damage(samples, dt, fn, q, b, metric, damage, peak);
    return damage;
}

std::vector<double> extreme_response(const double* force, std::size_t n, double dt, const std::vector<double>& fn,
                                     const std::vector<double>& q, int threads, ResponseMetric metric,
                                     int oversample) {
    require_grid(fn);
    require_q_values(q);
    require_metric(metric);
    std::vector<float> samples = history_samples(force, n, dt);
    oversampled(samples, dt, oversample);
    configure_thread_pool(threads);
    std::vector<double> damage, peak;
    // Only the peaks are returned, but the pass needs at least one exponent for its damage table,
    // so a single b of 1 stands in and its damage is discarded.
    several_q_damage(samples, dt, fn, q, std::vector<double>(1, 1.0), metric, damage, peak);
    return peak;
}

std::vector<double> extreme_response(const double* force, std::size_t n, double dt, const std::vector<double>& fn,
                                     double q, int threads, ResponseMetric metric, int oversample) {
    require_grid(fn);
    require_q(q);
    require_metric(metric);
    std::vector<float> samples = history_samples(force, n, dt);
    oversampled(samples, dt, oversample);
    configure_thread_pool(threads);
    // The exponent of 1 only fills the damage table's need for a case; the peaks hold one value
    // per natural frequency.
    std::unique_ptr<FDS> fds = analysis_for(fn, q, std::vector<double>(1, 1.0), metric);
    std::vector<double> table, peak;
    fds->history_damage(samples.data(), samples.size(), dt, table, peak);
    return peak;
}

ShockSpectrumResult shock_spectrum(const double* signal, std::size_t n, double dt, const std::vector<double>& fn,
                                   double q, ResponseMetric metric) {
    require_grid(fn);
    require_q(q);
    require_metric(metric);
    const std::vector<float> samples = history_samples(signal, n, dt);
    // The samples pass through float and back, so the spectrum sees the same rounded values as the
    // other steps.
    const std::vector<double> y(samples.begin(), samples.end());
    const double zeta = 1.0 / (2.0 * q);  // Q = 1 / (2 zeta)
    // One rest length serves the whole grid. It is worked out for the lowest natural frequency,
    // which has the longest period.
    const std::size_t rest = shock_rest_samples(fn.front(), zeta, dt);
    ShockSpectrumResult srs;
    srs.q = q;
    srs.time_step = dt;
    srs.rest = static_cast<double>(rest) * dt;
    // The calls below write through raw pointers, so each array must have its full length, one
    // value per natural frequency, beforehand.
    for (auto* part : {&srs.primary_max, &srs.primary_min, &srs.residual_max, &srs.residual_min, &srs.maximax}) {
        part->assign(fn.size(), 0.0);
    }
    ::shock_response_spectrum(y.data(), y.size(), rest, dt, fn.data(), fn.size(), zeta, metric,
                              srs.primary_max.data(), srs.primary_min.data(), srs.residual_max.data(),
                              srs.residual_min.data());
    // Formed from the four spectra just computed, so it has to come after them.
    shock_maximax(srs.primary_max.data(), srs.primary_min.data(), srs.residual_max.data(), srs.residual_min.data(),
                  fn.size(), srs.maximax.data());
    return srs;
}

std::vector<double> response_history(const double* force, std::size_t n, double dt, double fn, double q,
                                     ResponseMetric metric) {
    // The single frequency is wrapped as a one-point grid to pass the same checks, and damp[0]
    // below is the only damping case, 1 / (2 q).
    require_grid(std::vector<double>(1, fn));
    require_q(q);
    require_metric(metric);
    const std::vector<float> samples = history_samples(force, n, dt);
    std::unique_ptr<FDS> fds = analysis_for(std::vector<double>(1, fn), q, std::vector<double>(1, 1.0), metric);
    std::vector<double> out;
    fds->response_history(samples.data(), samples.size(), dt, fn, fds->damp[0], out);
    return out;
}

std::vector<double> psd_damage(const std::vector<double>& freq, const std::vector<double>& psd,
                               const std::vector<double>& fn, double q, const std::vector<double>& b,
                               double duration, DamageModel model, Interpolation form,
                               const std::vector<double>& band_end, ResponseMetric metric) {
    require_grid(fn);
    require_q(q);
    require_exponents(b);
    require_metric(metric);
    require_positive("duration", duration);
    // The table is put into an Event so that event_problem applies the rules of a job file's psd
    // event to it. Only the fields which that kind needs are filled.
    Event check;
    check.kind = EventKind::psd;
    check.psd_freq = freq;
    check.psd_value = psd;
    check.psd_band_end = band_end;
    check.interpolation = form;
    check.duration = duration;
    std::string problem = event_problem(check);
    if (!problem.empty()) {
        // "key "table", row 2: ..." -> "psd table, row 2: ..."
        const std::string key = "key \"table\"";
        // Only the prefix is replaced, so the row number and reason survive. Messages that start
        // otherwise, such as one on the duration, pass unchanged.
        if (problem.compare(0, key.size(), key) == 0) problem = "psd table" + problem.substr(key.size());
        bad(problem);
    }
    std::unique_ptr<FDS> fds = analysis_for(fn, q, b, metric);
    fds->duration = duration;
    fds->damage_model = model;
    fds->prepare_search_tables();
    // Sized like input_damage, so it has the cell() layout that by_frequency reads at the end.
    std::vector<double> table(fds->input_damage.size(), 0.0);
    std::vector<double> moments;
    fds->evaluation.damage_table_of_spectrum(
        *fds, spectrum_of_table(check.interpolation, check.psd_freq, check.psd_value, check.psd_band_end),
        moments, table.data());
    // Read after the evaluation has run: if cycles were refused, the whole result is rejected
    // instead of returning a table that lacks them.
    if (fds->evaluation.refused_cycles() > 0.0) {
        bad("duration: a response has " + shown(fds->evaluation.refused_cycles()) +
            " cycles, more than can be counted; shorten the duration");
    }
    return by_frequency(*fds, table);
}

}  // namespace forcepsd
