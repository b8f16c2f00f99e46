// forcepsd.h - the analysis core of forcepsd as a library: one run from a
// force history (a file, a mission of several histories, or arrays in
// memory) to the breakpoint PSD that envelops its fatigue damage spectra.
//
//     forcepsd::Settings settings;     // band, Q and b lists, duration, ...
//     forcepsd::Input input;           // input.file = "history.txt"
//     MyObserver observer;             // reports, progress, stop requests
//     forcepsd::Result result = forcepsd::derive(settings, input, observer);
//
// The core never prints, never reads standard input and never waits for a
// key: every report reaches the observer, which may also ask the run to stop
// (the record holder so far is then written and returned, marked
// interrupted).  A run that cannot go on throws forcepsd::RunError, whose
// what() is one line naming the file, line or setting at fault.
//
// Units: frequency Hz, time s, the history in the unit of Settings::units
// (N, kN, lbf, g or m/s^2), the PSD in that unit squared per Hz.  The unit
// choice changes texts only, never numbers.
#ifndef FORCEPSD_FORCEPSD_H
#define FORCEPSD_FORCEPSD_H

#include <stdexcept>
#include <string>
#include <vector>

namespace forcepsd {

const char* version();

// The unit of the history's values, and so of the PSD (that unit^2/Hz).
// metric and english are the historic choices, N and lbf: their runs keep
// the historic texts (the breakpoint tables' "G^2/Hz", force_rms lines
// without a unit).  The other values name their unit in every text.
enum class Units {
    english,     // lbf, historic texts
    metric,      // N, historic texts
    newton,      // N
    kilonewton,  // kN
    pound_force, // lbf
    g,           // standard gravity, an acceleration history
    metre_per_second_squared,  // m/s^2, an acceleration history
};

// Text of a unit as options and job files write it: "english", "metric",
// "N", "kN", "lbf", "g", "m/s2".
const char* units_name(Units units);

// The unit a name gives (one of the texts above, case as written); false
// for any other text.
bool units_of_name(const std::string& name, Units& units);

// The names a front end accepts, for its messages.
const char* const kUnitsNames = "N, kN, lbf, g, m/s2, metric or english";

// True for metric and english: the run keeps the historic texts.
bool has_historic_texts(Units units);

// The unit of the history's values as texts show it: "N", "kN", "lbf",
// "g", "m/s^2" (metric: "N", english: "lbf").
const char* value_unit(Units units);

// The unit of the PSD: "N^2/Hz", "kN^2/Hz", "lbf^2/Hz", "g^2/Hz",
// "(m/s^2)^2/Hz".
std::string psd_unit(Units units);

// How the fatigue damage of a PSD (a candidate, a checked PSD, a psd event)
// is computed from the response moments of each natural frequency and Q:
//   counts      Dirlik's range density turned into a whole population of
//               cycles over the duration, rare large cycles whose expected
//               count in a bin is below one left out (the literal population
//               of a short test; the historical evaluation)
//   dirlik      Dirlik's expected damage in closed form
//   narrowband  the Rayleigh (narrow-band) expected damage, a conservative bound
enum class DamageModel { counts, dirlik, narrowband };

// Text of a damage model as options and job files write it: "counts", ...
const char* damage_model_name(DamageModel model);

// The model a name gives ("counts", "dirlik", "narrowband"); false for any
// other text.
bool damage_model_of_name(const std::string& name, DamageModel& model);

// The names a front end accepts, for its messages: "counts, dirlik or narrowband".
const char* const kDamageModelNames = "counts, dirlik or narrowband";

// How a PSD table given to the program (a psd event, a PSD to check, a
// spectrum handed to Python) runs between its rows:
//   log_log  breakpoints joined by power laws (the form of best.psd)
//   linear   a sampled spectrum, linear between points (a Welch export, a
//            digitized curve)
//   bands    level bands: band start (Hz), band end (Hz), level
enum class Interpolation { log_log, linear, bands };

// Text of a form as options and job files write it: "log-log", "linear",
// "bands"; and the form a text gives (false for any other).
const char* interpolation_name(Interpolation form);
bool interpolation_of_name(const std::string& name, Interpolation& form);
const char* const kInterpolationNames = "log-log, linear or bands";
// The response of each SDOF system of the grid whose fatigue damage (and
// largest value) is enveloped.  Both are in the input's unit and equal the
// input at low frequency:
//   transmitted_force      the force the system transmits to its base (for a
//                          base-driven system, the absolute acceleration of
//                          its mass); |H|^2 = (1 + (2 zeta r)^2) / D
//   relative_displacement  the displacement z of the mass relative to its
//                          base as the pseudo-acceleration omega0^2 z;
//                          |H|^2 = 1 / D
// with r = f / fn and D = (1 - r^2)^2 + (2 zeta r)^2.
enum class ResponseMetric { transmitted_force, relative_displacement };

// Text of a metric as options and job files write it: "transmitted-force",
// "relative-displacement"; "" for a value that is no metric.
const char* response_metric_name(ResponseMetric metric);

// The metric a name gives; false for any other text.
bool response_metric_of_name(const std::string& name, ResponseMetric& metric);

// The names a front end accepts, for its messages.
const char* const kResponseMetricNames = "transmitted-force or relative-displacement";

// Evaluations of the CMA-ES refinement when a front end asks for one without
// a number (--refine, refine = true).
const int kDefaultRefineEvaluations = 7000;

// Points per octave of the natural-frequency grid when none is asked for
// (the dialogue's grid, always).
const int kDefaultPointsPerOctave = 24;

// Most breakpoints of a PSD that a run takes (options, job files, Python, the
// library); the dialogue asks for 3 to 12.
const int kMaxBreakpoints = 40;

// The settings of a run: the dialogue's answers by name.
struct Settings {
    Units units = Units::metric;
    double fmin = 0.0;                 // Hz, start of the natural-frequency grid
    double fmax = 0.0;                 // Hz, its end (the grid also stops at Nyquist)
    int points_per_octave = kDefaultPointsPerOctave;  // grid density, 6 to 96
    std::vector<double> q;             // amplification factors, each > 0.5, 1 to 3 of them
    std::vector<double> b;             // fatigue exponents, each > 0, 1 to 3 of them
    int trials = 1000;                 // trials of the random search, 1 to 100,000
    int breakpoints = 6;               // breakpoints of the PSD, 3 to kMaxBreakpoints (40)
    bool slope_limited = false;        // true: slope_limit applies
    double slope_limit = 0.0;          // dB/octave (its magnitude); 60 when not limited
    bool first_slope_positive = false; // the first segment may not fall
    bool last_slope_negative = false;  // the last segment may not rise
    double duration = 0.0;             // s, PSD (test) duration, > 0
    double sample_rate = 0.0;          // samples/s to assume when the step varies; 0: none
                                       // (such a history is then an error)
    int refine = 0;                    // CMA-ES evaluations after the trials; 0: none
    int threads = 0;                   // 0: every processor this process may use
    std::string output_dir;            // result files go here; "": working directory
    double damage_factor = 1.0;        // multiplies the input damage before the search (> 0)
    double ers_margin_db = 0.0;        // dB: raises the input's extreme response that the
                                       // over-test check compares against
    std::string check_psd;             // a PSD table file: check it over `duration`
                                       // against the input instead of searching; "": search
    Interpolation check_interpolation = Interpolation::log_log;  // the form of that table
    double tolerance = 1e-3;           // check: a case envelops at ratio >= 1 - tolerance
    DamageModel damage_model = DamageModel::counts;  // how a PSD's damage is computed
    ResponseMetric metric = ResponseMetric::transmitted_force;  // the SDOF response enveloped
    int oversample = 1;                // each history resampled to this many times its rate
                                       // before the filter (1 to 16; 1: as read), for grids
                                       // above a tenth of the sample rate
    double psd_resolution = 0.0;       // Hz, line spacing of the measured PSD; 0: chosen for
                                       // the band and the record (measured_psd.h)
    // A drive signal: a Gaussian random-phase history of the PSD (synthesis.h).
    bool synthesize = false;           // write synthesized.wav
    double synthesis_rate = 0.0;       // samples/s, >= 2 x the last breakpoint; 0: 2.56 x
    double synthesis_seconds = 0.0;    // s; 0: duration
    long seed = 1;                     // of the random phases, 0 to 2^32 - 1
    bool synthesis_text = false;       // also synthesized.txt (time, value)
    bool verify = false;               // the input stage on that history (needs synthesize)
};

// What an event of a life profile is.
enum class EventKind {
    history,  // measured force histories (file, or files)
    psd,      // a random force PSD over a duration
    sine,     // a sine dwell
    sweep,    // a sine sweep
    shock,    // a transient: a classical pulse, or a measured one (file, channel)
};

// How the damage of several measurements of one history event is combined.
enum class Combine {
    none,      // one file
    envelope,  // the largest damage per natural frequency, Q and b
    mean,      // the mean damage
};

// One event of a life profile, occurring `repeats` times.
struct Event {
    EventKind kind = EventKind::history;
    double repeats = 1.0;
    // history: one file, or several measurements of the event (files, each
    // with its channel in channels, or all with `channel`) combined by `combine`.
    std::string file;
    std::string channel;               // the event's force channel; "" = the first
    std::vector<std::string> files;
    std::vector<std::string> channels; // empty, or one per file
    Combine combine = Combine::none;
    // psd: a PSD table (Hz, unit^2/Hz) from psd_file or given here, read as
    // given in its form: breakpoints (frequencies rising) log-log or linear
    // between them, or level bands from psd_freq to psd_band_end at psd_value.
    std::string psd_file;
    std::vector<double> psd_freq;
    std::vector<double> psd_value;
    std::vector<double> psd_band_end;  // bands only
    Interpolation interpolation = Interpolation::log_log;
    double duration = 0.0;             // s: psd and sine events
    // sine: frequency (Hz) and peak amplitude (force units).
    double frequency = 0.0;
    double amplitude = 0.0;            // sine; sweep when amplitude_freq is empty
    // sweep from `from` to `to` Hz at `rate` octaves/minute (log_spacing) or
    // Hz/s, `sweeps` passes; amplitude constant or a table (Hz, force units).
    double from = 0.0;
    double to = 0.0;
    std::vector<double> amplitude_freq;
    std::vector<double> amplitude_value;
    bool log_spacing = true;
    double rate = 0.0;
    double sweeps = 1.0;
    // shock: a measured transient (file, channel), or a classical pulse of
    // `shape` ("half-sine", "terminal-peak-sawtooth", "initial-peak-sawtooth",
    // "trapezoid", "rectangle") with peak `amplitude` (input units) and
    // `duration` (s); a trapezoid rises over `rise` and falls over `fall` s.
    std::string shape;
    double rise = 0.0;
    double fall = 0.0;
    std::string label;                 // how messages name it ("job.toml, [[event]] 2");
                                       // "" = "event N"
};

// Text of an event kind as a job file writes it: "history", "psd", ...
const char* event_kind_name(EventKind kind);

// The input of a run: exactly one of
//   - file: a force history file or a mission file;
//   - events: the events of a life profile;
//   - time and force: a history in memory (s and force units, time ascending).
//
// A file is a mission file, or a measured data file of any format (text with
// named columns, MATLAB, universal file 58, sound), of which one channel is
// read: the one `channel` names (a name, or a 1-based number; "" = the first
// force channel, the second column of a text file).
struct Input {
    std::string file;
    std::vector<Event> events;
    std::vector<double> time;
    std::vector<double> force;
    std::string name;                  // how reports name an in-memory history
    std::string channel;               // force channel of file (one; see above)
    std::string time_column;           // text: the time column's name or number, "none"
                                       // (then Settings::sample_rate); MATLAB: the
                                       // time vector's name
    std::string sample_rate_variable;  // MATLAB: scalar variable holding the rate
    double scale = 1.0;                // multiplier on every history's samples as read
                                       // (file of any format, or arrays); a sound file's
                                       // samples are fractions of full scale, so for it
                                       // scale is the force at full scale.  Not applied
                                       // to psd, sine or sweep events.
    bool scale_given = false;          // scale was set (without it a sound file draws a
                                       // warning that its full scale was taken as 1)
};

// Damage spectra of one Q and b case on the grid.
struct CaseResult {
    double q = 0.0;
    double b = 0.0;
    std::vector<double> input_damage;     // per natural frequency, rainflow of the input
    std::vector<double> envelope_damage;  // same grid, the optimum PSD (Dirlik)
};

// Extreme response spectra of one Q.
struct ExtremeResult {
    double q = 0.0;
    std::vector<double> history_peak;  // largest |response| of the input (Settings::metric)
    std::vector<double> test_peak;     // expected largest under the PSD over `duration`
    // A life profile with shocks: history_peak is the envelope of the
    // vibration events' largest responses and the shocks' SRS (maximax);
    // vibration_peak the vibration events' alone (0 where there are none).
    // The largest test_peak / vibration_peak and test_peak / history_peak,
    // where they lie, and the event whose response sets history_peak there.
    std::vector<double> vibration_peak;
    double worst_vibration_ratio = 0.0;
    double worst_vibration_fn = 0.0;   // Hz
    double worst_life_ratio = 0.0;
    double worst_life_fn = 0.0;        // Hz
    std::string worst_life_event;
};

// Shock response spectra of one Q on the grid: per shock event, the largest
// positive and negative response while it lasts (primary) and after it
// (residual), and the largest |response| of both (maximax), in the input's
// unit under Settings::metric (shock_response.h).
struct ShockSpectrumResult {
    std::string event;                 // the event's label
    double q = 0.0;
    double time_step = 0.0;            // s, as filtered
    double rest = 0.0;                 // s of rest after the transient
    std::vector<double> primary_max, primary_min, residual_max, residual_min, maximax;
};

// Figures of a history's samples as the analysis takes them (force units,
// scale applied).
struct HistoryStatistics {
    double peak = 0.0;          // largest |sample|
    double rms = 0.0;           // root mean square about 0 (a mean is included)
    double crest_factor = 0.0;  // peak / rms; NaN when rms is 0
    double kurtosis = 0.0;      // fourth standardized moment about the mean, Pearson's
                                // (3 for a normal distribution, 1.5 for a sine); NaN
                                // for a constant history
};

// What an input (one history or one event) was.
struct InputFigures {
    std::string file;                  // file name ("" for arrays in memory)
    double repeats = 1.0;
    long samples = 0;
    double time_step = 0.0;            // s, as used
    std::string format;                // "text", "MATLAB v5", "WAV", ... ("" for arrays)
    std::string channel;               // the channel read ("" for a two-column history)
    std::string unit;                  // its unit where the file gives one
    std::string kind;                  // a job's event: "history", "psd", "sine", "sweep"
    std::string label;                 // a job's event: how messages name it
    double scale = 1.0;                // multiplier taken on its samples (Input::scale)
    HistoryStatistics statistics;      // of its samples; all 0 when it has none
};

// One Q and b case of a check of a given PSD.
struct CheckCase {
    double q = 0.0;
    double b = 0.0;
    double smallest_ratio = 0.0;   // smallest given-PSD / input damage over the grid
    double at_fn = 0.0;            // Hz, where it is smallest
    bool envelops = false;         // smallest_ratio >= 1 - tolerance
};

// The outcome of checking a given PSD (Settings::check_psd).
struct CheckResult {
    bool done = false;             // the run was a check
    std::string psd_file;
    double tolerance = 0.0;
    bool envelops = false;         // every case envelops
    std::vector<CheckCase> cases;  // Q major, then b
    double worst_ers_ratio = 0.0;  // largest test / input extreme response
    double worst_ers_fn = 0.0;     // Hz
    double worst_ers_q = 0.0;
};

// One event's part in a life profile's damage.
struct EventShare {
    std::string kind;              // "history", "psd", "sine", "sweep"
    std::string name;              // its file(s) or a description
    double repeats = 1.0;
    double duration = 0.0;         // s, one occurrence
    double share = 0.0;            // its part of the input damage in the tightest cell
};

// Welch's PSD of one history (welch(), measured_psd.txt): Hann window, 50 %
// overlap, each segment less its mean; the average and the max-hold of the
// segment spectra, in the history's unit squared per Hz.
struct MeasuredPsd {
    std::string name;              // the history as measured_psd.txt names its columns
    double time_step = 0.0;        // s
    double resolution = 0.0;       // Hz, line spacing 1 / (segment_length time_step)
    long segment_length = 0;       // samples per segment
    long segments = 0;             // segments averaged
    std::vector<double> freq;      // Hz, k resolution for k = 0 .. segment_length / 2
    std::vector<double> average;   // unit^2/Hz
    std::vector<double> max_hold;  // unit^2/Hz, the largest segment's value per line
};

// The synthesized history's damage against the input's, one Q and b case.
struct VerifyCase {
    double q = 0.0;
    double b = 0.0;
    double smallest_ratio = 0.0;   // synthesized / input damage, least over the grid
    double at_fn = 0.0;            // Hz
};

// The drive signal of a run (Settings::synthesize).
struct SynthesisResult {
    bool done = false;
    double sample_rate = 0.0;      // samples/s
    double seconds = 0.0;          // s
    long samples = 0;
    unsigned long seed = 0;
    double scale = 0.0;            // the unit per full scale of synthesized.wav's samples
    double rms = 0.0;              // of the history, the input's unit
    double psd_rms = 0.0;          // of the PSD it realises
    bool verified = false;         // verify_damage files written
    std::vector<VerifyCase> verify;
};

struct Result {
    bool interrupted = false;          // the run was asked to stop during the search
    int trials_done = 0;               // trials committed
    double record = 0.0;               // worst envelope/input damage ratio of the optimum
    double force_rms = 0.0;            // rms force of the optimum PSD
    bool refined = false;              // the refinement's PSD was kept
    int refine_evaluations = 0;        // evaluations the refinement made
    int refine_runs = 0;
    double refine_best_ratio = 0.0;    // the refinement's best ratio, kept as the record or not
    std::vector<double> breakpoint_freq;   // Hz, as in best.psd
    std::vector<double> breakpoint_psd;    // force^2/Hz
    std::vector<double> fn;                // natural-frequency grid, Hz
    std::vector<CaseResult> cases;         // Q major, then b, in the order given
    std::vector<ExtremeResult> extremes;   // one per Q
    std::vector<ShockSpectrumResult> shock_spectra;  // shock event major, then Q
    std::vector<double> vrs;               // rms response per fn (last Q, Settings::metric)
    std::vector<InputFigures> inputs;      // the history, or each event's measurements
    // Life profile: each event's share of the input damage in the cell
    // (natural frequency, Q, b) where the envelope (or the checked PSD) is
    // tightest, and the durations.
    std::vector<EventShare> event_shares;
    double tightest_fn = 0.0;              // Hz
    double tightest_q = 0.0;
    double tightest_b = 0.0;
    double life_duration = 0.0;            // s: sum of repeats x event durations
    CheckResult check;                     // a check's outcome (check.done)
    std::vector<MeasuredPsd> measured_psd; // each history's, as measured_psd.txt holds them
    SynthesisResult synthesis;
    std::vector<std::string> files_written;  // result files written whole, in order
    int files_failed = 0;                  // result files that could not be written whole
    double wall_seconds = 0.0;
};

// Phases of a run, for progress lines.
enum class Phase { reading, input_damage, trials, refinement };

// How progress lines name a phase: "reading", "input damage", "trials", "refinement".
const char* phase_name(Phase phase);

// Kinds of report text.  The dialogue prints every kind; a scripted run shows
// the history report, the records and the final report.
enum class Report {
    dialogue,        // text only the dialogue shows: every trial's table, step dots
    history,         // the history report (time span, steps, sample rates, points)
    record,          // the lines of a trial that set a new record
    refinement,      // refinement progress and outcome
    final_report,    // optimum PSD, files written, elapsed time
    error,           // text of an error, as the dialogue words it
    warning,         // warnings meant for standard error
    history_statistics,  // a history's peak, rms, crest factor and kurtosis: part of
                         // a scripted run's history report, not of the dialogue's
};

class Observer {
public:
    virtual ~Observer() = default;
    // Whether text() of this kind is wanted at all (saves formatting it).
    virtual bool wants(Report) const { return true; }
    // Console text of a report, exactly as the dialogue prints it.
    virtual void text(Report, const std::string&) {}
    // A trial (from 0) set a new record.
    virtual void new_record(int /*trial*/, double /*record*/, double /*force_rms*/) {}
    // done of total units of the phase; record so far (or a huge value).
    virtual void progress(Phase, long long /*done*/, long long /*total*/, double /*record*/) {}
    // Before each refinement progress(): the run in progress, its kind
    // ("start", "wide", "local" or "trial") and number (from 1, 0 before the
    // first), and the refinement's own best ratio (+inf before any).
    virtual void refinement_state(const char* /*kind*/, int /*run*/, double /*best_ratio*/) {}
    // Polled between trials and refinement evaluations: true stops the run.
    virtual bool stop_requested() { return false; }
    // The history's time step varies by more than 1%: true with a sample rate
    // (samples/s, finite, > 0) to assume, false to end the run.  The default
    // takes Settings::sample_rate when set.
    virtual bool sample_rate_for_varying_step(double /*dtmin*/, double /*dtmax*/,
                                              double& /*sample_rate*/) {
        return false;
    }
};

// Why a run could not go on.
enum class ErrorKind {
    settings,   // a setting out of range
    input,      // an input that cannot be read or used
    output,     // a result that could not be written
    interrupted // stopped before the search had a record holder
};

class RunError : public std::runtime_error {
public:
    RunError(ErrorKind kind, const std::string& message, const std::string& console_text = "",
             bool wait_for_key = true)
        : std::runtime_error(message), kind_(kind), console_text_(console_text),
          wait_for_key_(wait_for_key) {}
    ErrorKind kind() const { return kind_; }
    // The error as the interactive dialogue words it on the console ("" when
    // it has no wording of its own); what() is the one-line form.
    const std::string& console_text() const { return console_text_; }
    // The dialogue ends such an error after a key press (true) or at once.
    bool wait_for_key() const { return wait_for_key_; }

private:
    ErrorKind kind_;
    std::string console_text_;
    bool wait_for_key_;
};

// Checks settings on their own; throws RunError(settings) naming the first
// bad one.
void check_settings(const Settings& settings);

// A whole run.  Writes the result files and returns the result; throws
// RunError when it cannot go on.
Result derive(const Settings& settings, const Input& input, Observer& observer);

// ---- Pieces of a run, for scripting front ends ---------------------------
// Each computes exactly what a run computes at that step.  They check their
// arguments and throw RunError(settings) for a bad one (the message names it);
// `threads` is as Settings::threads (0: every processor).

// The natural-frequency grid of a run from fmin to fmax (Hz) for a history
// sampled every dt s: points_per_octave points per octave (6 to 96) from
// fmin, fmin * 2^(k / points_per_octave), ending at fmax or at the first point
// above the Nyquist frequency 1/(2 dt).  dt = 0: no Nyquist limit.
std::vector<double> grid(double fmin, double fmax, double dt,
                         int points_per_octave = kDefaultPointsPerOctave);

// The input damage of a force history (force units, one sample every dt s,
// at least two samples) at the natural frequencies fn (Hz, rising) for one Q
// and 1 to 6 exponents b: the response filter (of `metric`) and rainflow
// count of the input stage, as the damage files show it.  Returns
// damage[k * b.size() + l] for fn[k] and b[l].  oversample > 1 resamples the
// history first, as Settings::oversample does in a run.
std::vector<double> damage_spectrum(const double* force, std::size_t n, double dt,
                                    const std::vector<double>& fn, double q,
                                    const std::vector<double>& b, int threads = 0,
                                    ResponseMetric metric = ResponseMetric::transmitted_force,
                                    int oversample = 1);

// The same for several Q (each above 0.5) in one pass over the history, every
// (Q, natural frequency) pair a lane of the input stage: returns
// damage[(i * fn.size() + k) * b.size() + l] for q[i], fn[k] and b[l], each
// value the one-Q call's.
std::vector<double> damage_spectrum(const double* force, std::size_t n, double dt,
                                    const std::vector<double>& fn, const std::vector<double>& q,
                                    const std::vector<double>& b, int threads = 0,
                                    ResponseMetric metric = ResponseMetric::transmitted_force,
                                    int oversample = 1);

// The largest |response| of the same filter per natural frequency.
std::vector<double> extreme_response(const double* force, std::size_t n, double dt,
                                     const std::vector<double>& fn, double q, int threads = 0,
                                     ResponseMetric metric = ResponseMetric::transmitted_force,
                                     int oversample = 1);

// The shock response spectrum of a transient (force units, one sample every
// dt s, at least two samples, taken through float as the input stage takes
// them) at the natural frequencies fn (Hz, rising) for one Q: the transient
// followed by the rest a shock event gets (ln(1e6) / (zeta 2 pi fn[0]) s, by
// which the slowest response has fallen by 1e-6), filtered as the input
// stage filters (`metric`).  Its maximax equals extreme_response() of the
// padded transient.  event is "", time_step dt, rest in s.
ShockSpectrumResult shock_spectrum(const double* signal, std::size_t n, double dt, const std::vector<double>& fn,
                                   double q, ResponseMetric metric = ResponseMetric::transmitted_force);

// The same for several Q in one pass: peak[i * fn.size() + k] for q[i], fn[k].
std::vector<double> extreme_response(const double* force, std::size_t n, double dt,
                                     const std::vector<double>& fn, const std::vector<double>& q,
                                     int threads = 0,
                                     ResponseMetric metric = ResponseMetric::transmitted_force,
                                     int oversample = 1);

// The response history of the same filter at one natural frequency fn (Hz):
// one value per sample of the history, each rounded through float as the
// rainflow count takes it.
std::vector<double> response_history(const double* force, std::size_t n, double dt, double fn,
                                     double q,
                                     ResponseMetric metric = ResponseMetric::transmitted_force);

// The damage of a PSD table over `duration` s at the natural frequencies fn
// for one Q and 1 to 6 exponents, the table read as given: log_log or linear
// between breakpoints freq (Hz, rising) with values psd (unit^2/Hz, >= 0), or
// level bands from freq to band_end at psd; no energy outside the table.
// The moments of the `metric` response integrate the whole table against
// the exact transmissibility (given_psd_table.h) and give the damage under
// `model`.  Returns damage[k * b.size() + l].
std::vector<double> psd_damage(const std::vector<double>& freq, const std::vector<double>& psd,
                               const std::vector<double>& fn, double q, const std::vector<double>& b,
                               double duration, DamageModel model = DamageModel::counts,
                               Interpolation form = Interpolation::log_log,
                               const std::vector<double>& band_end = {},
                               ResponseMetric metric = ResponseMetric::transmitted_force);

// Welch's PSD of x[0..n) sampled every dt s at about `resolution` Hz: the
// segment is the even length nearest 1 / (resolution dt) whose factors are
// 2, 3 and 5 (resolution is then 1 / (segment_length dt) exactly).  Throws
// RunError(settings) naming resolution when the record gives fewer than 2
// segments or the spectrum fewer than 8 lines, and when the build has no
// FFT library.
MeasuredPsd welch(const double* x, std::size_t n, double dt, double resolution);

// A stationary Gaussian random-phase history of the PSD table (freq, psd; as
// psd_damage reads it) at sample_rate samples/s for `seconds` s: lines
// k / (N dt) of amplitude sqrt(2 G(f_k) df) and phases uniform on [0, 2 pi)
// from a Mersenne twister (std::mt19937_64) seeded with `seed`, N the least
// FFT-friendly length >= sample_rate x seconds, the first
// round(sample_rate x seconds) samples kept.  Throws RunError(settings) for
// a rate below twice the table's last frequency, a bad table, or a build
// without the FFT library.
std::vector<double> synthesize(const std::vector<double>& freq, const std::vector<double>& psd,
                               double sample_rate, double seconds, unsigned long seed,
                               Interpolation form = Interpolation::log_log,
                               const std::vector<double>& band_end = {});

}  // namespace forcepsd

#endif
