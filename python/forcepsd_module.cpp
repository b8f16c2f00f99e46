// forcepsd_module.cpp - the analysis core as the Python extension
// forcepsd._forcepsd.  Every function hands numpy arrays to the core library
// (float64 C-contiguous arrays without a copy, anything else converted once),
// releases the GIL while the core computes, and turns the core's errors into
// Python exceptions with the program's messages.  The Python package
// (forcepsd/__init__.py) wraps these in the documented functions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "forcepsd.h"
#include "settings_check.h"
#include "summary_json.h"

namespace py = pybind11;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The core's thread pool is one per process: calls from several Python
// threads take their turn (with the GIL released while they wait).
std::mutex& core_mutex() {
    // A function-local static is built on the first call, and the language makes that construction
    // happen once even when several threads arrive together.
    static std::mutex mutex;
    return mutex;
}

// The damage model a keyword names; ValueError for any other text.
forcepsd::DamageModel damage_model_named(const std::string& name) {
    // The starting value is a placeholder that gives the variable a defined state. It is returned
    // only after the lookup has reported success; on failure the exception leaves first.
    forcepsd::DamageModel model = forcepsd::DamageModel::counts;
    if (!forcepsd::damage_model_of_name(name, model)) {
        throw py::value_error(std::string("damage_model: must be ") + forcepsd::kDamageModelNames +
                              ", not \"" + name + "\"");
    }
    return model;
}

// The form of a PSD table a keyword names; ValueError for any other text.
forcepsd::Interpolation interpolation_named(const std::string& key, const std::string& name) {
    // The key is part of the message because this lookup serves several callers: the plain
    // "interpolation" keyword, the "check_interpolation" setting, and an event's key, which
    // arrives with its event number in front.
    forcepsd::Interpolation form = forcepsd::Interpolation::log_log;
    if (!forcepsd::interpolation_of_name(name, form)) {
        throw py::value_error(key + ": must be " + forcepsd::kInterpolationNames + ", not \"" + name + "\"");
    }
    return form;
}

// The response metric a keyword names; ValueError for any other text.
forcepsd::ResponseMetric metric_named(const std::string& name) {
    forcepsd::ResponseMetric metric = forcepsd::ResponseMetric::transmitted_force;
    if (!forcepsd::response_metric_of_name(name, metric)) {
        throw py::value_error(std::string("metric: must be ") + forcepsd::kResponseMetricNames +
                              ", not \"" + name + "\"");
    }
    return metric;
}

// ---- Errors -------------------------------------------------------------------

// A file that could not be opened, read or written is an OSError (a missing
// one FileNotFoundError); bad settings and bad data are a ValueError.
bool is_file_problem(const forcepsd::RunError& error) {
    // An output error counts as a file problem whatever its wording. For the other kinds the
    // message text decides, so rewording "cannot open", "cannot read" or "No such file" in the
    // core would turn an OSError into a ValueError here.
    if (error.kind() == forcepsd::ErrorKind::output) return true;
    const std::string text = error.what();
    return text.find("cannot open") != std::string::npos || text.find("cannot read") != std::string::npos ||
           text.find("No such file") != std::string::npos;
}

// Must be called with the GIL held, because it builds Python exceptions. The callers meet that by
// catching outside the block that released the GIL: unwinding has taken it back before the handler
// runs. Being noreturn, it also lets them use their result after the try block without a further
// check.
[[noreturn]] void raise_python_error(const forcepsd::RunError& error) {
    if (error.kind() == forcepsd::ErrorKind::interrupted) {
        // pybind11 raises through two steps: the C API sets Python's error indicator, then
        // error_already_set picks it up and carries it as a C++ exception to the binding layer.
        // Throwing without setting the indicator first would leave nothing to raise.
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        throw py::error_already_set();
    }
    if (is_file_problem(error)) {
        const std::string text = error.what();
        // FileNotFoundError is a subclass of OSError, so Python code that catches OSError sees
        // both cases.
        PyObject* kind = text.find("No such file") != std::string::npos ? PyExc_FileNotFoundError : PyExc_OSError;
        PyErr_SetString(kind, error.what());
        throw py::error_already_set();
    }
    throw py::value_error(error.what());
}

// ---- Arrays ---------------------------------------------------------------------

std::vector<double> to_vector(const Array& values) {
    // Copies the elements, so the vector stays valid after the numpy array is gone. The callers in
    // this file pass arrays already checked to be one-dimensional.
    return std::vector<double>(values.data(), values.data() + values.size());
}

// Shared check for the array arguments. ensure() gives a null handle and clears Python's own error
// when the object can't be converted, which is why the result is tested and a message naming the
// argument is raised instead.
Array one_dimensional(const py::object& object, const char* name) {
    Array values = Array::ensure(object);
    if (!values) throw py::value_error(std::string(name) + ": must be an array of numbers");
    // A bare number converts to an array of zero dimensions and is refused here, as is a table. An
    // empty one-dimensional array passes.
    if (values.ndim() != 1) {
        throw py::value_error(std::string(name) + ": must be one-dimensional, not of " +
                              std::to_string(values.ndim()) + " dimensions");
    }
    return values;
}

// b as one number or a sequence of numbers.
std::vector<double> exponents(const py::object& b) {
    // A bare number becomes a zero-dimensional array of size 1, so b = 4 gives {4} and b = [4, 8]
    // gives {4, 8} through the same copy. An empty sequence gives an empty vector.
    Array values = Array::ensure(b);
    if (!values || values.ndim() > 1) throw py::value_error("b: must be a number or a sequence of numbers");
    return std::vector<double>(values.data(), values.data() + values.size());
}

// q as one number (then `several` is false) or a one-dimensional sequence.
std::vector<double> q_values(const py::object& q, bool& several) {
    Array values = Array::ensure(q);
    if (!values || values.ndim() > 1) throw py::value_error("q: must be a number or a sequence of numbers");
    // Remembers the form of the argument, not its length: q = 10 and q = [10] both give one value,
    // but the second keeps a leading Q axis of length 1 in the returned array.
    several = values.ndim() == 1;
    return std::vector<double>(values.data(), values.data() + values.size());
}

// An array of the given shape from a flat vector, row major.
py::array_t<double> shaped(const std::vector<double>& values, const std::vector<py::ssize_t>& shape) {
    // The product of the shape must equal values.size(), since the copy below goes by the vector's
    // length and does not compare the two. The new array owns its memory, so the vector may be
    // destroyed afterwards.
    py::array_t<double> out(shape);
    if (!values.empty()) std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(double));
    return out;
}

