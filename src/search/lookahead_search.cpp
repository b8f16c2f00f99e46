// lookahead_search.cpp - trials evaluated ahead in parallel, committed in order.
#include "lookahead_search.h"

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fds.h"
#include "platform.h"
#include "thread_pool.h"
#include "trial_evaluation.h"
#include "unit_texts.h"

namespace {

// A trial drawn but not committed yet.
struct PendingTrial {
    int trial = 0;
    bool phase2 = false;
    bool holder_assumed = false;     // a record holder existed when it was drawn
    std::uint32_t state_before = 0;  // generator state before its phase draw
    std::uint32_t state_after = 0;   // generator state after its last draw
    Candidate candidate;
    TrialOutcome outcome;
};

// The closing lines of a committed trial, and what the observer hears of it:
// a new record, the progress.
void report_trial(FDS& fds, int trial, bool new_record) {
    const std::string unit = unit_after_figure(fds.units);
    fds.say(forcepsd::Report::dialogue, "\n   Trial:  ratio=%10.4g \t        force_rms=%10.4g%s   ",
            fds.ratio, fds.force_rms, unit.c_str());
    fds.say(forcepsd::Report::dialogue,
            "\n  Record: record=%10.4g \t force_rms_record=%10.4g%s \n", fds.record,
            fds.force_rms_record, unit.c_str());
    if (new_record) fds.observer->new_record(trial, fds.record, fds.force_rms_record);
    fds.observer->progress(forcepsd::Phase::trials, trial + 1, fds.ntrials, fds.record);
}

SearchStatistics serial_search(FDS& fds) {
    SearchStatistics stats;
    for (fds.itrial = 0; fds.itrial < fds.ntrials; ++fds.itrial) {
        if (fds.stop_requested()) {
            fds.search_interrupted = true;
            break;
        }
        const double record_before = fds.record;
        fds.run_trial();
        report_trial(fds, fds.itrial, fds.record < record_before);
        ++stats.trials;
        ++stats.evaluations;
    }
    return stats;
}

// The search as one pipeline on the pool.  One task, the committer, owns the
// generator, the draw members of fds, the record holder and the console: it
// draws trials into a ring of look-ahead slots, commits evaluated ones in
// trial order and redraws what a record invalidates.  A drawn trial's
// evaluation is cut into `parts` parts of its damage table's cells
// (TrialEvaluation::damage_of_cells): the threads finish the earliest trials
// first, so the committer moves on sooner, and a record interrupts the
// evaluations of the trials after it part way rather than whole.  Every task
// (the committer too, when it has nothing else to do) takes the next part of
// the earliest drawn trial and computes it without the lock, into that
// draw's own evaluation; the task that completes the last part finishes it
// and hands the outcome back only if the slot still holds that draw (same
// trial, same version); the parts of a discarded or redrawn candidate go
// into an evaluation nobody reads.  No task waits for another at a barrier:
// on a busy machine a thread that loses its processor delays only its own
// part.
class LookaheadSearch {
public:
    LookaheadSearch(FDS& fds, int lookahead, int parts)
        : fds_(fds), lookahead_(lookahead), ring_(static_cast<std::size_t>(lookahead)) {
        next_state_ = crt_rand_state();
        last_committed_state_ = next_state_;
        const std::size_t ncells = fds.damp.size() * fds.fn.size();
        part_cells_ = std::max<std::size_t>(1, (ncells + parts - 1) / static_cast<std::size_t>(parts));
        parts_ = std::max<std::size_t>(1, (ncells + part_cells_ - 1) / part_cells_);
        ncells_ = ncells;
    }

    SearchStatistics run() {
        ThreadPool& pool = thread_pool();
        const int threads = pool.size();
        fds_.prepare_search_tables();
        fds_.prepare_index_of_draw();
        if (static_cast<int>(fds_.evaluation_slots.size()) < threads) {
            fds_.evaluation_slots.resize(threads);
        }
        pool.parallel_for(static_cast<std::size_t>(threads), [&](std::size_t index, int slot) {
            if (index == 0) {
                commit_loop(slot);
            } else {
                evaluate_loop(slot);
            }
        });
        fds_.itrial = committed_;
        crt_rand_reset(last_committed_state_);
        if (failure_) std::rethrow_exception(failure_);
        return stats_;
    }

private:
    // kDrawn: parts left to take; kEvaluating: every part taken, not all done.
    enum class SlotState { kEmpty, kDrawn, kEvaluating, kEvaluated };

