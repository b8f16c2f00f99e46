// input_damage.cpp - natural-frequency grid, response filter (transmitted
// force or relative displacement), rainflow counting and the input damage
// tables and files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "fds.h"
#include "filter_kernel.h"
#include "platform.h"
#include "power_kernel.h"
#include "rainflow_counter.h"
#include "ramp_invariant_filter.h"
#include "result_file.h"
#include "thread_pool.h"

// Smallest time step the filter can work with, s.
const double kSmallestTimeStep = 1e-10;

// Grid of natural frequencies: fn[0] is the starting frequency; each further
// point is fn[0] * 2^(j/N), N = points_per_octave (24 unless a setting asks for
// another; j / 24.0 is the quotient the grid has always used, so N = 24 gives
// the same points to the bit).  The grid ends with the first point above half
// the sample rate, or else with fend itself once a point reaches it.
void FDS::frequency() {
    // sr is infinite for a life profile of psd, sine and sweep events only:
    // no history, no Nyquist limit.
    if (!grid_without_history) {
        // In a life profile these are the figures of the event that sets the
        // grid, after every event's report, where the dialogue has always
        // shown them; a console without the dialogue's reports has had each
        // event's own figures after its report instead (read_mission_histories).
        const forcepsd::Report kind =
            mission_events.empty() ? forcepsd::Report::history : forcepsd::Report::dialogue;
        say(kind, "\n t1=%9.5g sec  dt=%8.4g sec\n", t_first, dt);
        say(kind, "\n\n number of input points = %ld \n\n", static_cast<long>(num_points));
        if (!(dt >= kSmallestTimeStep)) refuse_time_step(dt);
    }
    const double f0 = fn[0];
    const double per_octave = static_cast<double>(points_per_octave);
    for (int j = 1;; ++j) {
        double f = f0 * std::pow(2.0, j / per_octave);
        if (f > sr / 2.0) {
            fn.push_back(f);
            break;
        }
        if (f >= fend) {
            fn.push_back(fend);
            break;
        }
        fn.push_back(f);
    }
    last_fn = static_cast<int>(fn.size()) - 1;
    size_damage_tables();
}

void FDS::refuse_time_step(double time_step) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "the time step of %g sec is too small (the smallest is 1e-10 sec)", time_step);
    fail(forcepsd::ErrorKind::input, text, std::string("\n Error: ") + text + ". \n", false);
}

void FDS::size_damage_tables() {
    std::size_t n = static_cast<std::size_t>(kMaxCases) * kMaxCases * fn.size();
    input_damage.assign(n, 0.0);
    sam_damage.assign(n, 0.0);
}

// Length of the exponent text in file names, terminator included.
const int kBTextLength = 10;
// Samples filtered per block: a lane group's outputs of one block (a float
// per lane and sample, a reversal bit per lane and sample) stay in the
// first-level cache.
const std::size_t kBlockSamples = kMaxBlockSamples;
// Lane groups wanted per pool thread, and the fewest lanes of a group.
const std::size_t kGroupsPerThread = 8;
const std::size_t kNarrowestGroup = 4;

// ---- Filter coefficients --------------------------------------------------------

// The SDOF filter of the run's metric (ramp_invariant_filter.h); pi is the
// run's own value of the constant, the same double.
static void filter_coefficients(forcepsd::ResponseMetric metric, double f_nat, double zeta,
                                double time_step, double /*pi*/, double c[5]) {
    ramp_invariant_coefficients(metric, f_nat, zeta, time_step, c);
}

void FDS::transmitted_force_coefficients(const double& f_nat, const double& zeta) {
    double c[5];
    filter_coefficients(response_metric, f_nat, zeta, dt, pi, c);
    a1 = c[0];
    a2 = c[1];
    b0 = c[2];
    b1 = c[3];
    b2 = c[4];
}

// ---- Reversals of a filtered block -----------------------------------------------
//
// The reversals of a filter output x[0..n) are its first and last points and
// every x[k] with (x[k] - x[k-1]) (x[k+1] - x[k]) <= 0: every peak and valley
// and every point in, at the start or at the end of a run of equal values.
// One sample gives its value twice.  They are kept as floats.

// The filter marks x[i-1] in row i; at the start of the history row 0 holds
// x[-1] (rest, not a point of the history) and row 1 the first point.
static void mark_history_start(std::uint64_t* reversal_bits, std::size_t rows) {
    for (int j = 0; j < kLanesPerGroup; ++j) {
        reversal_bits[j] &= ~std::uint64_t{1};
        if (rows > 1) reversal_bits[j] |= std::uint64_t{2};
    }
}