// rows x columns from a flat vector, row major.
py::array_t<double> matrix(const std::vector<double>& values, std::size_t rows, std::size_t columns) {
    // The value at row r and column c is taken from values[r * columns + c], so the vector must
    // hold rows * columns numbers in that order.
    py::array_t<double> out({rows, columns});
    std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(double));
    return out;
}

py::array_t<double> vector_array(const std::vector<double>& values) {
    // With no elements the copy is skipped, because an empty vector may hand out a null pointer,
    // which memcpy does not accept even for zero bytes.
    py::array_t<double> out(values.size());
    if (!values.empty()) std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(double));
    return out;
}

// One history's Welch PSD as a dict of arrays and figures.
py::dict measured_psd_dict(const forcepsd::MeasuredPsd& psd) {
    py::dict out;
    // The "name" key is left out for an unnamed history, so Python code has to test for it instead
    // of indexing it directly.
    if (!psd.name.empty()) out["name"] = psd.name;
    out["freq"] = vector_array(psd.freq);
    out["average"] = vector_array(psd.average);
    out["max_hold"] = vector_array(psd.max_hold);
    out["resolution"] = psd.resolution;
    out["segment_length"] = psd.segment_length;
    out["segments"] = psd.segments;
    out["time_step"] = psd.time_step;
    return out;
}

// ---- The single steps -------------------------------------------------------------

py::array_t<double> grid(double fmin, double fmax, double dt, double points_per_octave) {
    // A fraction or a number out of range is refused before it becomes an int.
    const std::string problem = forcepsd::setting_value_problem("points_per_octave", points_per_octave);
    // An empty text from the settings check means the value is accepted. The argument is a double
    // so that 12.5 reaches this check and gets its message, where an int parameter would have been
    // refused by pybind11 with a TypeError.
    if (!problem.empty()) throw py::value_error("points_per_octave: " + problem);
    std::vector<double> fn;
    try {
        // The cast can't drop a fraction, because the check above has already turned such values
        // away. This call keeps the GIL and does not take the core mutex.
        fn = forcepsd::grid(fmin, fmax, dt, static_cast<int>(points_per_octave));
    } catch (const forcepsd::RunError& error) {
        raise_python_error(error);
    }
    return vector_array(fn);
}

// q one number: (len(fn), len(b)); a sequence of Q: (len(q), len(fn), len(b)),
// every Q in one pass of the input stage.
py::array_t<double> damage_spectrum(const py::object& force_object, double dt, const py::object& fn_object,
                                    const py::object& q_object, const py::object& b_object, int threads,
                                    const std::string& metric_name, int oversample) {
    // The metric name and the arguments are converted first, while the GIL is held and before the
    // core's turn is taken, so a bad argument fails at once without waiting for another thread's
    // run.
    const forcepsd::ResponseMetric metric = metric_named(metric_name);
    // The local handle keeps a reference to the numpy array, so the pointer handed to the core
    // stays valid while the GIL is released. fn, q and b are copied into vectors instead.
    const Array force = one_dimensional(force_object, "force");
    const std::vector<double> fn = to_vector(one_dimensional(fn_object, "fn"));
    bool several = false;
    const std::vector<double> q = q_values(q_object, several);
    const std::vector<double> b = exponents(b_object);
    std::vector<double> damage;
    try {
        // The GIL has to go before the mutex is awaited. A thread waiting for the mutex with the
        // GIL in hand would block a derive() run that owns the mutex and needs the GIL for a
        // progress call, and neither could go on. Leaving the block undoes them in reverse: mutex
        // first, then the GIL is taken back.
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> turn(core_mutex());
        damage = forcepsd::damage_spectrum(force.data(), static_cast<std::size_t>(force.size()), dt, fn, q, b,
                                           threads, metric, oversample);
    } catch (const forcepsd::RunError& error) {
        raise_python_error(error);
    }
    const py::ssize_t nfn = static_cast<py::ssize_t>(fn.size()), nb = static_cast<py::ssize_t>(b.size());
    // The flat result is read with Q outermost, then fn, then b. For 2 Q, 30 frequencies and 2
    // exponents it holds 120 numbers, and the one for Q i, frequency k and exponent j is at i * 60
    // + k * 2 + j.
    if (several) return shaped(damage, {static_cast<py::ssize_t>(q.size()), nfn, nb});
    // For a bare q the leading axis is dropped; the same 30 frequencies and 2 exponents then give
    // an array of 30 x 2.
    return shaped(damage, {nfn, nb});
}

// q one number: (len(fn),); a sequence of Q: (len(q), len(fn)).
py::array_t<double> extreme_response(const py::object& force_object, double dt, const py::object& fn_object,
                                     const py::object& q_object, int threads, const std::string& metric_name,
                                     int oversample) {
    // Follows the same path as damage_spectrum: convert under the GIL, release it, take the core's
    // turn, compute, then shape the flat result. There is no exponent here, so the b axis is
    // missing.
    const forcepsd::ResponseMetric metric = metric_named(metric_name);
    const Array force = one_dimensional(force_object, "force");
    const std::vector<double> fn = to_vector(one_dimensional(fn_object, "fn"));
    bool several = false;
    const std::vector<double> q = q_values(q_object, several);
    std::vector<double> peak;
    try {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> turn(core_mutex());
        peak = forcepsd::extreme_response(force.data(), static_cast<std::size_t>(force.size()), dt, fn, q,
                                          threads, metric, oversample);
    } catch (const forcepsd::RunError& error) {
        raise_python_error(error);
    }
    const py::ssize_t nfn = static_cast<py::ssize_t>(fn.size());
    // Two Q and 30 frequencies give 2 x 30, with the peak for Q i and frequency k at i * 30 + k.
    if (several) return shaped(peak, {static_cast<py::ssize_t>(q.size()), nfn});
    return shaped(peak, {nfn});
}

// The parts of a shock response spectrum as a dict of arrays.
py::dict shock_spectrum_dict(const forcepsd::ShockSpectrumResult& srs) {
    py::dict out;
    // The arrays are copies, so the dict does not depend on the result's lifetime. result_dict
    // uses this for the shocks of a run as well and adds further keys, so a key renamed here
    // changes both outputs.
    out["primary_max"] = vector_array(srs.primary_max);
    out["primary_min"] = vector_array(srs.primary_min);
    out["residual_max"] = vector_array(srs.residual_max);
    out["residual_min"] = vector_array(srs.residual_min);
    out["maximax"] = vector_array(srs.maximax);
    out["rest"] = srs.rest;
    return out;
}