    // The evaluation of one draw, shared by the tasks computing its parts.
    struct Evaluation {
        Candidate candidate;
        TrialEvaluation held;        // prepared at the draw; its table filled by the parts
        std::size_t next_part = 0;   // next part to take
        std::size_t parts_done = 0;
        TrialOutcome outcome;
    };

    struct Slot {
        PendingTrial pending;
        SlotState state = SlotState::kEmpty;
        unsigned version = 0;   // bumped by every new draw into the slot
        std::shared_ptr<Evaluation> evaluation;  // of the present draw
    };

    // A new evaluation of candidate c, its grid PSD prepared (reads only the
    // shared tables of fds).
    std::shared_ptr<Evaluation> prepared(const Candidate& c) {
        std::shared_ptr<Evaluation> e = std::make_shared<Evaluation>();
        e->candidate = c;
        e->held.prepare_cells(fds_, c);
        return e;
    }

    Slot& slot_of(int trial) { return ring_[static_cast<std::size_t>(trial % lookahead_)]; }

    // Draws trial next_trial_ from next_state_ under the present record holder.
    PendingTrial draw_next() {
        PendingTrial p;
        crt_rand_reset(next_state_);
        p.trial = next_trial_;
        p.holder_assumed = fds_.record < kNoRecord;
        p.state_before = next_state_;
        p.phase2 = fds_.draw_trial(p.trial, p.candidate);
        p.state_after = crt_rand_state();
        return p;
    }

    // The earliest drawn trial not taken by a task, or null.
    Slot* earliest_drawn() {
        for (int t = first_pending_; t < next_trial_; ++t) {
            Slot& s = slot_of(t);
            if (s.state == SlotState::kDrawn) return &s;
        }
        return nullptr;
    }

    // Takes the next part of slot s (lock held) and computes it unlocked;
    // after the last part, finishes the evaluation and hands the outcome back.
    void evaluate_slot(Slot& s, int pool_slot, std::unique_lock<std::mutex>& lock) {
        const std::shared_ptr<Evaluation> e = s.evaluation;
        const std::size_t part = e->next_part++;
        if (e->next_part == parts_) s.state = SlotState::kEvaluating;
        const int trial = s.pending.trial;
        const unsigned version = s.version;
        lock.unlock();
        const std::size_t first = part * part_cells_;
        const std::size_t end = std::min(ncells_, first + part_cells_);
        fds_.evaluation_slots[static_cast<std::size_t>(pool_slot)].damage_of_cells(fds_, e->held, first, end);
        lock.lock();
        if (++e->parts_done < parts_) return;
        lock.unlock();
        e->held.finish_cells(fds_, e->candidate, e->outcome);
        lock.lock();
        ++stats_.evaluations;
        if (s.pending.trial == trial && s.version == version && s.evaluation == e) {
            s.pending.outcome = e->outcome;
            s.state = SlotState::kEvaluated;
            changed_.notify_all();
        }
    }