// Reversals of lane `lane` in a block (the rows whose bit is set in bits),
// into out (room for 64 values); returns their number.  Reversals are a
// small share of the samples, so the set bits are visited, not the rows.
static std::size_t take_lane_reversals(const float* value, std::uint64_t bits, int lane,
                                       float* out) {
    std::size_t m = 0;
    while (bits != 0) {
        int r = __builtin_ctzll(bits);
        out[m++] = value[r * kLanesPerGroup + lane];
        bits &= bits - 1;
    }
    return m;
}

// The reversals after the last block: the last point x[n-1], twice when it is
// also the first (n = 1).  out must hold 2 values; returns their number.
static std::size_t take_history_end(double last_output, std::size_t n, float* out) {
    if (n == 0) return 0;
    out[0] = static_cast<float>(last_output);
    out[1] = out[0];
    return n == 1 ? 2 : 1;
}

// ---- The input stage on lane groups --------------------------------------------------
//
// A lane is one (damping case, grid point) pair, numbered case by case with
// the grid point fastest.  Lanes are filtered in groups of group_width
// (kLanesPerGroup, or fewer when the pool has more threads than that gives
// groups: see lane_group_width); one group is one task of the thread pool and
// runs the whole history, block by block: filter, reversals of each lane,
// each lane's own rainflow counter, damage per exponent in counting order.
// A lane's result depends on nothing but its own lane, so neither the
// grouping, nor the vector path, nor the thread count can change it.

namespace {

// What every group reads; nothing in it changes while groups run.
struct InputStageJob {
    const float* force = nullptr;          // the history, n samples
    std::size_t n = 0;
    std::size_t num_lanes = 0;
    std::size_t group_width = kLanesPerGroup;  // lanes per group, 1 .. kLanesPerGroup
    std::vector<double> coefficients;      // a1 a2 b0 b1 b2 of each lane
    const double* bexp = nullptr;          // exponents
    std::size_t num_exponents = 0;
    FilterBlockFunction filter = nullptr;
    std::vector<double> lane_damage;       // [lane][exponent] damage sums, by the groups
    std::vector<double> lane_peak;         // [lane] largest |x|, by the groups
};

// Working storage of one thread, reused group after group.
struct LaneGroupScratch {
    FilterLanes lanes;
    std::vector<float> value = std::vector<float>(kBlockSamples * kLanesPerGroup);
    std::uint64_t reversal_bits[kLanesPerGroup];
    std::vector<float> lane_reversals = std::vector<float>(kBlockSamples);
    RainflowCounter counter[kLanesPerGroup];
    std::size_t num_entries = 0;           // entries of one block, all lanes, in:
    std::vector<double> amplitude;         //   range/2
    std::vector<double> count;             //   0.5 or 1.0
    std::vector<unsigned> lane;            //   lane in group
    std::vector<double> power;             //   amplitude^b of one exponent
    std::vector<double> damage;            // [lane in group][exponent]
};

// Appends the `counted` entries that lane j's counter just left to the
// block's entries.
void keep_entries(LaneGroupScratch& s, int j, std::size_t counted) {
    const RainflowCounter& counter = s.counter[j];
    const std::size_t kept = s.num_entries;
    if (s.amplitude.size() < kept + counted) {
        const std::size_t room = 2 * (kept + counted);
        s.amplitude.resize(room);
        s.count.resize(room);
        s.lane.resize(room);
        s.power.resize(room);
    }
    for (std::size_t e = 0; e < counted; ++e) {
        s.amplitude[kept + e] = counter.range[e] / 2.0;
        s.count[kept + e] = counter.count[e];
        s.lane[kept + e] = static_cast<unsigned>(j);
    }
    s.num_entries = kept + counted;
}

// Damage of the block's entries, each lane's in its counting order.
void add_block_damage(const InputStageJob& job, LaneGroupScratch& s) {
    add_entry_damage(s.amplitude.data(), s.count.data(), s.lane.data(), s.num_entries, job.bexp,
                     job.num_exponents, s.power.data(), s.damage.data());
    s.num_entries = 0;
}

// Filters and counts lanes [group * group_width, ...) over the whole history
// and leaves their damage sums and peaks in job.lane_damage and job.lane_peak.
void run_lane_group(InputStageJob& job, std::size_t group, LaneGroupScratch& s) {
    const std::size_t first_lane = group * job.group_width;
    const int used = static_cast<int>(std::min(job.group_width, job.num_lanes - first_lane));
    clear_filter_lanes(s.lanes);
    s.lanes.width = used;
    for (int j = 0; j < used; ++j) {
        set_filter_lane(s.lanes, j, job.coefficients.data() + 5 * (first_lane + j));
        rainflow_init(s.counter[j]);
    }
    s.damage.assign(static_cast<std::size_t>(used) * job.num_exponents, 0.0);
    s.num_entries = 0;

    const float* y = job.force;
    for (std::size_t start = 0; start < job.n; start += kBlockSamples) {
        const std::size_t rows = std::min(kBlockSamples, job.n - start);
        const double y1 = start >= 1 ? static_cast<double>(y[start - 1]) : 0.0;
        const double y2 = start >= 2 ? static_cast<double>(y[start - 2]) : 0.0;
        job.filter(s.lanes, y + start, rows, y1, y2, s.value.data(), s.reversal_bits);
        if (start == 0) mark_history_start(s.reversal_bits, rows);
        for (int j = 0; j < used; ++j) {
            std::size_t m = take_lane_reversals(s.value.data(), s.reversal_bits[j], j,
                                                s.lane_reversals.data());
            keep_entries(s, j, rainflow_feed(s.counter[j], s.lane_reversals.data(), m));
        }
        add_block_damage(job, s);
    }
    for (int j = 0; j < used; ++j) {
        float last[2];
        keep_entries(s, j, rainflow_feed(s.counter[j], last, take_history_end(s.lanes.x1[j], job.n, last)));
        keep_entries(s, j, rainflow_finalize(s.counter[j]));
    }
    add_block_damage(job, s);
    for (int j = 0; j < used; ++j) {
        for (std::size_t m = 0; m < job.num_exponents; ++m) {
            job.lane_damage[(first_lane + j) * job.num_exponents + m] =
                s.damage[j * job.num_exponents + m];
        }
        job.lane_peak[first_lane + j] = s.lanes.peak[j];
    }
}

// Calls lane_done(lane) for every lane of a finished group, in lane order,
// from the thread that finished the group that completes the run of
// finished groups from the first; one call at a time.
class LaneProgress {
public:
    LaneProgress(std::size_t num_groups, std::size_t group_width, std::size_t num_lanes,
                 const std::function<void(std::size_t)>& lane_done)
        : finished_(num_groups, 0), group_width_(group_width), num_lanes_(num_lanes),
          lane_done_(lane_done) {}

