// trial_evaluation.h - the evaluation of one candidate PSD, re-entrant.
//
// A candidate (nbreak breakpoint frequencies in Hz and values in force^2/Hz,
// joined by power laws) is put on the grid, turned into the Dirlik damage
// table of every damping case, exponent and natural frequency, scaled to
// envelop the input damage and ranked by its worst over-prediction.  Every
// step reads only the shared, read-only state of the run held by class FDS
// (grid, damping cases, exponents, PSD duration, input damage and the tables
// of FDS::prepare_search_tables) and writes only into a TrialEvaluation, the
// scratch of one evaluation.  One TrialEvaluation per thread-pool slot lets
// several candidates be evaluated at once; the result of a candidate never
// depends on which slot or how many threads evaluated it.
#ifndef FORCEPSD_TRIAL_EVALUATION_H
#define FORCEPSD_TRIAL_EVALUATION_H

#include <cstddef>
#include <vector>

#include "candidate.h"
#include "transmissibility.h"

class FDS;

// True when both hold the same breakpoints, bit for bit.
bool same_candidate(const Candidate& a, const Candidate& b);

// ---- Kernels shared by FDS's operations and TrialEvaluation ------------------

// Candidate on the grid fn: sam_psd[k] (one value per grid point) and the
// log-log slope of each of the nbreak-1 segments, sam_slope.
void candidate_on_grid(const std::vector<double>& fn, const double* freq, const double* amp,
                       int nbreak, std::vector<double>& sam_psd, std::vector<double>& sam_slope);

// rms force of a candidate from its first to its last breakpoint.
double candidate_force_rms(const double* freq, const double* amp, int nbreak);

// ln(sam_psd[k+1] / sam_psd[k]) for k < ngrid - 1.
void candidate_log_steps(const double* sam_psd, std::size_t ngrid, double* log_step);

// resp[k] = sam_psd[k] |H|^2 for damping case i and natural frequency fn[j],
// from the tables of `shared`.
void response_psd_from_tables(const FDS& shared, int i, int j, const double* sam_psd,
                              double* resp);

// m0, m1, m2, m4 of resp (damping case i, fn[j]) from the tables of `shared`
// and the candidate's log steps.
SpectralMoments moments_from_tables(const FDS& shared, int i, int j, const double* sam_log_step,
                                    const double* resp);

// Dirlik bins of a response of moments m, rms = sqrt(m0) and peak rate
// sqrt(m4/m2) (1/s), over `duration` s.  rayleigh_exp: e^(-Z^2/2) per bin
// (FDS::prepare_search_tables); exact_exponentials: exp() for every bin
// instead.  A count above most_cycles leaves no cycles and sets
// bins.refused_cycles; the caller ends the run (refuse_population).
void dirlik_bins(const SpectralMoments& m, double rms, double rate, double duration,
                 long long most_cycles, bool exact_exponentials,
                 const std::vector<double>& rayleigh_exp, DirlikBins& bins);

// Ends the run with the message for a population of `cycles` cycles, more
// than the fast evaluation counts, over a PSD duration of `duration` s.
[[noreturn]] void refuse_population(double cycles, double duration);

// Envelope factor on force amplitude of a damage table (cell layout of
// shared.cell): the smallest s with s^b damage >= input damage in every cell
// with input damage.  Infinite or not a number when a cell cannot be lifted.
double envelope_amplitude_factor(const FDS& shared, const double* damage);

// Largest damage x psd_factor^(b/2) / input damage over the cells with input
// damage: the ratio of the candidate scaled by psd_factor.
double envelope_ratio(const FDS& shared, const double* damage, double psd_factor);

// Largest damage / input damage over the cells with input damage (cell
// layout of shared.cell); not a number when a cell's ratio is not.
double largest_damage_ratio(const FDS& shared, const double* damage);

// The outcome of a candidate whose (unscaled) damage table is `damage`.
void outcome_of_damage(const FDS& shared, const Candidate& candidate, const double* damage,
                       TrialOutcome& outcome);

// ---- Batch evaluation ------------------------------------------------------------

// Tasks of cells per pool thread that evaluate_in_cells aims at.
const int kCellTasksPerThread = 4;

// Evaluates candidates[k] into outcomes[k] as TrialEvaluation::evaluate
// does, with the cells of the damage tables shared out over the thread pool:
// each candidate's cells in parts of equal size, about kCellTasksPerThread
// tasks per thread in all, so that a batch smaller than the pool still fills
// it.  held[k] is left holding candidate k's damage table (damage()) and
// rms_fn.  Results never depend on the thread count.  Call
// shared.prepare_search_tables() first; uses shared.evaluation_slots as
// scratch.
void evaluate_in_cells(FDS& shared, const std::vector<Candidate>& candidates,
                       std::vector<TrialEvaluation>& held, std::vector<TrialOutcome>& outcomes);

// What evaluate_candidates() returns for one candidate.
struct CandidateEvaluation {
    double amp[kCandidateBreakpoints] = {};  // scaled values, force^2/Hz
    double psd_factor = 0.0;     // factor applied to the values
    double ratio = 0.0;          // ratio from the unscaled damage table and the factor
    double rescaled_ratio = 0.0; // the scaled candidate evaluated again: largest
                                 // damage / input damage over the cells with input
                                 // damage (infinite when it cannot be scaled)
    double force_rms = 0.0;      // rms force of the scaled candidate
};

// Evaluates candidates[0..n-1] on the process's thread pool and fills
// results[i] for candidates[i].  Results are the same for any thread count.
// Prints nothing.  Uses (and grows) shared.evaluation_slots as scratch, so
// the same FDS object must not be used by another thread meanwhile.
void evaluate_candidates(FDS& shared, const std::vector<Candidate>& candidates,
                         std::vector<CandidateEvaluation>& results);

#endif