    void evaluate_loop(int pool_slot) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_) {
            Slot* s = earliest_drawn();
            if (s == nullptr) {
                changed_.wait(lock);
                continue;
            }
            evaluate_slot(*s, pool_slot, lock);
        }
    }

    void commit_loop(int pool_slot) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (committed_ < fds_.ntrials && !failure_) {
            if (fds_.stop_requested()) {
                fds_.search_interrupted = true;
                break;
            }
            // Keep the ring full: draws go on outside the lock (no other task
            // touches an empty slot, the generator or the record holder).
            while (next_trial_ < fds_.ntrials && next_trial_ - first_pending_ < lookahead_) {
                lock.unlock();
                PendingTrial p = draw_next();
                std::shared_ptr<Evaluation> e = prepared(p.candidate);
                lock.lock();
                Slot& s = slot_of(p.trial);
                s.pending = p;
                s.evaluation = e;
                ++s.version;
                s.state = SlotState::kDrawn;
                next_state_ = p.state_after;
                ++next_trial_;
                changed_.notify_all();
            }
            Slot& front = slot_of(first_pending_);
            if (front.state == SlotState::kEvaluated) {
                const PendingTrial p = front.pending;
                front.state = SlotState::kEmpty;
                front.evaluation.reset();
                ++front.version;
                ++first_pending_;
                lock.unlock();
                bool new_record = false;
                try {
                    new_record = commit(p);
                } catch (...) {
                    // A run-ending error of the trial: the pool's other tasks
                    // are released and the error goes on from run().
                    lock.lock();
                    failure_ = std::current_exception();
                    break;
                }
                lock.lock();
                if (new_record) after_record(p);
                continue;
            }
            Slot* s = earliest_drawn();
            if (s != nullptr) {
                evaluate_slot(*s, pool_slot, lock);
            } else {
                changed_.wait(lock);
            }
        }
        done_ = true;
        changed_.notify_all();
    }

    // Prints and keeps trial p, in trial order; true on a new record.
    bool commit(const PendingTrial& p) {
        fds_.print_trial_heading(p.trial, p.phase2);
        const bool new_record = fds_.commit_trial(p.trial, p.candidate, p.outcome);
        report_trial(fds_, p.trial, new_record);
        ++committed_;
        ++stats_.trials;
        last_committed_state_ = p.state_after;
        return new_record;
    }

    // Trial `holder` set a record (lock held).
    void after_record(const PendingTrial& holder) {
        if (!holder.holder_assumed) {
            // The first record holder: later phase decisions may change, so
            // everything drawn after it goes, and is drawn again from the
            // state right after its draws.
            for (int t = holder.trial + 1; t < next_trial_; ++t) {
                Slot& s = slot_of(t);
                s.state = SlotState::kEmpty;
                s.evaluation.reset();
                ++s.version;
                ++stats_.discarded;
            }
            next_trial_ = holder.trial + 1;
            next_state_ = holder.state_after;
            return;
        }
        // Phase-2 candidates drawn after it perturb the new record holder.
        for (int t = holder.trial + 1; t < next_trial_; ++t) {
            Slot& s = slot_of(t);
            if (!s.pending.phase2) continue;
            crt_rand_reset(s.pending.state_before);
            fds_.draw_trial(s.pending.trial, s.pending.candidate);
            s.evaluation = prepared(s.pending.candidate);
            ++s.version;
            s.state = SlotState::kDrawn;
            ++stats_.redrawn;
        }
        changed_.notify_all();
    }

    FDS& fds_;
    const int lookahead_;
    std::size_t ncells_ = 0;                // cells of a damage table
    std::size_t part_cells_ = 1;            // cells of one part
    std::size_t parts_ = 1;                 // parts of one evaluation
    std::vector<Slot> ring_;                // trial t in ring_[t % lookahead_]
    int first_pending_ = 0;                 // next trial to commit
    int next_trial_ = 0;                    // next trial to draw
    int committed_ = 0;
    bool done_ = false;
    std::uint32_t next_state_;              // generator state for next_trial_
    std::uint32_t last_committed_state_;    // state after the last committed trial
    SearchStatistics stats_;
    std::exception_ptr failure_;            // an error that ended the trials
    std::mutex mutex_;
    std::condition_variable changed_;
};

}  // namespace

int trial_parts(int threads) { return std::min(std::max(threads / 2, 1), kMostTrialParts); }

SearchStatistics run_search(FDS& fds, int lookahead) {
    if (fds.literal_evaluation) return serial_search(fds);
    const int threads = thread_pool().size();
    const int parts = trial_parts(threads);
    if (lookahead <= 0) lookahead = threads == 1 ? 1 : kTrialsAheadPerThread * threads;
    return LookaheadSearch(fds, lookahead, parts).run();
}