// Takes one Q as a plain number, unlike damage_spectrum and extreme_response, so the returned
// arrays have no Q axis. It still waits for the core's turn although it has no thread count to
// pass.
py::dict srs(const py::object& signal_object, double dt, const py::object& fn_object, double q,
             const std::string& metric_name) {
    const forcepsd::ResponseMetric metric = metric_named(metric_name);
    const Array signal = one_dimensional(signal_object, "signal");
    const std::vector<double> fn = to_vector(one_dimensional(fn_object, "fn"));
    forcepsd::ShockSpectrumResult spectrum;
    try {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> turn(core_mutex());
        spectrum = forcepsd::shock_spectrum(signal.data(), static_cast<std::size_t>(signal.size()), dt, fn, q,
                                            metric);
    } catch (const forcepsd::RunError& error) {
        raise_python_error(error);
    }
    return shock_spectrum_dict(spectrum);
}

// Works for a single pair of fn and q, both plain numbers, and returns one flat array as long as
// the response the core hands back.
py::array_t<double> response_history(const py::object& force_object, double dt, double fn, double q,
                                     const std::string& metric_name) {
    const forcepsd::ResponseMetric metric = metric_named(metric_name);
    const Array force = one_dimensional(force_object, "force");
    std::vector<double> response;
    try {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> turn(core_mutex());
        response = forcepsd::response_history(force.data(), static_cast<std::size_t>(force.size()), dt, fn, q,
                                              metric);
    } catch (const forcepsd::RunError& error) {
        raise_python_error(error);
    }
    return vector_array(response);
}

// Releases the GIL but does not take the core mutex, so it can run while another thread's call
// holds the core's turn. A change that made this core function use the shared pool would need the
// lock added here.
py::dict welch(const py::object& signal_object, double dt, double resolution) {
    const Array signal = one_dimensional(signal_object, "signal");
    forcepsd::MeasuredPsd psd;
    try {
        py::gil_scoped_release unlocked;
        psd = forcepsd::welch(signal.data(), static_cast<std::size_t>(signal.size()), dt, resolution);
    } catch (const forcepsd::RunError& error) {
        raise_python_error(error);
    }
    return measured_psd_dict(psd);
}

// Like welch, this computes with the GIL released and without the core mutex.
py::array_t<double> synthesize(const py::object& freq_object, const py::object& psd_object, double sample_rate,
                               double seconds, double seed, const std::string& form_name) {
    const forcepsd::Interpolation form = interpolation_named("interpolation", form_name);
    // Written as a negated equality so that NaN is refused: NaN is not equal to its own floor.
    // Infinity passes that test and is caught by the upper bound. 7.0 is accepted and 7.5 is not,
    // as its floor is 7. The bound is 2^32 - 1, the largest value that every unsigned long can
    // hold, which keeps the later cast defined.
    if (!(seed == std::floor(seed)) || seed < 0.0 || seed > 4294967295.0) {
        throw py::value_error("seed: must be a whole number from 0 to 4294967295");
    }
    const std::vector<double> freq = to_vector(one_dimensional(freq_object, "freq"));
    const std::vector<double> psd = to_vector(one_dimensional(psd_object, "psd"));
    std::vector<double> x;
    try {
        py::gil_scoped_release unlocked;
        x = forcepsd::synthesize(freq, psd, sample_rate, seconds, static_cast<unsigned long>(seed), form);
    } catch (const forcepsd::RunError& error) {
        raise_python_error(error);
    }
    return vector_array(x);
}

py::array_t<double> psd_damage(const py::object& freq_object, const py::object& psd_object,
                               const py::object& fn_object, double q, const py::object& b_object, double duration,
                               const std::string& model_name, const std::string& form_name,
                               const std::string& metric_name) {
    // The three names are resolved first, because the interpolation form decides how the freq
    // argument has to be read.
    const forcepsd::DamageModel model = damage_model_named(model_name);
    const forcepsd::ResponseMetric metric = metric_named(metric_name);
    const forcepsd::Interpolation form = interpolation_named("interpolation", form_name);
    std::vector<double> freq, band_end;
    // The one form in which freq is a table. In the other forms band_end stays empty and freq is a
    // flat list of frequencies.
    if (form == forcepsd::Interpolation::bands) {
        // Band edges: an (n, 2) array of [start, end] rows.
        Array edges = Array::ensure(freq_object);
        if (!edges || edges.ndim() != 2 || edges.shape(1) != 2) {
            throw py::value_error("freq: level bands need an (n, 2) array of [start, end] rows");
        }
        // Splits the rows into two vectors with a shared index: [20, 50] puts 20 in freq and 50 in
        // band_end, so band r runs from freq[r] to band_end[r] and its level is psd[r].
        for (py::ssize_t r = 0; r < edges.shape(0); ++r) {
            freq.push_back(edges.at(r, 0));
            band_end.push_back(edges.at(r, 1));
        }
    } else {
        freq = to_vector(one_dimensional(freq_object, "freq"));
    }
    const std::vector<double> psd = to_vector(one_dimensional(psd_object, "psd"));
    const std::vector<double> fn = to_vector(one_dimensional(fn_object, "fn"));
    const std::vector<double> b = exponents(b_object);
    // Holds for both forms, since level bands give one freq entry per row. Without this test the
    // two vectors would reach the core with indexes that do not match.
    if (freq.size() != psd.size()) {
        throw py::value_error("freq and psd differ in length (" + std::to_string(freq.size()) + " and " +
                              std::to_string(psd.size()) + ")");
    }
    std::vector<double> damage;
    try {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> turn(core_mutex());
        damage = forcepsd::psd_damage(freq, psd, fn, q, b, duration, model, form, band_end, metric);
    } catch (const forcepsd::RunError& error) {
        raise_python_error(error);
    }
    // One row per natural frequency and one column per exponent, so the core's flat result must
    // run through b fastest.
    return matrix(damage, fn.size(), b.size());
}

// ---- A whole run ------------------------------------------------------------------



// Reports to the Python caller.  The core runs on a thread of its own (see
// derive), so the progress callable is called from that thread, with the GIL
// taken for the call; an exception it raises stops the run and is raised
// again once the core has returned.  Stop requests are an atomic flag the
// calling thread sets when it sees Ctrl-C: the core polls it between trials
// and evaluations without touching the GIL.
class PythonObserver : public forcepsd::Observer {
public:
    // Takes over a reference to the callable, and reference counts may change only under the GIL.
    // The observer therefore has to be created and destroyed by a thread that holds it, as derive
    // does.
    explicit PythonObserver(py::object progress) : progress_(std::move(progress)) {}

