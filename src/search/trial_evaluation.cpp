// trial_evaluation.cpp - one candidate's evaluation on scratch of its own, and
// batches of candidates on the thread pool.
#include "trial_evaluation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "expected_damage.h"
#include "fds.h"
#include "given_psd_table.h"
#include "population_damage.h"
#include "thread_pool.h"

// Turns candidate force PSDs into damage tables and outcomes, one at a time or in batches on the
// thread pool. An evaluation has three stages that must run in this order: prepare_cells puts the
// candidate on the grid, cells_into fills a range of table cells, and finish_cells reduces them to
// an outcome. The middle stage reads the prepared candidate from one object and keeps its working
// values (moments, rms, rate, bins) in the object it runs on, so several threads can share one
// candidate. evaluate_in_cells splits candidates into such ranges, while evaluate_candidates gives
// each task a whole candidate and evaluates it twice.
bool same_candidate(const Candidate& a, const Candidate& b) {
    if (a.nbreak != b.nbreak) return false;
    const std::size_t bytes = sizeof(double) * static_cast<std::size_t>(a.nbreak);
    // Comparing bytes makes this stricter than ==: 0.0 and -0.0 differ, while two NaNs with the
    // same bits match. Entries past nbreak are ignored.
    return std::memcmp(a.freq, b.freq, bytes) == 0 && std::memcmp(a.amp, b.amp, bytes) == 0;
}

// For damping case i and natural frequency fn[j]: the response PSD
// sam_psd |H|^2, its moments, rms = sqrt(m0), peak rate sqrt(m4/m2) and the
// damage for every exponent, stored at damage[cell(i, l, j)]: under the
// counts model the damage of Dirlik's population over the PSD duration,
// under the others the expected damage in closed form (expected_damage.h)
// of moments by quadrature (response_quadrature.h).
void TrialEvaluation::damage_table(const FDS& shared, const double* sam_psd_values,
                                   double* damage) {
    // Must come first: it sizes cell_rms_ and cell_refused_, whose data pointers are taken two
    // lines below.
    prepare_grid_psd(shared, sam_psd_values);
    const std::size_t ncells = shared.damp.size() * shared.fn.size();
    cells_into(shared, *this, 0, ncells, damage, cell_rms_.data(), cell_refused_.data());
    collect_cells(shared);
}

void TrialEvaluation::prepare_grid_psd(const FDS& shared, const double* sam_psd_values) {
    const std::size_t ngrid = shared.fn.size();
    sam_log_step.resize(ngrid);
    candidate_log_steps(sam_psd_values, ngrid, sam_log_step.data());
    // The counts model takes its moments from the grid tables and the log steps, so the node
    // values are filled only for the closed-form models.
    if (shared.damage_model != forcepsd::DamageModel::counts) {
        candidate_at_nodes(shared.response_quadrature, sam_psd_values, sam_log_step.data(),
                           node_values);
    }
    // Only the pointer is kept, so the caller's array must stay alive and unchanged until the last
    // cell has been computed.
    grid_psd_ = sam_psd_values;
    cell_rms_.resize(shared.damp.size() * ngrid);
    cell_refused_.resize(shared.damp.size() * ngrid);
}

// Cell c = i * ngrid + j: the response PSD sam_psd |H|^2 of damping case i at
// fn[j], its moments, rms = sqrt(m0), peak rate sqrt(m4/m2) and the damage for
// every exponent, stored at damage[cell(i, l, j)].  Reads only the prepared
// candidate of `source` (which may be this object).
void TrialEvaluation::cells_into(const FDS& shared, const TrialEvaluation& source,
                                 std::size_t first, std::size_t end, double* damage,
                                 double* cell_rms, double* cell_refused) {
    const int nexp = static_cast<int>(shared.bexp.size());
    const std::size_t ngrid = shared.fn.size();
    resp_psd.resize(ngrid);
    const bool counted = shared.damage_model == forcepsd::DamageModel::counts;
    // Fixed arrays on the stack: the number of exponents must not exceed kMaxCases. Under the
    // counts model the constants stay unfilled, and damage_of_response does not read them there.
    ExponentConstants constants[kMaxCases];
    if (!counted) {
        for (int l = 0; l < nexp; ++l) constants[l] = exponent_constants(shared.bexp[l]);
    }
    double exponent_damage[kMaxCases];
    for (std::size_t c = first; c < end; ++c) {
        // Natural frequency runs fastest: with 100 grid points, cell 250 is damping case 2 at
        // fn[50].
        const int i = static_cast<int>(c / ngrid);
        const int j = static_cast<int>(c % ngrid);
        response_psd_from_tables(shared, i, j, source.grid_psd_, resp_psd.data());
        if (counted) {
            moments = moments_from_tables(shared, i, j, source.sam_log_step.data(), resp_psd.data());
        } else {
            moments = quadrature_moments_of(shared, i, j, source.node_values);
        }
        // rate and rms are members that the counts path reads inside damage_of_response, so both
        // must be set for this cell before that call.
        rate = std::sqrt(moments.m4 / moments.m2);
        rms = std::sqrt(moments.m0);
        cell_rms[c] = rms;
        damage_of_response(shared, constants, exponent_damage);
        // bins is filled only under the counts model; under the others it could hold values from
        // an earlier evaluation, so zero is stored instead.
        cell_refused[c] = counted ? bins.refused_cycles : 0.0;
        // Each cell writes its own entries, one per exponent, so disjoint ranges can be filled at
        // the same time without a lock.
        for (int l = 0; l < nexp; ++l) damage[shared.cell(i, l, j)] = exponent_damage[l];
    }
}