    void group_finished(std::size_t group) {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_[group] = 1;
        while (next_group_ < finished_.size() && finished_[next_group_]) {
            std::size_t end = std::min(num_lanes_, (next_group_ + 1) * group_width_);
            for (std::size_t lane = next_group_ * group_width_; lane < end; ++lane) {
                if (lane_done_) lane_done_(lane);
            }
            ++next_group_;
        }
    }

private:
    std::mutex mutex_;
    std::vector<unsigned char> finished_;
    std::size_t next_group_ = 0;
    std::size_t group_width_;
    std::size_t num_lanes_;
    const std::function<void(std::size_t)>& lane_done_;
};

}  // namespace

// Lanes per group for num_lanes lanes on a pool of `threads`: kLanesPerGroup,
// halved while that leaves fewer than kGroupsPerThread groups per thread, down
// to kNarrowestGroup.  Several groups per thread let the pool even out lanes
// of unequal cost (the high natural frequencies have more reversals to
// count, and the pool hands groups out in lane order, so the last ones end
// the stage).  Groups of 32, 16 and 8 lanes cost the same per lane; a group
// of 4 (one AVX2 vector) hides less of the filter's latency and takes about
// a fifth more filter time per lane, still cheaper than idle threads.
std::size_t FDS::lane_group_width(std::size_t num_lanes, int threads) {
    const std::size_t wanted = kGroupsPerThread * static_cast<std::size_t>(std::max(threads, 1));
    std::size_t width = kLanesPerGroup;
    while (width > kNarrowestGroup && (num_lanes + width - 1) / width < wanted) width /= 2;
    return width;
}

