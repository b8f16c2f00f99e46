// fds.h - the analysis object of forcepsd.
//
// One object of class FDS holds the whole state of a run: the dialogue's
// answers, the force history, the natural-frequency grid, the damage tables of
// the input and of the current candidate PSD, the record holder of the search,
// the output file names and the working values of the operations.  Every
// operation is a member without arguments (a few take arguments, below) that reads
// members and leaves its results in members.
//
// Units: frequency in Hz, time in s, force in the unit of `units` (the
// dialogue: lbf for iunit 1, N otherwise), PSD values in that unit^2/Hz.  The
// unit choice changes texts only, never numbers.
#ifndef FORCEPSD_FDS_H
#define FORCEPSD_FDS_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "candidate.h"
#include "channel_request.h"
#include "forcepsd.h"
#include "input_copy.h"
#include "mission_event.h"
#include "response_quadrature.h"
#include "result_file.h"

// "%g" text of a Q or exponent value for file names with '.' written 'p'
// (12.5 -> "12p5"), cut to fit text[0..size).
void format_case_text(char* text, std::size_t size, double value);

// Nonzero when the command line already named the input file.
extern int mflag;

// An observer that shows nothing and never asks to stop.
forcepsd::Observer& silent_observer();

// Where a new FDS object reports until a front end gives it its own:
// silent_observer() unless changed (the in-process tests print through one).
forcepsd::Observer*& default_observer();

// A damage value as the tables, the search and the files keep it: rounded
// through float when its magnitude lies in float's normal range [FLT_MIN,
// FLT_MAX] (as the damage has always been kept), zero as zero, and in double
// beyond that range, where float would make it inf or 0 (a 50 kN history at
// b 8, a history of 1e-30 N).  Not finite stays as it is.
inline double kept_damage(double damage) {
    const double magnitude = std::fabs(damage);
    if (magnitude == 0.0 || (magnitude >= FLT_MIN && magnitude <= FLT_MAX)) {
        return static_cast<double>(static_cast<float>(damage));
    }
    return damage;
}

// Capacities of the fixed-size members.
const int kMaxBreakpoints = forcepsd::kMaxBreakpoints;  // breakpoint arrays: 40
static_assert(kMaxBreakpoints == kCandidateBreakpoints, "candidates hold every breakpoint");
// Up to this many breakpoints (the dialogue's range) the phase-2 generator and
// the refinement place frequencies by their first rules; above it by rules
// made for many breakpoints (envelope_search.cpp, refine.cpp).
const int kFewBreakpoints = 12;
const int kMaxCases = 6;           // damping and exponent planes of a damage table
const int kNameLength = 260;       // file names, terminator included
const int kMaxNames = 10;          // damage-file name lists
const int kLineLength = 300;       // input line buffer, terminator included
const int kQTextLength = 12;       // Q text for file names, terminator included

// Slope limit in dB/octave when slopes are not constrained.
const double kDefaultSlopeLimit = 60.0;

// record and force_rms_record start here: "no record holder yet".
const double kNoRecord = 1e50;

extern const char* const kVersion;  // "1.3"
extern const char* const kCredits;  // second banner line

// --help/-h and --version as the only argument: prints and returns true.
bool handle_info_option(const char* arg);

// Dialogue answers: print the prompt and read one blank-separated word that
// must convert whole with "%d" / "%lf"; any other word is refused with a
// message and the question asked again.  End of input ends the run.
int ask_int(const std::string& prompt);
double ask_real(const std::string& prompt);

// The same questions answered from any stream: false at the end of input,
// where the run-ending versions above end the run.  The answer reader below
// them is one blank-separated word of any length (leading blanks and line
// ends skipped, as "%s" skips them); the word's conversion is all or nothing.
bool read_answer_word(FILE* answers, std::string& word);
bool ask_int_from(FILE* answers, const std::string& prompt, int& value);
bool ask_real_from(FILE* answers, const std::string& prompt, double& value);

// Says that the answers ended while one was expected and ends the run.
[[noreturn]] void end_of_input();

// The time-step dialogue's answers: go on (1 = yes) and the sample rate in
// samples/s (finite, above 0, asked again otherwise).  False at the end of input.
bool ask_sample_rate_answers(FILE* answers, bool& go_on, double& sr);

// dt = (t_last - t_first) / (lines - 1) in s and sr = 1 / dt; false with
// fewer than two data lines.
bool mean_time_step(long lines, double t_first, double t_last, double& dt, double& sr);

