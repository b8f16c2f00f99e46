// lookahead_search.h - the trial loop of the envelope search on every
// thread of the pool, with the output of the one-thread loop.
//
// Trials are drawn in order from the one generator, evaluated several at a
// time on the thread pool (each thread taking the earliest trial not taken),
// and committed strictly in trial order: heading,
// candidate table, Trial and Record lines, record rule.  Candidates are drawn
// ahead on the assumption that the trials before them set no record.
//   - A phase-1 candidate does not depend on the record holder, and neither
//     does the number of draws of either generator (phase 2 always takes
//     2 nbreak + 1), so once a record holder exists a new record changes
//     nothing but the phase-2 candidates drawn after it: they are drawn
//     again from the generator state saved at their start and evaluated again.
//   - The first record holder changes the phase decisions themselves (phase 2
//     needs a record holder): every trial drawn after it is thrown away and
//     drawn again from the generator state saved right after its draws.
// Console output, record holder and the generator state at the end are those
// of the serial loop, for any thread count and look-ahead.
#ifndef FORCEPSD_LOOKAHEAD_SEARCH_H
#define FORCEPSD_LOOKAHEAD_SEARCH_H

class FDS;

// Trials evaluated ahead per pool thread when the look-ahead is not given.
// A shorter look-ahead throws fewer evaluations away at a record (at 8
// threads, 7 % of them with 4 ahead against 14-17 % with 16), but on a shared
// machine a thread that loses its processor holds up the commits sooner:
// 1,000 trials took 3.0-4.1 s with 4 ahead and 2.0 s with 16 (8 threads,
// load 14-18 on 15 processors).
const int kTrialsAheadPerThread = 2;

// Most parts a trial's evaluation is cut into (cells of its damage table
// computed by different threads).
const int kMostTrialParts = 4;

// Parts of a trial's evaluation on a pool of `threads`: threads / 2, from 1
// to kMostTrialParts.
int trial_parts(int threads);

// What evaluating ahead cost.
struct SearchStatistics {
    long long trials = 0;        // trials committed
    long long evaluations = 0;   // candidate evaluations carried out
    long long redrawn = 0;       // phase-2 candidates drawn again after a record
    long long discarded = 0;     // drawn trials thrown away at the first record
    // Share of the evaluations whose result was thrown away.
    double wasted_share() const {
        return evaluations > 0 ? static_cast<double>(evaluations - trials) / evaluations : 0.0;
    }
};

// Trials 0 .. fds.ntrials-1 on the process's thread pool: each prints its
// heading and candidate table, then
//   "\n   Trial:  ratio=... \t        force_rms=...   "
//   "\n  Record: record=... \t force_rms_record=... \n".
// lookahead: trials drawn ahead of the last committed one, at most (0:
// kTrialsAheadPerThread per pool thread, 1 on a one-thread pool).  Each
// trial's evaluation is cut into trial_parts(threads) parts.  The literal
// evaluation runs serially.
SearchStatistics run_search(FDS& fds, int lookahead = 0);

#endif
