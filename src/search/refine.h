// refine.h - refinement of the envelope search by CMA-ES (covariance matrix
// adaptation evolution strategy).
//
// The random search draws candidates independently and stalls well short of
// the tightest envelope: the ratio has separate basins, kinks where damage
// cells tie, and jumps where a Dirlik cycle count crosses an integer.  The
// refinement searches the same candidates (nbreak breakpoints joined by power
// laws, first and last at the band ends) with CMA-ES over
//   x = ( ln(amp[i]/amp[0]), i = 1 .. nbreak-1 ;  ln freq[i], i = 1 .. nbreak-2 ),
// dimension N = 2 nbreak - 3.  The overall level is not a variable: every
// candidate is scaled to envelop the input, as in the search.  Its ratio
// estimated from its unscaled damage table (damage x factor^(b/2)) ranks it
// within its generation: scaling changes no response's cycle count, so the
// estimate is the ratio of the scaled form but for rounding.  It becomes the
// refinement's best only by the ratio of its scaled form evaluated again,
// which is exactly what the result files would describe; that second
// evaluation is needed only where the estimate could beat the best so far
// (31 of 7,000 candidates on a benchmark history).
//
// Random numbers come from a generator of its own (std::mt19937_64 with a
// fixed seed), never from the search's sequence: the search's trials are the
// same with or without a refinement, and a refined run is repeatable.
#ifndef FORCEPSD_REFINE_H
#define FORCEPSD_REFINE_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "fds.h"

// Seed of the refinement's generator in a run of the program.
const std::uint64_t kRefineSeed = 1;

// One candidate PSD of the refinement.
struct EnvelopeCandidate {
    double freq[kMaxBreakpoints];  // breakpoints, Hz, strictly ascending, first and
                                   // last at the band ends
    double amp[kMaxBreakpoints];   // values, force^2/Hz, slope rules applied; after
                                   // evaluation the scaled values
    double ratio;                  // worst over-prediction of the scaled form evaluated
                                   // again; +inf when it cannot be scaled
    double estimate = HUGE_VAL;    // the same estimated from the unscaled damage
                                   // table (damage x factor^(b/2)); equal to ratio
                                   // but for rounding; +inf when it cannot be scaled
    double force_rms;              // rms force of the scaled form
    bool screened_out = false;     // its scaled form was not evaluated again: its
                                   // estimate showed it could not be below the best
                                   // so far (ratio +inf)
};

// Evaluates one candidate with the search's own operations (interp_sam,
// fds_sample, compare, then the scale step without the table): leaves its
// scaled values in c.amp, the ratio of the scaled form evaluated again
// (interp_sam, fds_sample) in c.ratio and its rms force in c.force_rms.
// Uses the working members of fds (sam_freq, amp, sam_psd, sam_damage, ...).
void evaluate_candidate(FDS& fds, EnvelopeCandidate& c);

// Evaluates every candidate of a generation, in parallel on the thread pool,
// with the same results as evaluate_candidate one by one (the scaled values,
// the ratio of the scaled form evaluated again, its rms force), for any
// thread count, and the estimate of every ratio.  A candidate whose
// population is too large to count, or whose ratio is not a number, gets an
// infinite ratio and estimate.  With `screen`, only a ratio below both `best`
// and every other ratio of the batch matters: a candidate whose estimate
// shows it cannot be is screened out (its scaled form is not evaluated
// again, its ratio is +inf and screened_out is set; scaled values, rms force
// and estimate are still filled in).
void evaluate_generation(FDS& fds, std::vector<EnvelopeCandidate>& batch, bool screen = false,
                         double best = HUGE_VAL);

// max over the cells with input damage of sam_damage / input_damage, from
// the damage table now in fds; +inf when a cell is not a number.
double envelope_damage_ratio(const FDS& fds);

// The deterministic starting guess, not yet evaluated: breakpoints
// log-uniform over the band, values fitted in log-log to the narrowband
// level of every grid point (see refine.cpp), slope rules applied.
EnvelopeCandidate starting_guess(FDS& fds);

// A second deterministic guess, not yet evaluated: interior breakpoints on
// the features of the narrowband level (its peaks first, then their feet;
// see refine.cpp), values fitted as in starting_guess, slope rules applied.
// False when the band has too few grid points with input damage.
bool feature_guess(FDS& fds, EnvelopeCandidate& c);

struct RefineSettings {
    int budget = forcepsd::kDefaultRefineEvaluations;  // evaluations in all, the
                                                       // starting points included
    std::uint64_t seed = kRefineSeed;  // of the refinement's generator
    bool progress = true;              // progress lines and figures to fds's observer
    // Called with every evaluated candidate (checks and tests); may be empty.
    std::function<void(const EnvelopeCandidate&)> on_evaluated;
};

struct RefineResult {
    EnvelopeCandidate best;  // lowest ratio evaluated (+inf: nothing could be scaled)
    int evaluations = 0;     // candidates evaluated
    int runs = 0;            // CMA-ES runs: the first and its restarts
    bool stopped = false;    // the observer asked the run to stop
};

// CMA-ES runs while the budget lasts: the starting points (starting_guess,
// feature_guess and the search's record holder when there is one) are
// evaluated first; then wide runs from them in turn, with a population four
// times the default doubled at every wide run, each followed by local runs
// from the best candidate so far (another from the best again while one
// lowers it by more than 0.1 %).  When the search kept trials other than
// its record holder (fds.best_trials), the wide and local runs end at three
// quarters of the budget, and the last quarter goes to local runs from those
// trials, lowest ratio first, skipping any in the place of the best so far.
// Reads the band, the slope rules, nbreak, the input damage, the record
// holder and the kept trials from fds; changes only its working members,
// never the record.
RefineResult refine_envelope(FDS& fds, const RefineSettings& settings);

// Makes `best` the record holder (best_freq, best_amp, force_rms_best,
// force_rms_record, record) when its ratio is strictly below the record;
// returns whether it did.
bool adopt_refined_record(FDS& fds, const EnvelopeCandidate& best);

// The refinement of a run: refine_envelope with the given budget and the
// program's seed, its progress on the console, and the record adopted.
void run_refinement(FDS& fds, int budget);

#endif