void FDS::run_input_stage(const float* history, std::size_t n, double time_step, int first_case,
                          int end_case, std::vector<double>& damage, std::vector<double>& peak,
                          const std::function<void(std::size_t)>& lane_done) {
    const std::size_t num_points_fn = fn.size();
    InputStageJob job;
    job.force = history;
    job.n = n;
    job.num_lanes = static_cast<std::size_t>(std::max(end_case - first_case, 0)) * num_points_fn;
    job.bexp = bexp.data();
    job.num_exponents = bexp.size();
    job.filter = filter_block_function(instruction_set_in_use());
    job.coefficients.resize(5 * job.num_lanes);
    for (std::size_t lane = 0; lane < job.num_lanes; ++lane) {
        int i = first_case + static_cast<int>(lane / num_points_fn);
        filter_coefficients(response_metric, fn[lane % num_points_fn], damp[i], time_step, pi,
                            job.coefficients.data() + 5 * lane);
    }
    job.lane_damage.assign(job.num_lanes * job.num_exponents, 0.0);
    job.lane_peak.assign(job.num_lanes, 0.0);

    ThreadPool& pool = thread_pool();
    job.group_width = lane_group_width(job.num_lanes, pool.size());
    const std::size_t num_groups = (job.num_lanes + job.group_width - 1) / job.group_width;
    std::vector<LaneGroupScratch> scratch(static_cast<std::size_t>(pool.size()));
    LaneProgress progress(num_groups, job.group_width, job.num_lanes, lane_done);
    // The tables are filled lane by lane before the lane is reported done.
    auto store_lane = [&](std::size_t lane) {
        int i = first_case + static_cast<int>(lane / num_points_fn);
        int k = static_cast<int>(lane % num_points_fn);
        peak[static_cast<std::size_t>(i) * num_points_fn + k] = job.lane_peak[lane];
        for (std::size_t l = 0; l < job.num_exponents; ++l) {
            if (i >= kMaxCases || l >= static_cast<std::size_t>(kMaxCases)) continue;
            // Through float within its normal range, as the damage files show it.
            damage[cell(i, static_cast<int>(l), k)] =
                kept_damage(job.lane_damage[lane * job.num_exponents + l]);
        }
    };
    pool.parallel_for(num_groups, [&](std::size_t group, int slot) {
        run_lane_group(job, group, scratch[static_cast<std::size_t>(slot)]);
        std::size_t end = std::min(job.num_lanes, (group + 1) * job.group_width);
        for (std::size_t lane = group * job.group_width; lane < end; ++lane) store_lane(lane);
        progress.group_finished(group);
    });
}

void FDS::history_damage(const float* history, std::size_t n, double time_step,
                         std::vector<double>& damage, std::vector<double>& peak) {
    damage.assign(static_cast<std::size_t>(kMaxCases) * kMaxCases * fn.size(), 0.0);
    peak.assign(damp.size() * fn.size(), 0.0);
    run_input_stage(history, n, time_step, 0, static_cast<int>(damp.size()), damage, peak,
                    std::function<void(std::size_t)>());
}

// Damping cases [first_case, end_case) of the run's history: the dots of each
// case as its grid points are done, then its rows in dr, input_damage and the
// files (write_damage).  With announce_cases, "\n\n calculating" opens every
// case, as the run has always shown it.
void FDS::input_damage_of_cases(int first_case, int end_case, bool announce_cases) {
    const std::size_t n = std::min(static_cast<std::size_t>(std::max(num_points, 0)), force.size());
    const std::size_t num_points_fn = fn.size();
    if (peak_response.size() != damp.size() * num_points_fn) {
        peak_response.assign(damp.size() * num_points_fn, 0.0);
    }
    if (stage_damage.size() != static_cast<std::size_t>(kMaxCases) * kMaxCases * num_points_fn) {
        stage_damage.assign(static_cast<std::size_t>(kMaxCases) * kMaxCases * num_points_fn, 0.0);
    }
    auto open_case = [&](int i) {
        if (announce_cases && progress_mode == 1) say(forcepsd::Report::dialogue, "\n\n calculating");
        if (num_points_fn == 0) close_case(i);  // no grid point will report it
    };
    const std::size_t lanes = static_cast<std::size_t>(end_case - first_case) * num_points_fn;
    auto lane_done = [&](std::size_t lane) {
        if (progress_mode == 1) say(forcepsd::Report::dialogue, ".");
        observer->progress(forcepsd::Phase::input_damage, static_cast<long long>(lane) + 1,
                           static_cast<long long>(lanes), record);
        if (lane % num_points_fn + 1 < num_points_fn) return;
        int i = first_case + static_cast<int>(lane / num_points_fn);
        close_case(i);
        if (i + 1 < end_case) open_case(i + 1);
    };
    if (first_case >= end_case) return;
    open_case(first_case);
    if (num_points_fn == 0) {
        for (int i = first_case + 1; i < end_case; ++i) open_case(i);
        return;
    }
    run_input_stage(force.data(), n, dt, first_case, end_case, stage_damage, peak_response,
                    lane_done);
}