void TrialEvaluation::collect_cells(const FDS& shared) {
    const std::size_t ngrid = shared.fn.size();
    const std::size_t ncells = shared.damp.size() * ngrid;
    refused_cycles_ = 0.0;
    // Takes the first refusal in cell order, not in order of completion, so the reported count
    // does not depend on how threads were scheduled.
    for (std::size_t c = 0; c < ncells && refused_cycles_ == 0.0; ++c) {
        if (cell_refused_[c] > 0.0) refused_cycles_ = cell_refused_[c];
    }
    rms_fn.resize(ngrid);
    // With no damping cases, ncells - ngrid below would wrap around, as both are unsigned.
    if (ncells == 0) return;
    // Keeps the rms values of the last damping case: with 3 cases and 100 grid points they start
    // at cell 200.
    for (std::size_t j = 0; j < ngrid; ++j) rms_fn[j] = cell_rms_[ncells - ngrid + j];
}

void TrialEvaluation::prepare_cells(const FDS& shared, const Candidate& candidate) {
    candidate_on_grid(shared.fn, candidate.freq, candidate.amp, candidate.nbreak, sam_psd,
                      sam_slope);
    // Sized here, before any cells are shared out, so that concurrent damage_of_cells calls write
    // into storage that no longer moves.
    damage_.resize(shared.sam_damage.size());
    prepare_grid_psd(shared, sam_psd.data());
}

// Works with this object's scratch but stores the results in source. Calls for the same source may
// overlap in time if their ranges are disjoint and each runs on a different object.
void TrialEvaluation::damage_of_cells(const FDS& shared, TrialEvaluation& source,
                                      std::size_t first, std::size_t end) {
    cells_into(shared, source, first, end, source.damage_.data(), source.cell_rms_.data(),
               source.cell_refused_.data());
}

// Call only once every cell of the table is filled. outcome_of_damage sees just the damage table,
// so the refused count is added to the outcome afterwards.
void TrialEvaluation::finish_cells(const FDS& shared, const Candidate& candidate,
                                   TrialOutcome& outcome) {
    collect_cells(shared);
    outcome_of_damage(shared, candidate, damage_.data(), outcome);
    outcome.refused_cycles = refused_cycles_;
}

// Expects moments to hold the current response, and under the counts model rms and rate too.
// Dirlik's closed form uses all four moments, the narrowband one only m0 and m2.
void TrialEvaluation::damage_of_response(const FDS& shared, const ExponentConstants* constants,
                                         double* exponent_damage) {
    const int nexp = static_cast<int>(shared.bexp.size());
    if (shared.damage_model == forcepsd::DamageModel::counts) {
        population_damage_of_response(shared, exponent_damage);
    } else if (shared.damage_model == forcepsd::DamageModel::dirlik) {
        dirlik_expected_damage(moments.m0, moments.m1, moments.m2, moments.m4, shared.duration,
                               constants, nexp, exponent_damage);
    } else {
        narrowband_expected_damage(moments.m0, moments.m2, shared.duration, constants, nexp,
                                   exponent_damage);
    }
}