    // Warnings only, each kept as one line without the program's prefix for
    // the caller, who issues them as UserWarning (warnings.warn).
    bool wants(forcepsd::Report kind) const override { return kind == forcepsd::Report::warning; }
    void text(forcepsd::Report kind, const std::string& text) override {
        if (kind != forcepsd::Report::warning) return;
        std::string line = text;
        while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
        // The prefixes are tried in this order, once each, and only at the start of the line:
        // "forcepsd: warning: step varies" loses both and becomes "step varies". With the order
        // swapped, "warning: " would not be at the start when it was tried, and would stay.
        for (const char* prefix : {"forcepsd: ", "warning: "}) {
            if (line.compare(0, std::strlen(prefix), prefix) == 0) line.erase(0, std::strlen(prefix));
        }
        // Warnings arrive on a thread of the core's while the calling thread may read them, so the
        // list is guarded.
        std::lock_guard<std::mutex> lock(mutex_);
        warnings_.push_back(line);
    }
    std::vector<std::string> warnings() {
        // Returns a copy made under the lock; the caller can go through it while the observer goes
        // on.
        std::lock_guard<std::mutex> lock(mutex_);
        return warnings_;
    }

    void progress(forcepsd::Phase phase, long long done, long long total, double record) override {
        // Both tests work without the GIL, so a run with no callable never pays for taking it
        // here. Once a stop is asked for, new reports no longer reach the callable.
        if (progress_.is_none() || stop_) return;
        // This runs on a core thread and can succeed only because run_core gave up the GIL before
        // waiting. If the calling thread kept it, this line would wait for a thread that is itself
        // waiting for the core.
        py::gil_scoped_acquire locked;
        try {
            progress_(forcepsd::phase_name(phase), done, total, record);
        } catch (py::error_already_set& error) {
            // KeyboardInterrupt from the callable is a Ctrl-C for a run on a
            // thread that receives no signals (a campaign's worker).
            if (error.matches(PyExc_KeyboardInterrupt)) interrupt();
            else fail(std::current_exception());
        }
    }

    // Reads an atomic and takes no lock, so frequent polling costs little.
    bool stop_requested() override { return stop_; }
    // Declines to supply a sample rate: it returns false and leaves the output argument untouched.
    bool sample_rate_for_varying_step(double, double, double&) override { return false; }

    // From the calling thread: Ctrl-C, or an error raised by a signal handler.
    void interrupt() {
        // Set before stop_, so a thread that sees the stop also sees its reason. No exception is
        // stored, so raise_if_failed stays silent after a Ctrl-C and a result the core returns
        // still reaches Python.
        interrupted_ = true;
        stop_ = true;
    }
    void fail(std::exception_ptr error) {
        // May be called from the calling thread (signal handler) or a core thread (progress
        // callable), so error_ is set under the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        // The first error wins; a later one, raised while the run is winding down, does not
        // replace the cause.
        if (!error_) error_ = error;
        stop_ = true;
    }
    bool interrupted() const { return interrupted_; }
    // Raises what the progress callable (or a signal handler) raised.
    void raise_if_failed() {
        std::exception_ptr error;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Swapping empties error_, so the exception is raised once and a second call does
            // nothing. The rethrow happens after the inner block has released the mutex.
            std::swap(error, error_);
        }
        if (error) std::rethrow_exception(error);
    }

private:
    py::object progress_;
    // Both flags are atomic because the calling thread and the progress call write them while the
    // core reads.
    std::atomic<bool> stop_{false};
    std::atomic<bool> interrupted_{false};
    // Guards error_ and warnings_; the two flags above do without it.
    std::mutex mutex_;
    std::exception_ptr error_;
    std::vector<std::string> warnings_;
};

// Runs forcepsd::derive on a thread of its own while the calling thread,
// which alone receives signals, wakes every 50 ms to look for Ctrl-C.  The
// GIL is held only for those looks and for the progress calls.
forcepsd::Result run_core(const forcepsd::Settings& settings, const forcepsd::Input& input,
                          PythonObserver& observer) {
    // result and core_error are written by the core thread and read here only after join(), which
    // is what makes the plain variables sufficient.
    forcepsd::Result result;
    std::exception_ptr core_error;
    {
        // The GIL is dropped before the mutex is awaited, as in damage_spectrum. Here it matters
        // most, because the run that owns the mutex needs the GIL for its progress calls.
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> turn(core_mutex());
        // These locals are captured by reference in the thread below, so they must outlive it; the
        // join before the end of this block guarantees that on the normal path.
        std::mutex done_mutex;
        std::condition_variable done_signal;
        bool done = false;
        std::thread core([&] {
            try {
                result = forcepsd::derive(settings, input, observer);
            } catch (...) {
                // An exception that leaves a thread's function ends the whole process, so every
                // one is caught, whatever its type, and carried over to the calling thread.
                core_error = std::current_exception();
            }
            // Changing done under the mutex keeps the wake-up from being lost: the waiter can't
            // have tested the old value and not yet be asleep when the signal is sent.
            std::lock_guard<std::mutex> lock(done_mutex);
            done = true;
            done_signal.notify_one();
        });
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(done_mutex);
                // Returns true as soon as done is set, which ends the loop, and false when 50 ms
                // pass without it, which leads to the signal check. The inner block releases
                // done_mutex before the GIL is requested, so the core can report its end even
                // while this thread waits for the GIL.
                if (done_signal.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) break;
            }
            py::gil_scoped_acquire locked;
            // Runs any pending Python signal handlers and returns 0 when none raised. Python runs
            // handlers in the main thread only, so on another thread this finds nothing and the
            // loop simply waits for the core.
            if (PyErr_CheckSignals() == 0) continue;
            if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
                // The interrupt is passed on through the observer's flag, so Python's indicator
                // has to be cleared. Left set, it would disturb the Python calls that follow.
                PyErr_Clear();
                observer.interrupt();
            } else {
                // Constructing error_already_set takes the error out of the indicator and keeps it
                // for raise_if_failed. The loop then goes on waiting, since the core still has to
                // notice the stop and return.
                observer.fail(std::make_exception_ptr(py::error_already_set()));
            }
        }
        // Needed on leaving the loop: a std::thread destroyed while still joinable ends the
        // process.
        core.join();
    }
    // Comes before the core's own error, because that error may only be the consequence of the
    // stop, and the caller should see what the callable or handler raised. The GIL is held again
    // here.
    observer.raise_if_failed();
    if (core_error) {
        try {
            // Rethrowing is the way to get the stored exception's type back. A RunError is
            // translated; an exception of another type passes through to pybind11's own
            // translation.
            std::rethrow_exception(core_error);
        } catch (const forcepsd::RunError& error) {
            raise_python_error(error);
        }
    }
    return result;
}

