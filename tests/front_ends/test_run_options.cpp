// The program's own options leave the argument list; the thread pool runs
// every index once, whatever its size.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "golden.h"
#include "run_options.h"
#include "thread_pool.h"

namespace {

// One command line and what take_run_options should make of it. `args` begins with a program name,
// which stays in place. Where `ok` is false the loop never compares the other fields, so those
// rows leave them empty or zero.
struct OptionCase {
    std::vector<std::string> args;
    bool ok;
    std::vector<std::string> kept;
    int threads;
    int refine;
};

TEST(RunOptions, AreTakenOutAndTheRestKeptInOrder) {
    // A bare --refine gives kDefaultRefineBudget and --refine=500 gives 500. "--refined" stays in
    // the list, so matching the start of a name is not enough, and "2x" is refused rather than
    // read as 2.
    const std::vector<OptionCase> cases = {
        {{"p", "h.txt"}, true, {"p", "h.txt"}, 0, 0},
        {{"p", "--threads", "3", "h.txt"}, true, {"p", "h.txt"}, 3, 0},
        {{"p", "h.txt", "--threads=2", "--refine"}, true, {"p", "h.txt"}, 2, kDefaultRefineBudget},
        {{"p", "--refine=500", "x", "y"}, true, {"p", "x", "y"}, 0, 500},
        {{"p", "--threads"}, false, {}, 0, 0},
        {{"p", "--threads", "0"}, false, {}, 0, 0},
        {{"p", "--threads=2x"}, false, {}, 0, 0},
        {{"p", "--threads=-1"}, false, {}, 0, 0},
        {{"p", "--refine="}, false, {}, 0, 0},
        {{"p", "--refine=0"}, false, {}, 0, 0},
        {{"p", "--refined"}, true, {"p", "--refined"}, 0, 0},
    };
    for (const OptionCase& c : cases) {
        std::vector<std::string> args = c.args;
        RunOptions options;
        std::string error;
        bool ok = take_run_options(args, options, error);
        // Labels a failure with the first argument after the program name; the size check covers a
        // row that holds nothing else.
        std::string shown = c.args.size() > 1 ? c.args[1] : "";
        EXPECT_EQ(ok, c.ok) << shown;
        // A refusal must explain itself. What it leaves in `args` and `options` is not specified
        // here, so the comparisons are skipped.
        if (!ok) {
            EXPECT_FALSE(error.empty()) << shown;
            continue;
        }
        EXPECT_EQ(args, c.kept) << shown;
        EXPECT_EQ(options.threads, c.threads) << shown;
        EXPECT_EQ(options.refine_budget, c.refine) << shown;
    }
}

TEST(ThreadPool, RunsEveryIndexExactlyOnceOnDistinctSlots) {
    for (int threads : {1, 2, 3, 8}) {
        ThreadPool pool(threads);
        EXPECT_EQ(pool.size(), threads);
        // A count of 0 must make no call and still return; 1 and 5 leave some of 8 threads without
        // an index.
        for (std::size_t count : {0u, 1u, 5u, 1000u}) {
            // Atomics can be neither copied nor moved, so both vectors get their full size, all
            // zeros, at construction.
            std::vector<std::atomic<int>> seen(count);
            std::vector<std::atomic<int>> slot_busy(threads);
            std::atomic<bool> slots_clash{false};
            pool.parallel_for(count, [&](std::size_t i, int slot) {
                // fetch_add returns the value before the addition, so anything but 0 means another
                // call is inside the same slot. The range tests come first to keep a bad slot from
                // indexing the vector.
                if (slot < 0 || slot >= threads || slot_busy[slot].fetch_add(1) != 0) {
                    slots_clash = true;
                }
                seen[i].fetch_add(1);
                // A slot out of range was never counted in, so it must not be counted out.
                if (slot >= 0 && slot < threads) slot_busy[slot].fetch_sub(1);
            });
            for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(seen[i].load(), 1) << i;
            EXPECT_FALSE(slots_clash.load()) << threads << " threads";
        }
    }
}

// The options change nothing on the console or in the files.
TEST(RunOptions, LeaveTheExampleRunByteIdentical) {
    golden::expect_identical("example", {"--threads", "2"});
}

TEST(RunOptions, MalformedOptionEndsWithStatusTwoBeforeTheDialogue) {
    // "zero" is not a number, so the program must stop while still reading its options; the empty
    // output shows that no dialogue text came first.
    e2e::RunResult r = e2e::run_forcepsd({"--threads", "zero"}, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
}

}  // namespace