void TrialEvaluation::damage_table_of_spectrum(const FDS& shared, const GivenSpectrum& spectrum,
                                               std::vector<double>& response_moments,
                                               double* damage) {
    const int ncases = static_cast<int>(shared.damp.size());
    const int nexp = static_cast<int>(shared.bexp.size());
    const int ngrid = static_cast<int>(shared.fn.size());
    response_moments.assign(static_cast<std::size_t>(ncases) * ngrid * 4, 0.0);
    // One natural frequency a task; each writes its own moments only.
    thread_pool().parallel_for(static_cast<std::size_t>(ncases) * ngrid, [&](std::size_t lane, int) {
        const std::size_t i = lane / static_cast<std::size_t>(ngrid);
        const std::size_t j = lane % static_cast<std::size_t>(ngrid);
        // Lane 12 on a grid of 10 is damping case 1 at fn[2] and owns entries 48 to 51. The damage
        // waits for the serial loop below because moments, rms, rate and bins exist once per
        // object.
        spectrum_response_moments(spectrum, shared.response_metric, shared.fn[j], shared.damp[i],
                                  &response_moments[lane * 4]);
    });
    rms_fn.assign(ngrid, 0.0);
    refused_cycles_ = 0.0;
    ExponentConstants constants[kMaxCases];
    for (int l = 0; l < nexp; ++l) constants[l] = exponent_constants(shared.bexp[l]);
    double exponent_damage[kMaxCases];
    for (int i = 0; i < ncases; ++i) {
        for (int j = 0; j < ngrid; ++j) {
            const double* m = &response_moments[(static_cast<std::size_t>(i) * ngrid + j) * 4];
            moments = SpectralMoments();
            moments.m0 = m[0];
            moments.m1 = m[1];
            moments.m2 = m[2];
            moments.m4 = m[3];
            // A response without power would give 0/0 in the rate. The test also fails for an m0
            // that is not a number, so such a cell gets zero rms, rate and damage.
            rms = moments.m0 > 0.0 ? std::sqrt(moments.m0) : 0.0;
            rate = moments.m0 > 0.0 ? std::sqrt(moments.m4 / moments.m2) : 0.0;
            // Every damping case overwrites this entry, so the last one remains, as in
            // collect_cells.
            rms_fn[j] = rms;
            if (moments.m0 > 0.0) {
                damage_of_response(shared, constants, exponent_damage);
                if (shared.damage_model == forcepsd::DamageModel::counts && bins.refused_cycles > 0.0 &&
                    refused_cycles_ == 0.0) {
                    refused_cycles_ = bins.refused_cycles;
                }
            } else {
                for (int l = 0; l < nexp; ++l) exponent_damage[l] = 0.0;
            }
            for (int l = 0; l < nexp; ++l) damage[shared.cell(i, l, j)] = exponent_damage[l];
        }
    }
}

// The response moments of damping case i at fn[j] by quadrature against the
// exact transmissibility, from the candidate's node values.
SpectralMoments TrialEvaluation::quadrature_moments_of(const FDS& shared, int i, int j,
                                                       const ResponseNodeValues& nodes) const {
    double m[4];
    quadrature_moments(shared.response_quadrature, i, j, nodes, m);
    SpectralMoments result;
    result.m0 = m[0];
    result.m1 = m[1];
    result.m2 = m[2];
    // The array has no third moment: its last entry is m4.
    result.m4 = m[3];
    return result;
}

// Dirlik's bins of the response just evaluated (moments, rms, rate) and the
// damage of their population for every exponent.
void TrialEvaluation::population_damage_of_response(const FDS& shared, double* exponent_damage) {
    // The false argument selects the tabulated e^(-Z^2/2) values instead of calling exp() for
    // every bin. A refused population leaves no cycles in bins, so callers must look at
    // refused_cycles before using the damage.
    dirlik_bins(moments, rms, rate, shared.duration, kMaxCountableCycles, false,
                shared.rayleigh_exp, bins);
    population_damage(bins.cum_n.data(), bins.range_bin.data(),
                      static_cast<int>(bins.cum_n.size()), bins.cycle_total,
                      shared.bexp.data(), static_cast<int>(shared.bexp.size()), exponent_damage);
}

void TrialEvaluation::evaluate(const FDS& shared, const Candidate& candidate,
                               TrialOutcome& outcome) {
    prepare_cells(shared, candidate);
    damage_of_cells(shared, *this, 0, shared.damp.size() * shared.fn.size());
    finish_cells(shared, candidate, outcome);
}

double largest_damage_ratio(const FDS& shared, const double* damage) {
    double ratio = 0.0;
    const int ngrid = static_cast<int>(shared.fn.size());
    for (std::size_t i = 0; i < shared.damp.size(); ++i) {
        for (std::size_t l = 0; l < shared.bexp.size(); ++l) {
            const std::size_t row = shared.cell(static_cast<int>(i), static_cast<int>(l), 0);
            for (int k = 0; k < ngrid; ++k) {
                const double input = shared.input_damage[row + k];
                // Cells without input damage have nothing to envelop and would divide by zero. If
                // no cell has any, the result is 0.
                if (input == 0.0) continue;
                const double r = damage[row + k] / input;
                // Once ratio is not a number, r > ratio is false for every later r, so that result
                // survives to the end. Otherwise the largest wins: damage 6 against input 4 gives
                // 1.5.
                if (r > ratio || std::isnan(r)) ratio = r;
            }
        }
    }
    return ratio;
}