// A real number: a Python or numpy scalar, or an array of one element.
double number_of(const py::handle& value, const std::string& key) {
    // Python's bool is a subclass of int, so True would otherwise pass as 1.0.
    if (py::isinstance<py::bool_>(value)) throw py::value_error(key + ": must be a number, not a flag");
    Array values = Array::ensure(value);
    // Accepts 5, 5.0 and [5.0]; refuses an empty list, a list of two, and [[5.0]], which has two
    // dimensions.
    if (!values || values.ndim() > 1 || values.size() != 1) throw py::value_error(key + ": must be a number");
    return values.data()[0];
}

// One number or a sequence of numbers (list, tuple, numpy array or scalar).
std::vector<double> numbers_of(const py::handle& value, const std::string& key) {
    // Flags and strings are refused ahead of the conversion, so what numpy might make of them does
    // not matter.
    if (py::isinstance<py::bool_>(value) || py::isinstance<py::str>(value)) {
        throw py::value_error(key + ": must be a number or a list of numbers");
    }
    Array values = Array::ensure(value);
    if (!values || values.ndim() > 1) throw py::value_error(key + ": must be a number or a list of numbers");
    return std::vector<double>(values.data(), values.data() + values.size());
}

int whole_of(const py::handle& value, const std::string& key) {
    const double number = number_of(value, key);
    // NaN fails the equality and infinity the size limit. The limit of 1e9 also keeps the cast
    // within a 32-bit int, which ends at 2147483647. So 12.0 gives 12 and 12.5 is refused.
    if (!(number == std::floor(number)) || std::fabs(number) > 1e9) {
        throw py::value_error(key + ": must be a whole number");
    }
    return static_cast<int>(number);
}

bool flag_of(const py::handle& value, const std::string& key) {
    // numpy's bool_ does not derive from Python's bool, so the result of a numpy comparison needs
    // its own test. The import is reached only when the value is not a plain bool.
    if (!py::isinstance<py::bool_>(value) && !py::isinstance(value, py::module_::import("numpy").attr("bool_"))) {
        throw py::value_error(key + ": must be True or False");
    }
    return value.cast<bool>();
}

std::string text_of(const py::handle& value, const std::string& key) {
    // A whole number is accepted as its decimal text, so a column can be given as 3 or "3" with
    // the same effect.
    if (py::isinstance<py::int_>(value)) return std::to_string(value.cast<long long>());
    if (!py::isinstance<py::str>(value)) throw py::value_error(key + ": must be a string");
    return value.cast<std::string>();
}

// [[f, value], ...] or an n x 2 array.
void table_of(const py::handle& value, const std::string& key, std::vector<double>& freq,
              std::vector<double>& column) {
    Array rows = Array::ensure(value);
    if (!rows || rows.ndim() != 2 || rows.shape(1) != 2) {
        throw py::value_error(key + ": must be a table of rows [frequency, value]");
    }
    // Both vectors are emptied first, so the table replaces what they held. [[10, 2], [50, 3]]
    // then gives freq {10, 50} and column {2, 3}.
    freq.clear();
    column.clear();
    for (py::ssize_t r = 0; r < rows.shape(0); ++r) {
        freq.push_back(rows.at(r, 0));
        column.push_back(rows.at(r, 1));
    }
}

// A psd event's table: [[f, value], ...] or [[start, end, level], ...], or an
// n x 2 or n x 3 array.
void psd_rows_of(const py::handle& value, const std::string& key, forcepsd::Event& event) {
    Array rows = Array::ensure(value);
    if (!rows || rows.ndim() != 2 || (rows.shape(1) != 2 && rows.shape(1) != 3)) {
        throw py::value_error(key + ": must be a table of rows [frequency, value] or [start, end, level]");
    }
    // Index of the value column: 1 for two columns, 2 for three. It also tells the two forms apart
    // below.
    const py::ssize_t last = rows.shape(1) - 1;
    event.psd_freq.clear();
    event.psd_value.clear();
    event.psd_band_end.clear();
    for (py::ssize_t r = 0; r < rows.shape(0); ++r) {
        event.psd_freq.push_back(rows.at(r, 0));
        // Filled for three columns only. The row [20, 50, 0.1] gives start 20, end 50 and value
        // 0.1; the row [20, 0.1] gives 20 and 0.1 and leaves psd_band_end empty for the whole
        // table.
        if (last == 2) event.psd_band_end.push_back(rows.at(r, 1));
        event.psd_value.push_back(rows.at(r, last));
    }
}

// The job keys that choose what a measured data file gives (channel,
// time_column, sample_rate_variable, scale): true when `key` is one of them.
// One PSD per call: a list of channels, or "all", is a campaign of calls.
bool apply_channel_setting(forcepsd::Input& input, const std::string& key, const py::handle& value) {
    if (key == "channel") {
        // An integer goes through whole_of to become text, which limits its size and refuses True,
        // since Python counts that as an int too.
        const std::string channel = py::isinstance<py::int_>(value) ? std::to_string(whole_of(value, key))
                                                                   : text_of(value, key);
        // A comma is taken as a list of channels, so "2,3" is refused as well as "all".
        if (channel == "all" || channel.find(',') != std::string::npos) {
            throw py::value_error("channel: derive() takes one channel, not \"" + channel +
                                  "\"; call it once per channel");
        }
        input.channel = channel;
    } else if (key == "time_column") {
        input.time_column = py::isinstance<py::int_>(value) ? std::to_string(whole_of(value, key))
                                                            : text_of(value, key);
    } else if (key == "sample_rate_variable") {
        input.sample_rate_variable = text_of(value, key);
    } else if (key == "scale") {
        input.scale = number_of(value, key);
        // Recorded separately so that a scale stated by the caller can be told from one that was
        // never given, whatever its value.
        input.scale_given = true;
    } else {
        // Tells the caller to try the key with apply_setting, which raises for a key that it does
        // not know either.
        return false;
    }
    return true;
}