// The time step counts as constant unless 0.99 * dtmax > dtmin.
bool time_step_is_constant(double dtmin, double dtmax);

// Running figures of the data lines of a force history.
struct HistoryFigures {
    double ymax = 0.0;             // largest force, never below 0
    double previous_time = -1e90;  // time of the last data line taken, s
    double dtmin = 1e90;           // smallest step between consecutive data lines, s
    double dtmax = -1e90;          // largest such step, s
    long lines = 0;                // lines read (long lines count once per piece)
    long skipped_lines = 0;        // lines with digits skipped as headers after the data began
    long kept_fields = 0;          // data lines with a field that did not convert
    std::vector<long> first_skipped;  // their first line numbers, from 1
    std::vector<long> first_kept;
};

class FDS {
public:
    FDS();
    ~FDS();
    FDS(const FDS&) = delete;
    FDS& operator=(const FDS&) = delete;

    // ---- Members, in the order of the analysis state -------------------------
    double a1;                // filter feedback weight of the previous output
    double a2;                // filter feedback weight of the output before that
    double damage_sum;        // rainflow damage accumulator for one exponent
    double fend;              // ending frequency of the grid, Hz, as typed
    int init_slope_flag;      // 1 = the first candidate segment may not fall
    int ir;                   // grid index drawn by the phase-1 generator
    int slope_flag;           // 1 = the user typed a slope limit
    int num_points;           // force samples stored
    int last_fn;              // index of the last grid point
    double t_cur;             // time of the data line just read, s
    double t_first;           // time of the first data line, s
    double x_cur;             // current output of the response filter
    int final_slope_flag;     // 1 = the last candidate segment may not rise
    double seg_slope;         // log-log slope of the segment being integrated
    double slope_limit;       // largest |power-law exponent| of a segment
    double pi;                // 3.141592653589793
    char line_buf[kLineLength];              // one line of the input file
    std::vector<std::vector<double>> dr;     // damage rows of the current damping
                                             // case: row k = grid point k, one value
                                             // per exponent in the order of bexp,
                                             // each as kept_damage() keeps it
    double m0;                // spectral moments of resp_psd (frequency in Hz)
    double m1;
    double m2;
    double m4;
    double b0;                // filter feed-forward weight of the current sample
    double b1;                // ... of the previous sample
    double b2;                // ... of the sample before the previous
    double scale;             // amplitude factor (compare), then PSD factor (scalepsd)
    double force_rms;         // rms force of the scaled candidate
    double force_rms_record;  // rms force of the record holder, printed every trial
    double rms;               // sqrt(m0): rms of one response PSD
    double force_rms_best;    // rms force of the record holder, printed at the end
    double duration;          // PSD duration, s
    double rate;              // expected rate of peaks sqrt(m4/m2), 1/s
    double dt;                // time step of the force history, s
    double sr;                // sample rate, samples/s
    double best_freq[kMaxBreakpoints];   // record holder breakpoints, Hz
    double best_amp[kMaxBreakpoints];    // record holder values, already scaled
    double amp[kMaxBreakpoints];         // current candidate values, force^2/Hz
    // Damage tables [damping case][exponent case][grid point], grid point
    // fastest.  Sized kMaxCases x kMaxCases x size(fn) by size_damage_tables();
    // index them through cell().
    std::vector<double> sam_damage;      // current candidate (Dirlik)
    std::vector<double> input_damage;    // input history (rainflow)
    double ratio;             // worst over-prediction of the scaled candidate
    double record;            // lowest ratio so far
    int nb;                   // number of fatigue exponent cases, at most 3
    int nq;                   // number of Q cases, at most 3
    int iq;                   // current damping case of the input-damage loop
    int nfiles;               // names in each damage-file name list
    int progress_mode;        // 1 = show progress (the only mode)
    int iunit;                // 1 = English (lbf), otherwise metric (N)
    // The unit as the run was given it (the dialogue: english or metric,
    // from iunit); it changes the reports' texts only.
    forcepsd::Units units = forcepsd::Units::metric;
    int ntrials;              // number of trials, at most 100,000
    long nlines;              // data-line counter of the reader
    int nbreak;               // breakpoints of every candidate, 3 to kMaxBreakpoints
    int itrial;               // current trial, from 0
    char qstr[kQTextLength];  // Q text for file names ("12p5")
    FILE* input_file;         // the input history, open to the end of the run
    char input_filename[kNameLength];
    InputCopies input_copies;  // the run's inputs that read only once (pipes), copied
    char damage_filename[kNameLength];
    char envelope_filename[kNameLength];
    char input_damage_names[kMaxNames][kNameLength];
    char envelope_damage_names[kMaxNames][kNameLength];
    std::vector<long long> cycle_index;  // cycle numbers 0..N-1 of the Dirlik population
    std::vector<float> force;            // force samples in file order
    std::vector<double> cum_n;           // cumulative expected count per range bin
    std::vector<double> cycle_amp;       // amplitude (range/2) per Dirlik cycle
    std::vector<double> cycle_range;     // range per Dirlik cycle
    std::vector<double> sam_freq;        // candidate breakpoint frequencies, Hz
    std::vector<double> fn;              // natural-frequency grid, Hz, ascending
    std::vector<double> dirlik_n;        // expected cycles per unit range per bin
    std::vector<double> range_bin;       // range value of each bin
    std::vector<double> sam_psd;         // candidate at every grid point
    std::vector<double> sam_slope;       // log-log slope of each candidate segment
    std::vector<double> bexp;            // fatigue exponents b, as typed
    std::vector<double> damp;            // damping ratios 1/(2Q)
    std::vector<double> Q;               // amplification factors, as typed
    std::vector<double> resp;            // filter output of one grid point
    std::vector<double> resp_psd;        // response PSD of one natural frequency
    std::vector<double> rms_fn;          // response rms per grid point, last case