namespace {

// One candidate of a batch: evaluated, scaled, and the scaled form evaluated again.
void evaluate_for_batch(const FDS& shared, TrialEvaluation& scratch, const Candidate& candidate,
                        CandidateEvaluation& result) {
    TrialOutcome outcome;
    scratch.evaluate(shared, candidate, outcome);
    for (int i = 0; i < candidate.nbreak; ++i) result.amp[i] = outcome.amp[i];
    result.psd_factor = outcome.psd_factor;
    result.ratio = outcome.ratio;
    result.force_rms = outcome.force_rms;
    // Written as a negated comparison so that a ratio that is not a number is caught along with an
    // infinite one. Both ratios then become infinite, which ranks the candidate behind any finite
    // one.
    if (!(outcome.ratio < HUGE_VAL) || outcome.refused_cycles > 0.0) {
        result.ratio = HUGE_VAL;
        result.rescaled_ratio = HUGE_VAL;
        return;
    }
    Candidate scaled = candidate;
    for (int i = 0; i < candidate.nbreak; ++i) scaled.amp[i] = outcome.amp[i];
    TrialOutcome again;
    scratch.evaluate(shared, scaled, again);
    // The second evaluation has overwritten the scratch table with the damage of the scaled
    // values, so it is compared with the input directly, without another factor. The scaled
    // candidate can itself be refused, hence the separate test.
    result.rescaled_ratio = again.refused_cycles > 0.0
                                ? HUGE_VAL
                                : largest_damage_ratio(shared, scratch.damage().data());
}

}  // namespace

void evaluate_in_cells(FDS& shared, const std::vector<Candidate>& candidates,
                       std::vector<TrialEvaluation>& held, std::vector<TrialOutcome>& outcomes) {
    ThreadPool& pool = thread_pool();
    // Slots are indexed by the pool's slot number, so there must be one for each before tasks
    // start; the vector only grows.
    if (static_cast<int>(shared.evaluation_slots.size()) < pool.size()) {
        shared.evaluation_slots.resize(pool.size());
    }
    const std::size_t n = candidates.size();
    if (held.size() < n) held.resize(n);
    outcomes.assign(n, TrialOutcome());
    // Also protects the division by n below.
    if (n == 0) return;
    const FDS& read_only = shared;
    const std::size_t ncells = shared.damp.size() * shared.fn.size();
    const std::size_t wanted = static_cast<std::size_t>(kCellTasksPerThread) * pool.size();
    // Rounds up twice, then recounts the parts so that none is empty. With 8 threads, 3 candidates
    // and 20 cells: 32 tasks wanted, 11 parts, 2 cells each, recounted to 10 parts.
    std::size_t parts = std::max<std::size_t>(1, (wanted + n - 1) / n);
    const std::size_t part_cells = std::max<std::size_t>(1, (ncells + parts - 1) / parts);
    parts = std::max<std::size_t>(1, (ncells + part_cells - 1) / part_cells);
    // Three separate passes, because cells of one candidate may run on several threads: all must
    // be prepared before any cell is read, and all cells done before any table is reduced.
    pool.parallel_for(n, [&](std::size_t k, int) { held[k].prepare_cells(read_only, candidates[k]); });
    pool.parallel_for(n * parts, [&](std::size_t task, int slot) {
        const std::size_t k = task / parts;
        // With 10 parts of 2 cells, task 13 is candidate 1, cells 6 and 7. The last part may be
        // shorter, hence the min.
        const std::size_t first = (task % parts) * part_cells;
        const std::size_t end = std::min(ncells, first + part_cells);
        shared.evaluation_slots[static_cast<std::size_t>(slot)].damage_of_cells(read_only, held[k],
                                                                                first, end);
    });
    pool.parallel_for(n, [&](std::size_t k, int) {
        held[k].finish_cells(read_only, candidates[k], outcomes[k]);
    });
}

void evaluate_candidates(FDS& shared, const std::vector<Candidate>& candidates,
                         std::vector<CandidateEvaluation>& results) {
    // Builds the shared tables before the tasks start, since these read them concurrently through
    // a const reference.
    shared.prepare_search_tables();
    ThreadPool& pool = thread_pool();
    if (static_cast<int>(shared.evaluation_slots.size()) < pool.size()) {
        shared.evaluation_slots.resize(pool.size());
    }
    // Sized in advance so that each task fills its own element and the vector does not move
    // meanwhile.
    results.assign(candidates.size(), CandidateEvaluation());
    const FDS& read_only = shared;
    pool.parallel_for(candidates.size(), [&](std::size_t index, int slot) {
        evaluate_for_batch(read_only, shared.evaluation_slots[slot], candidates[index],
                           results[index]);
    });
}