// One setting given as a keyword: the job file's key names it.
void apply_setting(forcepsd::Settings& s, const std::string& key, const py::handle& value) {
    // Converts one value at a time and names its key in the message. A rule that ties two settings
    // together can't be checked here, because the other one may not have been read yet.
    if (key == "fmin") s.fmin = number_of(value, key);
    else if (key == "fmax") s.fmax = number_of(value, key);
    else if (key == "points_per_octave") s.points_per_octave = whole_of(value, key);
    else if (key == "q") s.q = numbers_of(value, key);
    else if (key == "b") s.b = numbers_of(value, key);
    else if (key == "duration") s.duration = number_of(value, key);
    else if (key == "trials") s.trials = whole_of(value, key);
    else if (key == "breakpoints") s.breakpoints = whole_of(value, key);
    else if (key == "slope_limit") {
        // None leaves both slope fields at their defaults, so a caller can pass the keyword
        // through without switching the limit on.
        if (!value.is_none()) {
            s.slope_limited = true;
            s.slope_limit = number_of(value, key);
        }
    } else if (key == "first_slope_positive") s.first_slope_positive = flag_of(value, key);
    else if (key == "last_slope_negative") s.last_slope_negative = flag_of(value, key);
    else if (key == "refine") {
        // The flag is tested before whole_of, which would refuse it. True gives the default number
        // of evaluations, False gives 0, and 200 gives 200.
        if (py::isinstance<py::bool_>(value)) s.refine = value.cast<bool>() ? forcepsd::kDefaultRefineEvaluations : 0;
        else s.refine = whole_of(value, key);
    } else if (key == "threads") s.threads = whole_of(value, key);
    else if (key == "units") {
        const std::string units = text_of(value, key);
        if (!forcepsd::units_of_name(units, s.units)) {
            throw py::value_error(std::string("units: must be ") + forcepsd::kUnitsNames + ", not \"" + units + "\"");
        }
    } else if (key == "sample_rate") s.sample_rate = number_of(value, key);
    else if (key == "damage_factor") s.damage_factor = number_of(value, key);
    else if (key == "ers_margin_db") s.ers_margin_db = number_of(value, key);
    else if (key == "check") s.check_psd = text_of(value, key);
    else if (key == "tolerance") s.tolerance = number_of(value, key);
    else if (key == "check_interpolation") s.check_interpolation = interpolation_named(key, text_of(value, key));
    else if (key == "damage_model") s.damage_model = damage_model_named(text_of(value, key));
    else if (key == "metric") s.metric = metric_named(text_of(value, key));
    else if (key == "oversample") s.oversample = whole_of(value, key);
    else if (key == "psd_resolution") s.psd_resolution = number_of(value, key);
    else if (key == "synthesize") s.synthesize = flag_of(value, key);
    else if (key == "synthesis_rate") s.synthesis_rate = whole_of(value, key);
    else if (key == "synthesis_seconds") s.synthesis_seconds = number_of(value, key);
    else if (key == "synthesis_text") s.synthesis_text = flag_of(value, key);
    else if (key == "verify") s.verify = flag_of(value, key);
    else if (key == "seed") {
        // Read with number_of because whole_of stops at 1e9, below the largest seed allowed here.
        const double seed = number_of(value, key);
        if (!(seed == std::floor(seed)) || seed < 0.0 || seed > 4294967295.0) {
            throw py::value_error("seed: must be a whole number from 0 to 4294967295");
        }
        s.seed = static_cast<long>(seed);
    }
    else throw py::type_error("derive() got an unexpected keyword argument '" + key + "'");
}

// An event as a job file's [[event]] table, given as a dict.
forcepsd::Event event_of(const py::handle& item, std::size_t index) {
    // The index counts from 0 and the label from 1, so the first item of the list is "event 1" in
    // messages.
    if (!py::isinstance<py::dict>(item)) throw py::value_error("events: each event must be a dict");
    const std::string where = "event " + std::to_string(index + 1);
    forcepsd::Event event;
    for (auto entry : item.cast<py::dict>()) {
        const std::string key = py::str(entry.first);
        const py::handle value = entry.second;
        // Passed as the key to the converters, so their messages point to the place, such as:
        // event 2, key "rate": must be a number.
        const std::string name = where + ", key \"" + key + "\"";
        if (key == "kind") {
            const std::string kind = text_of(value, name);
            if (kind == "history") event.kind = forcepsd::EventKind::history;
            else if (kind == "psd") event.kind = forcepsd::EventKind::psd;
            else if (kind == "sine") event.kind = forcepsd::EventKind::sine;
            else if (kind == "sweep") event.kind = forcepsd::EventKind::sweep;
            else if (kind == "shock") event.kind = forcepsd::EventKind::shock;
            else throw py::value_error(name + ": must be \"history\", \"psd\", \"sine\", \"sweep\" or \"shock\", not \"" + kind + "\"");
        } else if (key == "repeats") event.repeats = number_of(value, name);
        else if (key == "file") event.file = text_of(value, name);
        else if (key == "channel") event.channel = text_of(value, name);
        else if (key == "files") event.files = value.cast<std::vector<std::string>>();
        else if (key == "channels") event.channels = value.cast<std::vector<std::string>>();
        else if (key == "combine") {
            const std::string combine = text_of(value, name);
            if (combine == "envelope") event.combine = forcepsd::Combine::envelope;
            else if (combine == "mean") event.combine = forcepsd::Combine::mean;
            else throw py::value_error(name + ": must be \"envelope\" or \"mean\"");
        } else if (key == "psd") event.psd_file = text_of(value, name);
        else if (key == "table") psd_rows_of(value, name, event);
        else if (key == "interpolation") event.interpolation = interpolation_named(name, text_of(value, name));
        else if (key == "duration") event.duration = number_of(value, name);
        else if (key == "frequency") event.frequency = number_of(value, name);
        else if (key == "amplitude") {
            // A Python float or int is a constant amplitude; anything else must be a table of
            // [frequency, value] rows and fills the two amplitude vectors instead.
            if (py::isinstance<py::float_>(value) || py::isinstance<py::int_>(value)) {
                event.amplitude = number_of(value, name);
            } else {
                table_of(value, name, event.amplitude_freq, event.amplitude_value);
            }
        } else if (key == "from") event.from = number_of(value, name);
        else if (key == "to") event.to = number_of(value, name);
        else if (key == "rate") event.rate = number_of(value, name);
        else if (key == "spacing") {
            const std::string spacing = text_of(value, name);
            // Both spellings are checked first, so the comparison below can take "not log" to mean
            // "linear".
            if (spacing != "log" && spacing != "linear") throw py::value_error(name + ": must be \"log\" or \"linear\"");
            event.log_spacing = spacing == "log";
        } else if (key == "sweeps") event.sweeps = number_of(value, name);
        else if (key == "shape") event.shape = text_of(value, name);
        else if (key == "rise") event.rise = number_of(value, name);
        else if (key == "fall") event.fall = number_of(value, name);
        else throw py::value_error(where + ": unknown key \"" + key + "\"");
    }
    // Set after the loop from the position in the list, so the label does not depend on the keys
    // given.
    event.label = where;
    return event;
}