// Damping case i is done: its Q text, its rows of dr from stage_damage, then
// write_damage.
void FDS::close_case(int i) {
    iq = i;
    format_case_text(qstr, sizeof qstr, Q[iq]);
    initialize_dr();
    for (std::size_t k = 0; k < fn.size(); ++k) {
        dr.emplace_back(bexp.size());
        for (std::size_t l = 0; l < bexp.size(); ++l) {
            if (i < kMaxCases && l < static_cast<std::size_t>(kMaxCases)) {
                dr.back()[l] = stage_damage[cell(i, static_cast<int>(l), static_cast<int>(k))];
            }
        }
    }
    write_damage();
}

void FDS::input_damage_spectrum() {
    input_damage_of_cases(0, static_cast<int>(damp.size()), true);
    iq = static_cast<int>(damp.size());
    check_factored_damage();
}

void FDS::SDOF_force_response() { input_damage_of_cases(iq, iq + 1, false); }

void FDS::initialize_dr() { dr.clear(); }

// ---- One grid point, output kept (reference and tests) ---------------------------

// Response of one grid point with the current a1 .. b2: the filter
// runs from rest over force[0..num_points), its reversals are left in
// reversal_stack and rainflow counts them.  x_cur is the last output.
void FDS::response() {
    const std::size_t n = std::min(static_cast<std::size_t>(std::max(num_points, 0)), force.size());
    if (reversal_stack.size() < n + 1) reversal_stack.resize(n + 1);
    FilterLanes lanes;
    clear_filter_lanes(lanes);
    const double c[5] = {a1, a2, b0, b1, b2};
    set_filter_lane(lanes, 0, c);
    lanes.width = 1;
    std::vector<float> value(kBlockSamples * kLanesPerGroup);
    std::uint64_t reversal_bits[kLanesPerGroup];
    FilterBlockFunction filter = filter_block_function(instruction_set_in_use());
    std::size_t m = 0;
    for (std::size_t start = 0; start < n; start += kBlockSamples) {
        const std::size_t rows = std::min(kBlockSamples, n - start);
        const double y1 = start >= 1 ? static_cast<double>(force[start - 1]) : 0.0;
        const double y2 = start >= 2 ? static_cast<double>(force[start - 2]) : 0.0;
        filter(lanes, force.data() + start, rows, y1, y2, value.data(), reversal_bits);
        if (start == 0) mark_history_start(reversal_bits, rows);
        m += take_lane_reversals(value.data(), reversal_bits[0], 0, reversal_stack.data() + m);
    }
    float last[2];
    std::size_t end_points = take_history_end(lanes.x1[0], n, last);
    for (std::size_t e = 0; e < end_points; ++e) reversal_stack[m++] = last[e];
    if (n > 0) x_cur = lanes.x1[0];
    reversals_of_resp = m;
    resp.clear();
    rainflow();
}

// The kernel leaves x[i-1] in row i of a block: the outputs arrive one row
// late, and the last one is the lane's state after the last block.
void FDS::response_history(const float* history, std::size_t n, double time_step, double f_nat,
                           double zeta, std::vector<double>& out) {
    out.assign(n, 0.0);
    FilterLanes lanes;
    clear_filter_lanes(lanes);
    double c[5];
    filter_coefficients(response_metric, f_nat, zeta, time_step, pi, c);
    set_filter_lane(lanes, 0, c);
    lanes.width = 1;
    std::vector<float> value(kBlockSamples * kLanesPerGroup);
    std::uint64_t reversal_bits[kLanesPerGroup];
    FilterBlockFunction filter = filter_block_function(instruction_set_in_use());
    for (std::size_t start = 0; start < n; start += kBlockSamples) {
        const std::size_t rows = std::min(kBlockSamples, n - start);
        const double y1 = start >= 1 ? static_cast<double>(history[start - 1]) : 0.0;
        const double y2 = start >= 2 ? static_cast<double>(history[start - 2]) : 0.0;
        filter(lanes, history + start, rows, y1, y2, value.data(), reversal_bits);
        for (std::size_t r = start == 0 ? 1 : 0; r < rows; ++r) {
            out[start + r - 1] = value[r * kLanesPerGroup];
        }
    }
    if (n > 0) out[n - 1] = static_cast<float>(lanes.x1[0]);
}

