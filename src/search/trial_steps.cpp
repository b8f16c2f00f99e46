// trial_steps.cpp - the steps of one trial of the search: the draw, the
// heading, the serial evaluation, the breakpoint table and the commit that
// applies the record rule and keeps the best trials in distinct places.
#include <cmath>
#include <cstdio>
#include <vector>

#include "fds.h"
#include "platform.h"
#include "trial_evaluation.h"
#include "unit_texts.h"

namespace {

const double kLog10Of2 = 0.3010299956639812;
// Trials kept for the refinement to start from (FDS::best_trials).
const int kBestTrialsKept = 8;
// Two trials lie in the same place when every interior breakpoint of one is
// within this distance of the other's, in ln Hz (about 10 %): the search's
// perturbations of its record holder are kept only once.
const double kSamePlaceLogDistance = 0.1;

bool same_place(const Candidate& a, const Candidate& b) {
    if (a.nbreak != b.nbreak) return false;
    for (int i = 1; i < a.nbreak - 1; ++i) {
        if (!(std::fabs(std::log(a.freq[i] / b.freq[i])) < kSamePlaceLogDistance)) return false;
    }
    return true;
}

}  // namespace

// ---- Reports ----------------------------------------------------------------------

// Breakpoint table of the current candidate.  The slope of the segment from
// breakpoint k to k+1 is the power-law exponent N = ln(a[k+1]/a[k]) / ln(f[k+1]/f[k]),
// and N * 10 log10(2) in dB/octave.
void FDS::PRINTPSD() {
    if (!observer->wants(forcepsd::Report::dialogue)) return;
    // "(G^2/Hz)" pads to the historic heading; a longer unit pushes "(N)"
    // (the slope's exponent, not a unit) to the right.
    say(forcepsd::Report::dialogue, "\n        Freq      PSD         Slope      Slope \n"
                "        (Hz)      %-12s (N)       (dB/octave) \n", table_psd_unit(units).c_str());
    for (int k = 0; k < nbreak; ++k) {
        if (k < nbreak - 1) {
            double n = std::log(amp[k + 1] / amp[k]) / std::log(sam_freq[k + 1] / sam_freq[k]);
            say(forcepsd::Report::dialogue, "%12.2f %12.5f %12.4f %12.4f\n", sam_freq[k], amp[k], n,
                        n * 10.0 * kLog10Of2);
        } else {
            say(forcepsd::Report::dialogue, "%12.2f %12.5f\n", sam_freq[k], amp[k]);
        }
    }
}

// One trial of the search.  The phase draw is taken in every trial, also in
// the first 20, before the generator draws its own numbers: phase 1 in the
// first 20 trials, while no record holder exists, and otherwise when the
// draw exceeds one half; phase 2 perturbs the record holder.  The candidate is
// put on the grid, its Dirlik damage computed, scaled to envelop the input
// and ranked; a ratio strictly below the record (never one that is not a
// number) makes it the record holder.
void FDS::run_trial() {
    Candidate candidate;
    const bool phase2 = draw_trial(itrial, candidate);
    print_trial_heading(itrial, phase2);
    TrialOutcome outcome;
    evaluate_candidate(candidate, outcome);
    commit_trial(itrial, candidate, outcome);
}

bool FDS::draw_trial(int trial, Candidate& candidate) {
    const double u = crt_rand() / 32767.0;
    const bool have_record_holder = record < kNoRecord;
    const bool phase2 = !(u > 0.5 || trial < 20 || !have_record_holder);
    if (phase2) {
        draw_phase2_candidate();
    } else {
        draw_phase1_candidate();
    }
    candidate.nbreak = nbreak;
    for (int k = 0; k < nbreak; ++k) {
        candidate.freq[k] = sam_freq[k];
        candidate.amp[k] = amp[k];
    }
    return phase2;
}

void FDS::print_trial_heading(int trial, bool phase2) {
    say(forcepsd::Report::dialogue, "\n\n Phase %d, Trial %ld, PSD Coordinates \n", phase2 ? 2 : 1,
                static_cast<long>(trial));
}

// Serial evaluation through the operations, which leave their working values
// (sam_psd, sam_damage, rms_fn, ...) behind as a trial always did.
void FDS::evaluate_candidate(const Candidate& candidate, TrialOutcome& outcome) {
    nbreak = candidate.nbreak;
    sam_freq.assign(candidate.freq, candidate.freq + candidate.nbreak);
    for (int k = 0; k < nbreak; ++k) amp[k] = candidate.amp[k];
    interp_sam();
    fds_sample();
    outcome_of_damage(*this, candidate, sam_damage.data(), outcome);
}

// Keeps `scaled` among best_trials when its ratio is lower than that of
// every kept trial in the same place (those then go) and than the last of a
// full list.  Called in trial order, so the list is the same for any thread
// count.
void FDS::keep_best_trial(const Candidate& scaled, double trial_ratio) {
    if (!(trial_ratio < kNoRecord)) return;  // not a number, or not scaled
    const int kept = static_cast<int>(best_trials.size());
    if (kept == kBestTrialsKept && !(trial_ratio < best_trial_ratios.back())) return;
    for (int j = 0; j < kept; ++j) {
        if (same_place(scaled, best_trials[j]) && !(trial_ratio < best_trial_ratios[j])) return;
    }
    std::vector<Candidate> trials;
    std::vector<double> ratios;
    bool placed = false;
    for (int j = 0; j < kept; ++j) {
        if (!placed && trial_ratio < best_trial_ratios[j]) {
            trials.push_back(scaled);
            ratios.push_back(trial_ratio);
            placed = true;
        }
        if (same_place(scaled, best_trials[j])) continue;  // higher ratio, same place
        trials.push_back(best_trials[j]);
        ratios.push_back(best_trial_ratios[j]);
    }
    if (!placed) {
        trials.push_back(scaled);
        ratios.push_back(trial_ratio);
    }
    if (static_cast<int>(trials.size()) > kBestTrialsKept) {
        trials.resize(kBestTrialsKept);
        ratios.resize(kBestTrialsKept);
    }
    best_trials.swap(trials);
    best_trial_ratios.swap(ratios);
}

bool FDS::commit_trial(int trial, const Candidate& candidate, const TrialOutcome& outcome) {
    itrial = trial;
    if (trial == 0) {  // a new search: trials kept from an earlier one on this object go
        best_trials.clear();
        best_trial_ratios.clear();
    }
    if (outcome.refused_cycles > 0.0) refuse_population(outcome.refused_cycles, duration);
    ++trials_done;
    nbreak = candidate.nbreak;
    sam_freq.assign(candidate.freq, candidate.freq + candidate.nbreak);
    for (int k = 0; k < nbreak; ++k) amp[k] = outcome.amp[k];
    scale = outcome.psd_factor;
    PRINTPSD();
    ratio = outcome.ratio;
    force_rms = outcome.force_rms;
    Candidate scaled = candidate;
    for (int k = 0; k < nbreak; ++k) scaled.amp[k] = outcome.amp[k];
    keep_best_trial(scaled, ratio);
    if (ratio < record) {
        low_core();
        record = ratio;
        return true;
    }
    return false;
}