std::string whole_file(const std::string& path) {
    // Binary mode keeps the bytes unchanged. A file that can't be opened gives an empty string,
    // not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder of its own for the result files of one run; removed afterwards.
struct ScratchFolder {
    // Tied to the object's lifetime: the constructor makes the folder and the destructor deletes
    // it, also when an exception passes through. A copy would delete the same folder a second
    // time.
    std::string path;
    ScratchFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/forcepsd_py_XXXXXX";
        // mkdtemp replaces the six X in place with a name not yet in use and creates the folder,
        // so it needs a writable buffer, and runs at the same time get separate folders.
        if (mkdtemp(&pattern[0]) == nullptr) {
            PyErr_SetFromErrno(PyExc_OSError);
            throw py::error_already_set();
        }
        // Set on success only. When the constructor throws, the destructor does not run, so there
        // is nothing to undo.
        path = pattern;
    }
    ~ScratchFolder() {
        // Clears one level only, and rmdir succeeds only on an empty folder, so a run is expected
        // to write its files directly into it. Failures are ignored, as a destructor has no good
        // way to report them.
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") std::remove((path + "/" + name).c_str());
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    }
};

std::string base_name(const std::string& path) {
    // "/tmp/run/summary.json" gives "summary.json", and a path without a slash is returned as it
    // is.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What a run returns to Python, as a dict the package wraps in a Result.
py::dict result_dict(const forcepsd::Result& result, const forcepsd::Settings& settings) {
    const std::size_t nq = settings.q.size(), nb = settings.b.size(), ngrid = result.fn.size();
    py::dict out;
    std::vector<double> breakpoints;
    // Interleaves the two vectors as f0, p0, f1, p1 and so on, which the matrix call turns into
    // rows of [frequency, PSD].
    for (std::size_t k = 0; k < result.breakpoint_freq.size(); ++k) {
        breakpoints.push_back(result.breakpoint_freq[k]);
        breakpoints.push_back(result.breakpoint_psd[k]);
    }
    out["breakpoints"] = matrix(breakpoints, result.breakpoint_freq.size(), 2);
    out["record"] = result.record;
    out["force_rms"] = result.force_rms;
    out["interrupted"] = result.interrupted;
    out["trials_done"] = result.trials_done;
    out["fn"] = vector_array(result.fn);
    py::array_t<double> input({nq, nb, ngrid}), envelope({nq, nb, ngrid});
    // Cases are numbered with b running fastest, so case c lands at [c / nb][c % nb]. With 2 Q and
    // 3 exponents, case 4 is the second Q with the second exponent and starts at 4 * ngrid. The
    // second bound keeps the writes inside the arrays if there are more cases than pairs.
    for (std::size_t c = 0; c < result.cases.size() && c < nq * nb; ++c) {
        const forcepsd::CaseResult& one = result.cases[c];
        for (std::size_t k = 0; k < ngrid; ++k) {
            // A case's damage may be shorter than the grid; the points it lacks are given as 0.0
            // so that the array keeps its full shape.
            input.mutable_data()[c * ngrid + k] = k < one.input_damage.size() ? one.input_damage[k] : 0.0;
            envelope.mutable_data()[c * ngrid + k] = k < one.envelope_damage.size() ? one.envelope_damage[k] : 0.0;
        }
    }
    out["input_damage"] = input;
    out["envelope_damage"] = envelope;
    py::array_t<double> history({nq, ngrid}), test({nq, ngrid});
    for (std::size_t i = 0; i < result.extremes.size() && i < nq; ++i) {
        for (std::size_t k = 0; k < ngrid; ++k) {
            // One entry per Q, padded with 0.0 in the same way as the cases above.
            const forcepsd::ExtremeResult& e = result.extremes[i];
            history.mutable_data()[i * ngrid + k] = k < e.history_peak.size() ? e.history_peak[k] : 0.0;
            test.mutable_data()[i * ngrid + k] = k < e.test_peak.size() ? e.test_peak[k] : 0.0;
        }
    }
    out["history_peak"] = history;
    out["test_peak"] = test;
    out["vrs"] = vector_array(result.vrs);
    // A life with shocks: each shock event's SRS per Q, and the vibration's peaks.
    py::list shocks;
    for (const forcepsd::ShockSpectrumResult& one : result.shock_spectra) {
        py::dict srs = shock_spectrum_dict(one);
        srs["event"] = one.event;
        srs["q"] = one.q;
        srs["time_step"] = one.time_step;
        shocks.append(srs);
    }
    out["srs"] = shocks;
    // The "vibration_peak" key exists only when the run had shocks, so Python code has to test for
    // it.
    if (!result.shock_spectra.empty()) {
        py::array_t<double> vibration({nq, ngrid});
        for (std::size_t i = 0; i < nq; ++i) {
            // The loop covers every Q, and a null pointer stands for one without an entry, whose
            // row is then filled with 0.0.
            const std::vector<double>* peaks = i < result.extremes.size() ? &result.extremes[i].vibration_peak : nullptr;
            for (std::size_t k = 0; k < ngrid; ++k) {
                vibration.mutable_data()[i * ngrid + k] = peaks != nullptr && k < peaks->size() ? (*peaks)[k] : 0.0;
            }
        }
        out["vibration_peak"] = vibration;
    }
    py::list measured;
    for (const forcepsd::MeasuredPsd& psd : result.measured_psd) measured.append(measured_psd_dict(psd));
    out["measured_psd"] = measured;
    py::dict files;
    for (const std::string& path : result.files_written) {
        // Reads the files into memory now, because they may lie in the scratch folder that derive
        // removes on return. This function must therefore be called while that folder exists.
        const std::string content = whole_file(path);
        // Keyed by name without folder, so two paths with the same last part would share one entry
        // and the later would win. The content is given as bytes, so it need not be valid text.
        files[py::str(base_name(path))] = py::bytes(content);
    }
    out["files"] = files;
    return out;
}

// derive(input..., settings dict, progress) -> dict.  Exactly one input:
// force (with dt, or with time), file, or events.
py::dict derive(const py::object& force_object, const py::object& dt_object, const py::object& time_object,
                const py::object& file_object, const py::object& events_object, const py::dict& settings_given,
                const py::object& progress, const py::object& output_dir_object) {
    forcepsd::Settings settings;
    forcepsd::Input input;
    for (auto entry : settings_given) {
        const std::string key = py::str(entry.first);
        // The input keys are tried first; a key in neither group ends in apply_setting's
        // TypeError. The dict's order does not matter, since each key sets its own fields.
        if (!apply_channel_setting(input, key, entry.second)) apply_setting(settings, key, entry.second);
    }
    Array force, time;
    const bool has_time = !time_object.is_none();
    if (!force_object.is_none()) {
        force = one_dimensional(force_object, "force");
        if (has_time) {
            if (!dt_object.is_none()) throw py::value_error("dt: give the time step or a time array, not both");
            time = one_dimensional(time_object, "time");
        } else {
            if (dt_object.is_none()) throw py::value_error("dt: give the time step (s) or a time array with the force");
            const double dt = number_of(dt_object, "dt");
            // Tests for a finite value as well as a positive one, so infinity and NaN are both
            // refused before the times are built from dt.
            if (!std::isfinite(dt) || !(dt > 0.0)) throw py::value_error("dt: must be finite and above 0");
        }
    }
    if (!file_object.is_none()) input.file = text_of(file_object, "file");
    if (force_object.is_none() && has_time) throw py::value_error("time: given without a force array");
    if (!events_object.is_none()) {
        std::size_t index = 0;
        for (const py::handle item : events_object) input.events.push_back(event_of(item, index++));
        // An empty list would otherwise leave input.events looking just as if no events had been
        // given.
        if (input.events.empty()) throw py::value_error("events: the list holds no event");
    }
    if (!force_object.is_none()) {
        const std::size_t n = static_cast<std::size_t>(force.size());
        // The samples are copied into the input, so the core thread works on its own memory and
        // does not depend on the numpy array.
        input.force.assign(force.data(), force.data() + n);
        if (has_time) {
            input.time.assign(time.data(), time.data() + time.size());
        } else {
            const double dt = number_of(dt_object, "dt");
            // Each time is the index times dt, not a running sum, so rounding errors do not build
            // up along a long history. With dt = 0.5 the times are 0, 0.5, 1 and so on.
            input.time.resize(n);
            // The times a two-column file with this step would hold.
            for (std::size_t i = 0; i < n; ++i) input.time[i] = static_cast<double>(i) * dt;
        }
        input.name = "force array";
    }
    const bool keep_files = !output_dir_object.is_none();
    // Created even when the caller names an output folder, in which case it stays empty. It lives
    // until this function returns, which covers the reading of the result files below, and
    // unwinding removes it if the run throws.
    ScratchFolder scratch;
    settings.output_dir = keep_files ? text_of(output_dir_object, "output_dir") : scratch.path;

    PythonObserver observer(progress);
    // Returns once the core thread has ended, so the observer can be read afterwards without new
    // reports coming in.
    const forcepsd::Result result = run_core(settings, input, observer);
    py::dict out = result_dict(result, settings);
    out["warnings"] = observer.warnings();
    // An empty output_dir means the current folder, so the bare name is used; joining with a slash
    // would point to the root folder instead.
    out["summary_text"] = py::str(whole_file(settings.output_dir.empty() ? "summary.json"
                                                                         : settings.output_dir + "/summary.json"));
    return out;
}

// The summary.json that a run of these settings would write, with nothing
// run: its "settings" and "input" are those asked for.  A campaign compares
// them with an earlier run's summary to know whether to run again.
std::string planned_summary(const py::object& file_object, const py::object& events_object,
                            const py::dict& settings_given) {
    // Uses the same converters as derive, so the same keywords give the same settings and inputs
    // in both places. A key added to one of those converters is therefore picked up here without
    // further work.
    forcepsd::Settings settings;
    forcepsd::Input input;
    for (auto entry : settings_given) {
        const std::string key = py::str(entry.first);
        if (!apply_channel_setting(input, key, entry.second)) apply_setting(settings, key, entry.second);
    }
    if (!file_object.is_none()) input.file = text_of(file_object, "file");
    if (!events_object.is_none()) {
        std::size_t index = 0;
        for (const py::handle item : events_object) input.events.push_back(event_of(item, index++));
    }
    // A default-constructed Result stands in for the run, so only the parts of the text that come
    // from the settings and input carry information.
    return forcepsd::run_summary_text(settings, input, forcepsd::Result());
}

}  // namespace