// Reversals of y[0..n-1] as floats into out, in time order (rule above);
// returns their number.  out must hold n + 1 values.
static std::size_t extract_reversals(const double* y, std::size_t n, float* out) {
    std::size_t m = 0;
    out[m++] = static_cast<float>(y[0]);
    for (std::size_t k = 1; k + 1 < n; ++k) {
        out[m] = static_cast<float>(y[k]);
        m += ((y[k] - y[k - 1]) * (y[k + 1] - y[k]) <= 0.0) ? 1 : 0;
    }
    out[m++] = static_cast<float>(y[n - 1]);
    return m;
}

// Rainflow count of the transmitted force in resp (or of the reversals that
// response() left), then one row of damage values D(b) = sum of
// count (range/2)^b, one per exponent of bexp, appended to dr.  The counted
// entries are left in rainflow_ranges and rainflow_counts.  An empty resp
// counts nothing and still appends a row.
void FDS::rainflow() {
    const std::size_t n = resp.size();
    std::size_t num_reversals = 0;
    if (reversals_of_resp > 0) {
        num_reversals = reversals_of_resp;  // taken by response() in its filter pass
    } else if (n > 0) {
        if (reversal_stack.size() < n + 1) reversal_stack.resize(n + 1);
        num_reversals = extract_reversals(resp.data(), n, reversal_stack.data());
    }
    reversals_of_resp = 0;

    RainflowCounter counter;
    rainflow_init(counter);
    std::size_t counted = rainflow_feed(counter, reversal_stack.data(), num_reversals);
    rainflow_ranges.assign(counter.range.begin(), counter.range.begin() + counted);
    rainflow_counts.assign(counter.count.begin(), counter.count.begin() + counted);
    counted = rainflow_finalize(counter);
    rainflow_ranges.insert(rainflow_ranges.end(), counter.range.begin(), counter.range.begin() + counted);
    rainflow_counts.insert(rainflow_counts.end(), counter.count.begin(), counter.count.begin() + counted);
    sum_rainflow_damage();
}

// D(b) = sum over the counted entries, in counting order, of (range/2)^b count,
// in double for every exponent, stored as one row of dr (kept_damage()).
void FDS::sum_rainflow_damage() {
    const std::size_t num_exponents = bexp.size();
    exponent_damage.assign(num_exponents, 0.0);
    std::vector<double> amplitude(rainflow_ranges.size());
    for (std::size_t e = 0; e < amplitude.size(); ++e) amplitude[e] = rainflow_ranges[e] / 2.0;
    std::vector<double> power(amplitude.size());
    add_entry_damage(amplitude.data(), rainflow_counts.data(), nullptr, amplitude.size(),
                     bexp.data(), num_exponents, power.data(), exponent_damage.data());
    if (num_exponents > 0) damage_sum = exponent_damage[num_exponents - 1];
    dr.emplace_back(num_exponents);
    std::vector<double>& row = dr.back();
    for (std::size_t m = 0; m < num_exponents; ++m) row[m] = kept_damage(exponent_damage[m]);
}

// Stores the rows of dr as plane iq of input_damage and writes its files.
void FDS::write_damage() {
    if (input_damage.size() != static_cast<std::size_t>(kMaxCases) * kMaxCases * fn.size()) {
        size_damage_tables();
    }
    for (std::size_t ib = 0; ib < bexp.size(); ++ib) {
        for (std::size_t k = 0; k < fn.size(); ++k) {
            // damage_factor is 1 unless a margin on life was asked for.
            input_damage[cell(iq, static_cast<int>(ib), static_cast<int>(k))] =
                damage_factor == 1.0 ? dr[k][ib] : damage_factor * dr[k][ib];
        }
    }
    write_damage_files();
}

