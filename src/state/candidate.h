// candidate.h - a candidate PSD, what the search keeps of its evaluation,
// and the scratch of one evaluation: the data the run's state (fds.h) holds
// for the search, which the search (trial_evaluation.h) computes.
#ifndef FORCEPSD_CANDIDATE_H
#define FORCEPSD_CANDIDATE_H

#include <vector>

#include "forcepsd.h"
#include "response_quadrature.h"

class FDS;
struct ExponentConstants;
struct GivenSpectrum;

// Largest population the fast evaluation counts: cycle numbers stay exact
// integers in double precision up to 2^53.
const long long kMaxCountableCycles = 9007199254740992LL;

// Capacity of a candidate's breakpoint arrays (as FDS's, kMaxBreakpoints): the
// most breakpoints a run takes.
const int kCandidateBreakpoints = forcepsd::kMaxBreakpoints;

// A candidate PSD: breakpoints freq[0..nbreak-1] (Hz) and amp[0..nbreak-1]
// (force^2/Hz).
struct Candidate {
    int nbreak = 0;
    double freq[kCandidateBreakpoints] = {};
    double amp[kCandidateBreakpoints] = {};
};

// What the search keeps of an evaluated candidate.
struct TrialOutcome {
    double amp[kCandidateBreakpoints] = {};  // values times psd_factor, force^2/Hz
    double psd_factor = 0.0;   // s^2, s the envelope factor on force amplitude
    double ratio = 0.0;        // largest scaled-candidate / input damage over the
                               // cells with input damage; infinite when the
                               // candidate cannot be scaled
    double force_rms = 0.0;    // rms force of the scaled candidate
    double refused_cycles = 0.0;  // > 0: some response had this many cycles, more
                                  // than can be counted; the run must end there
};

// Spectral moments of one response PSD (frequency in Hz): m_p = integral of
// f^p G(f) df; seg_slope is the log-log slope of f^4 G on the last segment.
struct SpectralMoments {
    double m0 = 0.0, m1 = 0.0, m2 = 0.0, m4 = 0.0;
    double seg_slope = 0.0;
};

// Dirlik range bins of one response: bin i has range range_bin[i] = i dS,
// expected cycles per unit range dirlik_n[i], cumulative expected count
// cum_n[i]; cycle_total = round(cum_n.back()).  decay_exp and gauss_exp are
// working rows of the density's exponentials.
struct DirlikBins {
    std::vector<double> range_bin;
    std::vector<double> dirlik_n;
    std::vector<double> cum_n;
    std::vector<double> decay_exp;
    std::vector<double> gauss_exp;
    long long cycle_total = 0;
    double refused_cycles = 0.0;   // > 0: a count above the limit (no bins summed)
};

// Scratch of one evaluation.  Call FDS::prepare_search_tables() on the shared
// object (serially) before evaluating; during a parallel step the shared
// object is only read.
class TrialEvaluation {
public:
    // Damage table of the grid PSD sam_psd (one value per grid point) under
    // the damage model of `shared` (counts: Dirlik's population on the fast
    // path) into damage (cell layout of shared.cell, sized by the caller).  Leaves the last response's working values behind (below).
    void damage_table(const FDS& shared, const double* sam_psd, double* damage);

    // Damage table of a PSD given as a table, read as given (given_psd_table.h),
    // under the damage model of `shared` over shared.duration, into damage
    // (cell layout, sized by the caller).  Its response moments go to
    // moments[(i * size(fn) + j) * 4 + p], p = 0..3 for m0, m1, m2, m4 (the
    // vector is resized), and rms_fn holds the last damping case's rms.  A
    // response the table does not reach (m0 = 0) does no damage.
    void damage_table_of_spectrum(const FDS& shared, const GivenSpectrum& spectrum,
                                  std::vector<double>& response_moments, double* damage);

    // The whole evaluation of a candidate: grid PSD, damage table (kept in
    // damage()), envelope factor, scaled values, ratio and rms force.
    // evaluate() = prepare_cells, damage_of_cells over every cell, finish_cells.
    void evaluate(const FDS& shared, const Candidate& candidate, TrialOutcome& outcome);

    // The evaluation in three steps, so that the cells of one candidate's
    // damage table can be shared out among several objects (one per thread)
    // with the results of evaluate().  Cell c = i * size(fn) + j is damping
    // case i at fn[j].
    //   prepare_cells: the candidate's grid PSD, log steps and node values on
    //     this object, its damage table sized;
    //   damage_of_cells: cells [first, end) of the candidate `source` was
    //     prepared for, into source's damage table, cell rms and refused
    //     counts (distinct cells may be done by distinct objects at once);
    //     this object's working values are the scratch;
    //   finish_cells: refused count, rms_fn and the outcome, once every cell
    //     is done.
    void prepare_cells(const FDS& shared, const Candidate& candidate);
    void damage_of_cells(const FDS& shared, TrialEvaluation& source, std::size_t first,
                         std::size_t end);
    void finish_cells(const FDS& shared, const Candidate& candidate, TrialOutcome& outcome);

    const std::vector<double>& damage() const { return damage_; }

    // > 0 when the last damage_table() met a response with more cycles than
    // can be counted (that many); its damage entries are then meaningless.
    double refused_cycles() const { return refused_cycles_; }

    // Working values, as left by the last damage_table().
    std::vector<double> sam_psd;        // candidate at every grid point
    std::vector<double> sam_slope;      // log-log slope of each candidate segment
    std::vector<double> sam_log_step;   // ln(sam_psd[k+1] / sam_psd[k])
    std::vector<double> resp_psd;       // response PSD of the last natural frequency
    std::vector<double> rms_fn;         // response rms per grid point, last damping case
    SpectralMoments moments;            // of resp_psd (expected-damage models: of the
                                        // response by quadrature, response_quadrature.h)
    ResponseNodeValues node_values;     // the candidate at the quadrature's nodes
    double rms = 0.0;                   // sqrt(m0)
    double rate = 0.0;                  // sqrt(m4 / m2), 1/s
    DirlikBins bins;                    // of resp_psd

private:
    // The damage of the response held in moments, rms and rate for every
    // exponent, under the damage model of `shared`.
    void damage_of_response(const FDS& shared, const ExponentConstants* constants,
                            double* exponent_damage);
    void population_damage_of_response(const FDS& shared, double* exponent_damage);
    SpectralMoments quadrature_moments_of(const FDS& shared, int i, int j,
                                          const ResponseNodeValues& nodes) const;

    // Grid PSD of the candidate being evaluated, its log steps and node
    // values: the part damage_of_cells reads from the prepared object.
    void prepare_grid_psd(const FDS& shared, const double* sam_psd_values);
    // Cells [first, end) into damage, cell_rms_ and cell_refused_ of `source`.
    void cells_into(const FDS& shared, const TrialEvaluation& source, std::size_t first,
                    std::size_t end, double* damage, double* cell_rms, double* cell_refused);
    // refused_cycles_ (the first refused cell's count) and rms_fn from the cells.
    void collect_cells(const FDS& shared);

    std::vector<double> damage_;        // damage table of evaluate()'s candidate
    double refused_cycles_ = 0.0;
    const double* grid_psd_ = nullptr;  // the grid PSD prepared (sam_psd or the caller's)
    std::vector<double> cell_rms_;      // response rms of every cell
    std::vector<double> cell_refused_;  // refused cycles of every cell, 0 when counted
};

#endif