// The name here must match the file name of the built extension, because Python looks up the init
// function by it.
PYBIND11_MODULE(_forcepsd, m) {
    m.doc() = "The forcepsd analysis core (see the forcepsd package for the documented functions).";
    m.def("version", &forcepsd::version);
    // The py::arg names are what Python callers use, and they must follow the order of the C++
    // parameters. None has a default, so the package has to pass every argument.
    m.def("grid", &grid, py::arg("fmin"), py::arg("fmax"), py::arg("dt"), py::arg("points_per_octave"));
    m.def("damage_spectrum", &damage_spectrum, py::arg("force"), py::arg("dt"), py::arg("fn"), py::arg("q"),
          py::arg("b"), py::arg("threads"), py::arg("metric"), py::arg("oversample"));
    m.def("extreme_response", &extreme_response, py::arg("force"), py::arg("dt"), py::arg("fn"), py::arg("q"),
          py::arg("threads"), py::arg("metric"), py::arg("oversample"));
    m.def("srs", &srs, py::arg("signal"), py::arg("dt"), py::arg("fn"), py::arg("q"), py::arg("metric"));
    m.def("response_history", &response_history, py::arg("force"), py::arg("dt"), py::arg("fn"), py::arg("q"),
          py::arg("metric"));
    // The last three arguments are all strings, so swapping two of them here would still compile
    // and would only show as an error about a wrong name.
    m.def("psd_damage", &psd_damage, py::arg("freq"), py::arg("psd"), py::arg("fn"), py::arg("q"), py::arg("b"),
          py::arg("duration"), py::arg("damage_model"), py::arg("interpolation"), py::arg("metric"));
    m.def("welch", &welch, py::arg("signal"), py::arg("dt"), py::arg("resolution"));
    m.def("synthesize", &synthesize, py::arg("freq"), py::arg("psd"), py::arg("sample_rate"), py::arg("seconds"),
          py::arg("seed"), py::arg("interpolation"));
    // force, dt, time, file, events, progress and output_dir are plain Python objects, so None is
    // accepted for the ones not used; settings must be a dict.
    m.def("derive", &derive, py::arg("force"), py::arg("dt"), py::arg("time"), py::arg("file"), py::arg("events"),
          py::arg("settings"), py::arg("progress"), py::arg("output_dir"));
    m.def("planned_summary", &planned_summary, py::arg("file"), py::arg("events"), py::arg("settings"));
}