    // ---- Members added for speed and robustness ------------------------------
    // Reports and stop requests go to the observer (never null); the analysis
    // itself never prints.  say() formats as printf and hands the text over
    // only when the observer shows that kind of report.
    forcepsd::Observer* observer = default_observer();
    void say(forcepsd::Report kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
    bool stop_requested() { return observer->stop_requested(); }
    // Ends the run: the dialogue shows console_text (already worded as it
    // always was, its closing "Press any key" line included), a scripted run
    // the one-line message.
    [[noreturn]] void fail(forcepsd::ErrorKind kind, const std::string& message,
                           const std::string& console_text, bool wait_for_key = true);
    std::string output_dir;              // result files go here; "" = working directory
    std::string result_path(const char* name) const;  // name inside output_dir
    // Result file `name` in output_dir: created (false, said as `kind`, when it
    // cannot be), then finished (true when whole under its name; the name is
    // added to files_written; a failure is said as `kind`).
    bool create_result(ResultFile& file, const char* name,
                       forcepsd::Report kind = forcepsd::Report::error);
    bool finish_result(ResultFile& file, forcepsd::Report kind = forcepsd::Report::error);
    void set_slope_limit(double db_per_octave);  // slope_limit (|N|) from dB/octave
    double slope_limit_db = kDefaultSlopeLimit;  // the limit as given, dB/octave
    double preset_sample_rate = 0.0;     // > 0: assumed without asking when the step varies
    int trials_done = 0;                 // trials committed by the search
    bool search_interrupted = false;     // the search or refinement stopped on request
    bool refined_record = false;         // the refinement's PSD became the record holder
    int refine_evaluations = 0;
    int refine_runs = 0;
    double refine_best_ratio = 0.0;      // the refinement's best ratio (kept or not)
    std::vector<std::string> files_written;  // result files written whole, in order
    // The earlier files this run's result files replaced, each kept under a
    // hidden name beside it until the run ends (keep_earlier_file).
    struct EarlierFile {
        std::string path;  // the result's path
        std::string kept;  // the hidden name holding the earlier file; "" = could not be kept
    };
    std::vector<EarlierFile> earlier_files;
    // A run that fails takes its result files back: each file it wrote goes,
    // an earlier file it replaced is put back (one that could not be kept
    // stays as this run wrote it).  files_written is then empty.
    void take_back_results();
    // A run that ends with results keeps them: the kept earlier files go.
    void keep_results();
    int files_failed = 0;                // result files that could not be created or written
    // Run control
    std::string command_line_name;       // input file name from the command line,
                                         // whole even when too long for input_filename
    // Result files that could not be created or written whole: they are not
    // presented as written.  One flag per name in the damage-file lists.
    bool best_psd_failed = false;
    bool input_damage_failed[kMaxNames] = {};
    bool envelope_damage_failed[kMaxNames] = {};
    // Time-history input
    std::size_t reader_block_bytes = std::size_t(1) << 20;  // bytes read from the
                                         // input file at a time, at least 1 (small
                                         // blocks put line ends across block edges)
    // Input damage spectrum
    std::vector<float> reversal_stack;   // reversals (float) of resp or of response()'s
                                         // filter pass; only grows
    std::size_t reversals_of_resp = 0;   // reversals that response() left in
                                         // reversal_stack during its filter pass
                                         // (0: rainflow takes them from resp)
    std::vector<double> rainflow_ranges; // ranges counted by the last rainflow call,
                                         // in counting order, force units, > 0
    std::vector<double> rainflow_counts; // 0.5 (half cycle) or 1.0 for each range
    std::vector<double> exponent_damage; // damage sum per exponent of one grid point
    std::vector<double> peak_response;   // largest |response| (response_metric) of the
                                         // run's history, [damping case i * size(fn) + k]
    std::vector<double> stage_damage;    // damage table (cell()) of the cases being
                                         // computed, as kept_damage() keeps them
    // Life profile and extreme response
    std::vector<MissionEvent> mission_events;  // events of a mission run, in file
                                         // order; empty for a run of one history
    std::vector<double> test_peak;       // expected largest response of the current
                                         // sam_psd over duration, same layout
    std::vector<double> given_moments;   // a PSD given as a table (a check): m0 m1 m2 m4
                                         // of each response, [(i * size(fn) + k) * 4 + p];
                                         // empty while the test's PSD is sam_psd
    // Envelope search
    std::vector<double> weighted_psd;    // f^p x resp_psd of one moment integral
    bool literal_evaluation = false;     // true: fds_sample builds every cycle
                                         // (reference for tests); false: fast path
    forcepsd::DamageModel damage_model = forcepsd::DamageModel::counts;  // how a PSD's damage is
                                         // computed (the search's trial_evaluation.h)
    forcepsd::ResponseMetric response_metric = forcepsd::ResponseMetric::transmitted_force;
                                         // the SDOF response of the filter, the tables
                                         // and the event formulas (forcepsd.h)
    ResponseQuadrature response_quadrature;  // moments of the expected-damage models
                                         // (built by prepare_search_tables for them)
    long long cycle_total = 0;           // N of the last Dirlik population
    // Tables of the fast evaluation, built once for the grid and damping
    // cases they were made from (plan_fn, plan_damp):
    std::vector<double> plan_fn;         // grid the tables belong to
    std::vector<double> plan_damp;       // damping ratios the tables belong to
    forcepsd::ResponseMetric plan_metric = forcepsd::ResponseMetric::transmitted_force;
                                         // response the tables belong to
    std::vector<double> grid_log_step;   // ln(fn[k+1] / fn[k]), one per grid segment
    std::vector<double> grid_inverse_log_step;  // 1 / grid_log_step
    std::vector<double> grid_pow2;       // pow(fn[k], 2)
    std::vector<double> grid_pow4;       // pow(fn[k], 4)
    std::vector<double> trans_num;       // [case][natural freq j][k]: 1 + (2 zeta rho)^2
                                         // (transmitted force) or 1 (relative displacement)
    std::vector<double> trans_den;       // ... (1 - rho^2)^2 + (2 zeta rho)^2
    std::vector<double> trans_log_step;  // ... ln(|H|^2[k+1] / |H|^2[k]), k < size(fn) - 1
    std::vector<double> sam_log_step;    // ln(sam_psd[k+1] / sam_psd[k]), per candidate
    std::vector<double> rayleigh_exp;    // e^(-Z^2/2) at Z = i/100, one per range bin
    std::vector<double> decay_exp;       // e^(-Z/Qd) of the current response, per bin
    std::vector<double> gauss_exp;       // e^(-Z^2/(2R^2)) of the current response, per bin
    std::vector<int> index_of_draw;      // phase-1 grid index of each draw 0..32767
    std::vector<unsigned char> index_taken;  // per grid index: 1 = not acceptable in
                                         // the current pass (0, last_fn, its picks)
    int index_of_draw_last_fn = -1;      // last_fn that both were made for
    TrialEvaluation evaluation;          // scratch of fds_sample's fast path
    std::vector<TrialEvaluation> evaluation_slots;  // scratch per thread-pool slot
    // The lowest-ratio trials of the search whose breakpoints lie in distinct
    // places (see keep_best_trial), lowest ratio first, a few
    // (trial_steps.cpp): starting points of the refinement.  Candidate values
    // are the scaled ones (force^2/Hz), as best_amp.
    std::vector<Candidate> best_trials;
    std::vector<double> best_trial_ratios;  // their ratios, ascending
    void keep_best_trial(const Candidate& scaled, double trial_ratio);

    // ---- Operations ------------------------------------------------------------
    // The object's life (fds.cpp)
    void initialize();            // initial counters, constants and sentinels
    void set_input_filename(const char* name);  // name from the command line
    // The dialogue's questions (the dialogue front end)
    void files();                 // units and input file; opens input_file
    void select_parameters();     // frequency range, Q cases, exponents
    void read_input_parameters(); // trials, breakpoints, slopes, PSD duration
    // Their questions answered from `answers`, false when the answers end
    // first (the versions above then end the run).  ask_search_parameters
    // needs the grid fn (it ends the run below 3 grid points).
    bool ask_units_and_file_name(FILE* answers, std::string& name);
    bool ask_parameters(FILE* answers);
    bool ask_search_parameters(FILE* answers);
    // Trial steps (trial_steps.cpp)
    void run_trial();             // one trial itrial: phase, candidate, scaling, record
    // The three steps of a trial.  draw_trial takes the phase draw and the
    // generator's draws for trial `trial` (prints nothing) and returns true
    // for phase 2; evaluate_candidate is the serial evaluation (literal or
    // fast); commit_trial (after the heading) prints the scaled candidate's table, leaves its
    // values in sam_freq, amp, ratio, force_rms and applies the record rule
    // (true: a new record holder).
    bool draw_trial(int trial, Candidate& candidate);
    void print_trial_heading(int trial, bool phase2);  // "Phase p, Trial t, ..."
    void evaluate_candidate(const Candidate& candidate, TrialOutcome& outcome);
    bool commit_trial(int trial, const Candidate& candidate, const TrialOutcome& outcome);
    void PRINTPSD();              // breakpoint table of sam_freq/amp
    // Run control (run_control.cpp)
    void fit_breakpoints_to_grid();  // nbreak <= size(fn); ends the run below 3 points
    void writebest();             // best.psd and the best-envelope damage files
    void output_files();          // lists the damage files
    void write_vrs();             // vrs.txt: response rms per natural frequency

    // Time-history input (time_history.cpp)
    void header_read(long& counter, double& time_step, double& sample_rate);
    // The reading part of header_read, ending nothing: false at a descending time.
    bool read_data_lines(long& counter, HistoryFigures& figures);
    void line_test(int& is_header, const char* line);
    // What a data line holds that the two-column rules cannot read: numbers
    // with decimal commas, where a comma separates time and force ("" when
    // it holds none).
    static std::string decimal_comma_problem(const char* line);
    // A history in memory, time[0..n) ascending (s) and force_values[0..n):
    // force, num_points, nlines, t_first, dt, sr as header_read leaves them.
    void take_history(const double* time, const double* force_values, std::size_t n);
    // One channel of a measured data file of any format (measured_data.h),
    // with its report: force, num_points, nlines, t_first, dt, sr as above.
    forcepsd::InputFigures take_measured_channel(const std::string& path,
                                                 const ChannelRequest& request);
    ChannelRequest channel_request;      // the channel options of the run (mission events
                                         // take their own channel)
    // The same for evenly spaced samples: time_step s apart from t_first.
    void take_even_history(const double* force_values, std::size_t n, double t_first,
                           double time_step);
    // The figures of the history just read (force), told in one line of
    // Report::history_statistics.
    forcepsd::HistoryStatistics report_history_statistics();
    // Time and force of one data line, converted as "%lf, %f" would (a line
    // with a comma) or as "%lf %f" would (without): a field that does not
    // convert keeps the value it had, and conversion stops at the first such
    // field.
    // Returns the number of fields converted (2 for a whole data line).
    static int data_line_fields(const char* line, double& time, float& force_value);

    // Input damage spectrum (input_damage.cpp)
    void frequency();             // natural-frequency grid, points_per_octave per octave
    [[noreturn]] void refuse_time_step(double time_step);  // a step too small to filter
    void size_damage_tables();    // sizes input_damage and sam_damage from fn
    void input_damage_spectrum(); // every damping case: progress, input_damage,
                                  // peak_response, the files; iq ends at size(damp)
    void SDOF_force_response();   // damping case iq alone: dots, tables, files
    // Input stage of one force history: force[0..n) sampled every time_step s,
    // filtered for every damping case of damp and every grid point of fn.
    // damage[cell(i, l, k)] receives the rainflow damage of case i, exponent
    // bexp[l], grid point k (as kept_damage() keeps it: through float within
    // float's normal range, as the files have always shown it); peak[i * fn.size() + k] receives the largest |response| of
    // that filter output (in double, over every sample).  Both
    // vectors are resized by the call.  Prints nothing.
    void history_damage(const float* force, std::size_t n, double time_step,
                        std::vector<double>& damage, std::vector<double>& peak);
    // (It runs on thread_pool(), so it must not be called from one of the
    // pool's own tasks.  The vectors may be reused from call to call.)
    // The stage itself, on damping cases [first_case, end_case): fills the
    // cells of those cases in damage (sized for cell()) and their rows of peak
    // (sized size(damp) x size(fn)), on the thread pool.  lane_done(lane), if
    // set, is called once per (case, grid point) lane, lane =
    // (i - first_case) * size(fn) + k, in lane order, one call at a time,
    // after that lane's cells are filled.
    void run_input_stage(const float* history, std::size_t n, double time_step, int first_case,
                         int end_case, std::vector<double>& damage, std::vector<double>& peak,
                         const std::function<void(std::size_t)>& lane_done);
    // Lanes per group (one task of the pool) of the stage for num_lanes lanes
    // on a pool of `threads`: 32, or 16, 8 or 4 when 32 give too few groups.
    static std::size_t lane_group_width(std::size_t num_lanes, int threads);
    // Cases [first_case, end_case) of the run's history: dots as grid points
    // finish, each case's files as it finishes (close_case); with
    // announce_cases, "\n\n calculating" opens every case.
    void input_damage_of_cases(int first_case, int end_case, bool announce_cases);
    void close_case(int i);       // case i done: qstr, dr from stage_damage, write_damage
    void initialize_dr();         // empties dr
    // a1 .. b2 of the filter of response_metric (the transmitted force unless
    // asked otherwise) at f_nat Hz, damping ratio zeta, time step dt.
    void transmitted_force_coefficients(const double& f_nat, const double& zeta);
    // The filter output of one (f_nat, zeta) over history[0..n), from rest,
    // one value per sample rounded through float as the rainflow count takes it.
    void response_history(const float* history, std::size_t n, double time_step, double f_nat,
                          double zeta, std::vector<double>& out);
    void response();              // one grid point (a1 .. b2): filter, reversals, rainflow
    void rainflow();              // counts resp, appends one row to dr
    void sum_rainflow_damage();   // damage row of the counted entries, appended to dr
    void write_damage();          // stores dr in input_damage, writes the files
    void check_factored_damage(); // refuses a damage factor that overflows input_damage
    void write_damage_files();    // files of plane iq of input_damage (qstr set)
    void check_input_damage();    // ends the run when the history does no damage
    void check_damage_range();    // ends it when a case's damage over- or underflows

    // Life profiles (mission_run.cpp)
    bool load_mission();          // input_file a mission: events parsed and checked
    void check_mission_events();  // each event's file opens, holds a history
    bool events_from_job = false; // mission_events came from a job (line = event number)
    std::vector<forcepsd::InputFigures> input_figures;  // the history or each event, as read
    void read_mission_histories();  // every event's history; dt, sr of the slowest
    void mission_input_damage();  // sum of repeats x event damage, peaks, files
    void sum_mission_damage();    // input_damage and peak_response of the events
    // Events other than measured histories, and the margins.
    void take_event_psd(MissionEvent& event);  // psd_freq/psd_value from its file or table
    void event_damage_of(const MissionEvent& event, std::vector<double>& damage,
                         std::vector<double>& peak);  // one entry's table (cell()) and peaks
    void psd_event_damage(const MissionEvent& event, std::vector<double>& damage,
                          std::vector<double>& peak);
    void deterministic_event_damage(const MissionEvent& event, std::vector<double>& damage,
                                    std::vector<double>& peak);  // sine and sweep
    void warn_about_event(const MissionEvent& event);
    // Shocks (shock_event.cpp): the pulse or measured transient followed by
    // its rest, through the input stage (damage, peak) and the SRS kernel
    // (one shock_spectra entry per damping case); srs_Q<q>.txt per case.
    void shock_event_damage(const MissionEvent& event, std::vector<double>& damage,
                            std::vector<double>& peak);
    void write_shock_spectra();
    std::vector<forcepsd::ShockSpectrumResult> shock_spectra;  // shock entry major, then case
    std::vector<double> vibration_peak;  // peak_response of the entries other than shocks
    std::vector<int> peak_source;        // the entry whose peak sets peak_response (-1: none)
    std::vector<OverTestFigures> over_test_figures;  // per damping case, a life with shocks
    void add_event_damage(const MissionEvent& event, const std::vector<double>& damage);
    std::vector<std::vector<double>> event_damage;  // per event of the life profile: its
                                         // damage table (cell()), combined, before repeats
    double damage_factor = 1.0;          // multiplies the input damage before the search
    double ers_margin_db = 0.0;          // raises peak_response in the over-test check
    bool grid_without_history = false;  // a life profile without a history event: the
                                         // grid has no Nyquist limit (sr infinite)
    int points_per_octave = forcepsd::kDefaultPointsPerOctave;  // grid density (6 to 96;
                                         // the dialogue's 24 unless a setting asks)
    int oversample = 1;                  // each history resampled to this many times its
                                         // rate before the filter (resampled_history.h);
                                         // 1: filtered as read.  dt and sr stay the read ones
                                         // until the input stage (analysis.cpp)
    bool run_from_settings = false;      // a run of derive() (options, job file, Python), not
                                         // the dialogue: a breakpoint PSD ends at the grid's
                                         // last point where the grid stops short of fend
    double life_duration = 0.0;          // s, sum of repeats x event durations (life profiles)
    double worst_ers_ratio = 0.0;        // largest test / input extreme response of the
    double worst_ers_fn = 0.0;           // last write_extreme_response, its Hz and Q
    double worst_ers_q = 0.0;

    // Extreme response (extreme_response.cpp)
    void expected_test_peaks();   // test_peak over duration: of given_moments if any,
                                  // else of the current sam_psd
    void write_extreme_response();  // extreme_response_Q<q>.txt, over-test warnings
    // Ends the run when peak_response raised by ers_margin_db is not finite
    // (before the search; a life profile's before its damage files).
    void check_raised_peaks();

    // Envelope search (envelope_search.cpp)
    void generate_sample_psd();   // phase-1 candidate
    void generate_sample_psd2();  // phase-2 candidate around the record holder
    void draw_phase1_candidate(); // the draws of the two, without their print
    void draw_phase2_candidate();
    void interp_sam();            // candidate on the grid: sam_psd, sam_slope
    void cm0();                   // moments of resp_psd
    void cm1();
    void cm2();
    void cm4();
    void force_rms_sam();         // rms force of the candidate
    void fds_sample();            // Dirlik damage table sam_damage, rms_fn
    void Dirlik_core();           // Dirlik cycle population of one response PSD
    void interp();                // cycle ranges by inverse interpolation
    void compare();               // envelope scale factor
    void scalepsd();              // scale, print, ratio
    void scale_amplitudes();      // scale = scale^2, amp *= scale; prints nothing
    void low_core();              // candidate becomes the record holder
    void apply_slope_rules();     // slope limit, initial and final slope on amp
    void sort_interior_breakpoints();  // exchange sort of sam_freq[1 .. nbreak-1]
    void order_perturbed_breakpoints();  // phase 2, up to kFewBreakpoints: sort, crowding
    void prepare_index_of_draw(); // index_of_draw for the current last_fn
    void fds_sample_literal();    // fds_sample building every cycle (Dirlik_core)
    void prepare_search_tables(); // transmissibility and grid tables, once per grid
    void candidate_log_steps();   // sam_log_step of the current sam_psd
    void response_psd_of(int i, int j);   // resp_psd of damping case i, fn[j], from tables
    void response_moments(int i, int j);  // m0 m1 m2 m4 of that resp_psd, from tables
    void dirlik_bins(long long most_cycles, bool exact_exponentials);  // range_bin, dirlik_n,
                                  // cum_n, cycle_total of one response

    // Index of a damage-table cell: damping case i, exponent case l, grid point k.
    std::size_t cell(int i, int l, int k) const {
        return (static_cast<std::size_t>(i) * kMaxCases + l) * fn.size() + k;
    }
};

#endif
