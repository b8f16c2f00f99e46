// speculative_search.cpp - trials evaluated ahead in parallel, committed in order.
#include "speculative_search.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "fds.h"
#include "platform.h"
#include "thread_pool.h"
#include "trial_evaluation.h"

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
    bool evaluated = false;
};

void print_trial_lines(const FDS& fds) {
    std::printf("\n   Trial:  ratio=%10.4g \t        force_rms=%10.4g   ", fds.ratio, fds.force_rms);
    std::printf("\n  Record: record=%10.4g \t force_rms_record=%10.4g \n", fds.record,
                fds.force_rms_record);
}

SearchStatistics serial_search(FDS& fds) {
    SearchStatistics stats;
    for (fds.itrial = 0; fds.itrial < fds.ntrials; ++fds.itrial) {
        fds.run_trial();
        print_trial_lines(fds);
        ++stats.trials;
        ++stats.evaluations;
    }
    return stats;
}

class SpeculativeSearch {
public:
    SpeculativeSearch(FDS& fds, int lookahead) : fds_(fds), lookahead_(lookahead) {
        next_state_ = crt_rand_state();
        last_committed_state_ = next_state_;
    }

    SearchStatistics run() {
        ThreadPool& pool = thread_pool();
        const int threads = pool.size();
        fds_.prepare_search_tables();
        fds_.prepare_index_of_draw();
        if (static_cast<int>(fds_.evaluation_slots.size()) < threads) {
            fds_.evaluation_slots.resize(threads);
        }
        while (committed_ < fds_.ntrials) {
            if (static_cast<int>(pending_.size()) < lookahead_) draw(pending_, lookahead_);
            evaluate_pending(pool, threads > 1);
            commit_ready();
        }
        fds_.itrial = fds_.ntrials;
        crt_rand_reset(last_committed_state_);
        return stats_;
    }

private:
    // Draws up to `count` further trials into `list`, from the state after
    // the last trial drawn, assuming the present record holder.
    void draw(std::vector<PendingTrial>& list, int count) {
        crt_rand_reset(next_state_);
        const bool holder = fds_.record < kNoRecord;
        for (int n = 0; n < count && next_trial_ < fds_.ntrials; ++n, ++next_trial_) {
            PendingTrial p;
            p.trial = next_trial_;
            p.holder_assumed = holder;
            p.state_before = crt_rand_state();
            p.phase2 = fds_.draw_trial(p.trial, p.candidate);
            p.state_after = crt_rand_state();
            list.push_back(p);
        }
        next_state_ = crt_rand_state();
    }

    // Every pending trial not evaluated yet, on the pool; meanwhile one task
    // draws the next trials when few are pending.  The draw task is the only
    // one that touches the generator and the draw members of fds; the
    // evaluations only read fds.
    void evaluate_pending(ThreadPool& pool, bool draw_alongside) {
        std::vector<PendingTrial*> todo;
        for (PendingTrial& p : pending_)
            if (!p.evaluated) todo.push_back(&p);
        const bool draw_ahead = draw_alongside && static_cast<int>(pending_.size()) <= lookahead_ &&
                                next_trial_ < fds_.ntrials;
        std::vector<PendingTrial> ahead;
        const std::size_t first_evaluation = draw_ahead ? 1 : 0;
        const FDS& shared = fds_;
        pool.parallel_for(todo.size() + first_evaluation, [&](std::size_t index, int slot) {
            if (index < first_evaluation) {
                draw(ahead, lookahead_);
                return;
            }
            PendingTrial& p = *todo[index - first_evaluation];
            fds_.evaluation_slots[slot].evaluate(shared, p.candidate, p.outcome);
            p.evaluated = true;
        });
        stats_.evaluations += static_cast<long long>(todo.size());
        for (PendingTrial& p : ahead) pending_.push_back(p);
    }

    // Commits pending trials in order up to the first one not evaluated.
    void commit_ready() {
        std::size_t n = 0;
        for (; n < pending_.size() && pending_[n].evaluated; ++n) {
            const PendingTrial& p = pending_[n];
            fds_.print_trial_heading(p.trial, p.phase2);
            const bool new_record = fds_.commit_trial(p.trial, p.candidate, p.outcome);
            print_trial_lines(fds_);
            ++committed_;
            ++stats_.trials;
            last_committed_state_ = p.state_after;
            if (new_record) after_record(n);
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    }

    // Trial pending_[n] set a record.
    void after_record(std::size_t n) {
        const PendingTrial& holder = pending_[n];
        if (!holder.holder_assumed) {
            // The first record holder: later phase decisions may change.
            stats_.discarded += static_cast<long long>(pending_.size() - n - 1);
            next_trial_ = holder.trial + 1;
            next_state_ = holder.state_after;
            pending_.resize(n + 1);
            return;
        }
        for (std::size_t m = n + 1; m < pending_.size(); ++m) {
            PendingTrial& p = pending_[m];
            if (!p.phase2) continue;
            crt_rand_reset(p.state_before);
            fds_.draw_trial(p.trial, p.candidate);
            p.evaluated = false;
            ++stats_.redrawn;
        }
    }

    FDS& fds_;
    const int lookahead_;
    std::vector<PendingTrial> pending_;     // drawn, not committed, in trial order
    int next_trial_ = 0;                    // first trial not drawn
    int committed_ = 0;                     // trials committed
    std::uint32_t next_state_;              // generator state for next_trial_
    std::uint32_t last_committed_state_;    // state after the last committed trial
    SearchStatistics stats_;
};

}  // namespace

SearchStatistics run_search(FDS& fds, int lookahead) {
    if (fds.literal_evaluation) return serial_search(fds);
    if (lookahead <= 0) {
        const int threads = thread_pool().size();
        lookahead = threads == 1 ? 1 : kTrialsAheadPerThread * threads;
    }
    return SpeculativeSearch(fds, lookahead).run();
}