// A damage factor that makes the input damage overflow ends the run, as a
// mission's total does.  Checked once every case is done: the cases close
// on the input stage's threads, where nothing may throw.
void FDS::check_factored_damage() {
    if (damage_factor == 1.0) return;
    for (double value : input_damage) {
        if (std::isfinite(value)) continue;
        fail(forcepsd::ErrorKind::input, "damage_factor: the input damage times the factor overflows",
             "\n Error: damage_factor: the input damage times the factor overflows. \n");
    }
}

// Writes plane iq of input_damage, per exponent, to the file
// input_damage_Q<Q text>_b<b text>.txt with one line per grid point,
// " %14.7e \t %14.7e\n" (natural frequency in Hz, damage).  Records that name
// and the matching best_envelope_damage_... name at index nfiles of the two
// name lists.  A file that cannot be created is reported and skipped; the
// damage stays in the table.  qstr holds the Q text of case iq.
void FDS::write_damage_files() {
    for (std::size_t ib = 0; ib < bexp.size(); ++ib) {
        char btext[kBTextLength];
        format_case_text(btext, sizeof btext, bexp[ib]);
        std::snprintf(damage_filename, sizeof damage_filename, "input_damage_Q%s_b%s.txt", qstr,
                      btext);
        std::snprintf(envelope_filename, sizeof envelope_filename,
                      "best_envelope_damage_Q%s_b%s.txt", qstr, btext);
        ResultFile file;
        const std::string path = result_path(damage_filename);
        const bool created = file.create(path);
        if (!created) {
            ++files_failed;
            say(forcepsd::Report::error, "\n Error: cannot create the input damage file %s \n",
                path.c_str());
        }
        int listed = -1;  // place of the name in the file lists, if it has one
        if (nfiles < kMaxNames) {
            std::snprintf(input_damage_names[nfiles], kNameLength, "%s", damage_filename);
            std::snprintf(envelope_damage_names[nfiles], kNameLength, "%s", envelope_filename);
            listed = nfiles;
            ++nfiles;
        }
        for (std::size_t k = 0; k < fn.size(); ++k) {
            double damage = input_damage[cell(iq, static_cast<int>(ib), static_cast<int>(k))];
            if (created) file.print(" %14.7e \t %14.7e\n", fn[k], damage);
        }
        const bool written = created && finish_result(file);
        if (listed >= 0) input_damage_failed[listed] = !written;
    }
}

// Ends the run when the input damage is zero in every damping case, exponent
// and grid point: no PSD could then be scaled to envelop it.
void FDS::check_input_damage() {
    for (std::size_t i = 0; i < damp.size(); ++i) {
        for (std::size_t l = 0; l < bexp.size(); ++l) {
            for (std::size_t k = 0; k < fn.size(); ++k) {
                std::size_t c = cell(static_cast<int>(i), static_cast<int>(l), static_cast<int>(k));
                if (c < input_damage.size() && input_damage[c] != 0.0) return;
            }
        }
    }
    const char* text = "the time history does no fatigue damage in the chosen frequency range";
    fail(forcepsd::ErrorKind::input, text,
         std::string("\n Error: ") + text + ". \n" + "\n Press any key to exit  ");
}

// Ends the run when the history does damage but one Q and b case's input
// damage is beyond double precision: infinite somewhere (amplitude^b has
// overflowed), or nowhere a normal double (below DBL_MIN, 2.2e-308, at every
// grid point: it has underflowed).  Neither a PSD scaled to it nor a ratio
// against it would mean anything.  Called after check_input_damage.
void FDS::check_damage_range() {
    for (std::size_t i = 0; i < damp.size(); ++i) {
        for (std::size_t l = 0; l < bexp.size(); ++l) {
            double largest = 0.0;
            for (std::size_t k = 0; k < fn.size(); ++k) {
                std::size_t c = cell(static_cast<int>(i), static_cast<int>(l), static_cast<int>(k));
                if (c < input_damage.size() && !(input_damage[c] <= largest)) largest = input_damage[c];
            }
            const bool overflows = !std::isfinite(largest);
            if (!overflows && largest >= std::numeric_limits<double>::min()) continue;
            char text[240];
            std::snprintf(text, sizeof text,
                          "the input damage at Q %g, b %g %s (at most %g): the input's values are"
                          " too %s for this exponent in double precision; give them in a %s unit",
                          Q[i], bexp[l], overflows ? "overflows" : "underflows", largest,
                          overflows ? "large" : "small", overflows ? "larger" : "smaller");
            fail(forcepsd::ErrorKind::input, text, std::string("\n Error: ") + text + ". \n");
        }
    }
}
