// envelope_search.cpp - candidate PSDs, their Dirlik damage spectra, scaling
// and the record holder.
//
// A candidate force PSD is nbreak breakpoints (sam_freq in Hz, amp in
// force^2/Hz) joined by power laws.  Each trial draws one (phase 1: anywhere
// in the band; phase 2: around the record holder), evaluates it on the grid,
// turns it into the transmitted-force response PSD of every SDOF system of the
// grid, and from the spectral moments of that response computes Dirlik's
// expected rainflow population over the PSD duration and its damage
// sum (amplitude)^b.  The candidate is then scaled to envelop the input damage
// and ranked by its worst over-prediction.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "fds.h"
#include "platform.h"
#include "expected_damage.h"
#include "population_damage.h"
#include "transmissibility.h"
#include "trial_evaluation.h"

namespace {

// Phase-1 index draws are repeated this many times per candidate; only the
// first pass supplies breakpoints, the others advance the random sequence.
const int kIndexPasses = 10000;
// Largest phase-1 amplitude after normalisation, force^2/Hz.
const double kLargestPhase1Amp = 0.001;
// Smallest phase-1 amplitude, force^2/Hz (a zero draw lands here).
const double kAmpFloor = 1e-12;
// Divisor that turns a draw 0..32767 into a uniform value in [0, 1].
const double kRandScale = 32767.0;
// Phase 2: a uniform value at or below 0.2 picks the narrow frequency width,
// uniform in [0, 0.1]; otherwise the width is the cube of a uniform value.
const double kNarrowWidthChance = 0.2;
const double kNarrowWidthMax = 0.1;
// Phase 2: interior breakpoints closer than 1/200 of the band are crowded.
const double kCrowdingDivisions = 200.0;

// Slopes inside [-1.0001, -0.9999] are integrated in logarithmic form.
const double kLogBandLow = -1.0001;
const double kLogBandHigh = -0.9999;

// Dirlik range bins: 400 bins from 0 up to 8 x rms of the response.
const double kRangeSpanInRms = 8.0;
const double kRangeBins = 400.0;
// Largest cycle population that the literal evaluation holds in memory.
const long long kMaxLiteralCycles = 200000000LL;

// Integral from x1 to x2 of the power law y = y1 (x/x1)^n through (x1, y1)
// and (x2, y2), for a slope n found beforehand:
//   (y2 x2 - y1 x1) / (n + 1)   outside the band around n = -1,
//   y1 x1 ln(x2 / x1)            inside it, and when n is not a number.
double power_law_integral_with_slope(double n, double x1, double y1, double x2, double y2) {
    if (n < kLogBandLow || n > kLogBandHigh) return (y2 * x2 - y1 * x1) / (n + 1.0);
    return y1 * x1 * std::log(x2 / x1);
}

// Slope of the power law through two points: n = ln(y2/y1) / ln(x2/x1).
double power_law_slope(double x1, double y1, double x2, double y2) {
    return std::log(y2 / y1) / std::log(x2 / x1);
}

// Integral of y over the grid x, one power law per grid segment, summed from
// the lowest frequency up.  The slope of the last segment is left in slope.
double integrate_over_grid(const std::vector<double>& x, const std::vector<double>& y,
                           double& slope) {
    double sum = 0.0;
    for (std::size_t k = 0; k + 1 < y.size(); ++k) {
        slope = power_law_slope(x[k], y[k], x[k + 1], y[k + 1]);
        sum += power_law_integral_with_slope(slope, x[k], y[k], x[k + 1], y[k + 1]);
    }
    return sum;
}

// Ends the run when the Dirlik population of one natural frequency is too
// large to be built cycle by cycle.
[[noreturn]] void refuse_population(double cycles, double duration, long long most_cycles) {
    char text[300];
    std::snprintf(text, sizeof text,
                  "a PSD duration of %g sec gives %.4g cycles at one natural frequency;"
                  " at most %.4g can be counted.  Enter a shorter PSD duration",
                  duration, cycles, static_cast<double>(most_cycles));
    throw forcepsd::RunError(forcepsd::ErrorKind::settings, text,
                             std::string("\n Error: ") + text + ". \n", false);
}

}  // namespace

// Slope rules shared by both generators.  Left to right, each segment's
// power-law exponent s = ln(amp[i+1]/amp[i]) / ln(f[i+1]/f[i]) is held within
// +/- slope_limit by moving amp[i+1] (the change carries on to the right);
// then a falling first segment or a rising last segment may be flattened.
void FDS::apply_slope_rules() {
    for (int i = 0; i < nbreak - 1; ++i) {
        double rho = sam_freq[i + 1] / sam_freq[i];
        double s = std::log(amp[i + 1] / amp[i]) / std::log(rho);
        if (s > slope_limit) {
            amp[i + 1] = amp[i] * std::pow(rho, slope_limit);
        } else if (s < -slope_limit) {
            amp[i + 1] = amp[i] * std::pow(rho, -slope_limit);
        }
    }
    if (init_slope_flag == 1 && amp[0] > amp[1]) amp[0] = amp[1];
    if (final_slope_flag == 1 && amp[nbreak - 1] > amp[nbreak - 2]) {
        amp[nbreak - 1] = amp[nbreak - 2];
    }
}

// Exchange sort of sam_freq entries 1 .. nbreak-1, ascending; entry 0 (the
// starting frequency) takes no part.
void FDS::sort_interior_breakpoints() {
    for (int i = 1; i < nbreak - 1; ++i) {
        for (int j = i + 1; j < nbreak; ++j) {
            if (sam_freq[i] > sam_freq[j]) {
                double t = sam_freq[i];
                sam_freq[i] = sam_freq[j];
                sam_freq[j] = t;
            }
        }
    }
}

namespace {

// One pass of phase-1 index draws: nbreak-2 distinct grid indices strictly
// between 0 and last_fn, each drawn as ir = trunc(last_fn * r / 32767.0) and
// drawn again while it is 0, last_fn or already accepted in this pass.  The
// index of every r comes from index_of_draw, and taken[i] is nonzero for the
// indices that cannot be accepted (0 and last_fn always, the pass's own picks
// until the pass ends), so a draw costs the generator step and two loads.
// Returns the last index drawn.
int draw_index_pass(const int* index_of_draw, unsigned char* taken, int interior, int* accepted,
                    std::uint32_t& state) {
    std::uint32_t s = state;  // local: the stores to taken cannot touch it
    int ir = 0;
    for (int slot = 0; slot < interior; ++slot) {
        do {
            ir = index_of_draw[crt_rand_step(s)];
        } while (taken[ir]);
        taken[ir] = 1;
        accepted[slot] = ir;
    }
    for (int slot = 0; slot < interior; ++slot) taken[accepted[slot]] = 0;
    state = s;
    return ir;
}

// Index of the grid point nearest f in ln f among fn[1 .. last_fn-1].
int nearest_interior_grid_index(const std::vector<double>& fn, int last_fn, double f) {
    const int above = static_cast<int>(
        std::lower_bound(fn.begin() + 1, fn.begin() + last_fn, f) - fn.begin());
    if (above >= last_fn) return last_fn - 1;
    if (above <= 1) return 1;
    return std::log(f / fn[above - 1]) <= std::log(fn[above] / f) ? above - 1 : above;
}

// Phase 2 with more than kFewBreakpoints breakpoints: the perturbed interior
// frequencies (sam_freq[2 ..], as drawn) go, in ascending order, to distinct
// grid points strictly between fn[0] and fn[last_fn], as phase 1 places them:
// each to its nearest grid point, then pushed up past its lower neighbour's
// and down below its upper neighbour's.  The grid holds at least nbreak
// points (fit_breakpoints_to_grid), so there is room for all of them.  Leaves
// sam_freq = fn[0], the interior points, fend.
void interior_on_distinct_grid_points(const std::vector<double>& fn, int last_fn, double fend,
                                      std::vector<double>& sam_freq) {
    const int interior = static_cast<int>(sam_freq.size()) - 2;
    double drawn[kMaxBreakpoints];
    for (int i = 0; i < interior; ++i) drawn[i] = sam_freq[i + 2];
    std::sort(drawn, drawn + interior);
    int index[kMaxBreakpoints];
    int lowest_free = 1;
    for (int i = 0; i < interior; ++i) {
        index[i] = std::max(nearest_interior_grid_index(fn, last_fn, drawn[i]), lowest_free);
        lowest_free = index[i] + 1;
    }
    int highest_free = last_fn - 1;
    for (int i = interior - 1; i >= 0; --i) {
        index[i] = std::min(index[i], highest_free);
        highest_free = index[i] - 1;
    }
    sam_freq.resize(1);
    for (int i = 0; i < interior; ++i) sam_freq.push_back(fn[index[i]]);
    sam_freq.push_back(fend);
}

}  // namespace

// Grid index of every draw r = 0 .. 32767 for the current grid,
// trunc(last_fn * r / 32767.0), and the index flags of a pass: 0 and last_fn
// taken for good (never an interior breakpoint).  The product is an exact
// integer and the quotient lies at least 1/32767 from the next integer unless
// exact, so integer division gives the same index.  Rebuilt only when last_fn
// changes.
void FDS::prepare_index_of_draw() {
    if (index_of_draw_last_fn == last_fn && !index_of_draw.empty()) return;
    index_of_draw.resize(kRandMax + 1);
    for (int r = 0; r <= kRandMax; ++r) {
        index_of_draw[r] = static_cast<int>((static_cast<long long>(last_fn) * r) / kRandMax);
    }
    index_taken.assign(static_cast<std::size_t>(last_fn) + 1, 0);
    index_taken[0] = 1;
    index_taken[last_fn] = 1;
    index_of_draw_last_fn = last_fn;
}

// Phase-1 candidate: breakpoints at fn[0], nbreak-2 distinct interior grid
// points drawn at random, and fend; random amplitudes normalised to a largest
// value of 0.001 and floored at 1e-12; then the slope rules.  The first pass
// of index draws places the breakpoints; the other 9,999 passes only advance
// the random sequence, which fixes every later candidate.
void FDS::generate_sample_psd() {
    draw_phase1_candidate();
    print_trial_heading(itrial, false);
}

// The draws of generate_sample_psd, into sam_freq and amp, without the print.
void FDS::draw_phase1_candidate() {
    sam_freq.clear();
    sam_freq.push_back(fn[0]);
    sam_freq.push_back(fend);

    const int interior = nbreak - 2;
    int accepted[kMaxBreakpoints];
    prepare_index_of_draw();
    // The draws run on a local copy of the generator state, which stays in a
    // register through the 10,000 passes instead of going through memory.
    std::uint32_t state = crt_rand_state();
    const int* index_of = index_of_draw.data();
    unsigned char* taken = index_taken.data();
    ir = draw_index_pass(index_of, taken, interior, accepted, state);
    for (int slot = 0; slot < interior; ++slot) sam_freq.push_back(fn[accepted[slot]]);
    sort_interior_breakpoints();
    for (int pass = 1; pass < kIndexPasses; ++pass) {
        ir = draw_index_pass(index_of, taken, interior, accepted, state);
    }
    crt_rand_reset(state);

    double largest = 0.0;
    for (int i = 0; i < nbreak; ++i) {
        amp[i] = crt_rand() / kRandScale;
        if (amp[i] > largest) largest = amp[i];
    }
    for (int i = 0; i < nbreak; ++i) {
        amp[i] *= kLargestPhase1Amp / largest;
        if (amp[i] < kAmpFloor) amp[i] = kAmpFloor;
    }
    apply_slope_rules();
}

// Phase-2 candidate: the record holder perturbed.  Each interior frequency is
// multiplied by a factor drawn uniformly in [1 - w/2, 1 + w/2], each value by
// one in [1 - w'/2, 1 + w'/2].  w is the cube of a uniform value (probability
// 0.8) or uniform in [0, 0.1]; w' is the cube of a uniform value.  Draws, in
// order: width choice, w, nbreak-2 frequencies, w', nbreak values.
// Interior breakpoints closer than 1/200 of the band below fn[last_fn-1] are
// spread out at the mean grid spacing instead.  Above kFewBreakpoints
// breakpoints that rule would spread nearly every candidate (40 breakpoints
// on a 24-per-octave grid are often one grid step apart, well inside 1/200 of
// the band), so there the interior frequencies go to distinct grid points
// instead (interior_on_distinct_grid_points); the draws are the same.  The
// perturbed values are used as drawn, however large: they carry the record
// holder's scaled level.
void FDS::generate_sample_psd2() {
    draw_phase2_candidate();
    print_trial_heading(itrial, true);
}

// The draws of generate_sample_psd2, into sam_freq and amp, without the print.
// Always 2 nbreak + 1 draws, whatever their values.
void FDS::draw_phase2_candidate() {
    sam_freq.clear();
    sam_freq.push_back(fn[0]);
    sam_freq.push_back(fend);

    double w;
    if (crt_rand() / kRandScale > kNarrowWidthChance) {
        w = std::pow(crt_rand() / kRandScale, 3);
    } else {
        w = (crt_rand() * kNarrowWidthMax) / kRandScale;
    }
    for (int i = 1; i < nbreak - 1; ++i) {
        sam_freq.push_back(((crt_rand() * w) / kRandScale + (1.0 - w / 2.0)) * best_freq[i]);
    }
    if (nbreak > kFewBreakpoints) {
        interior_on_distinct_grid_points(fn, last_fn, fend, sam_freq);
    } else {
        order_perturbed_breakpoints();
    }

    const double w_amp = std::pow(crt_rand() / kRandScale, 3);
    for (int i = 0; i < nbreak; ++i) {
        amp[i] = ((crt_rand() * w_amp) / kRandScale + (1.0 - w_amp / 2.0)) * best_amp[i];
    }
    apply_slope_rules();
}

// Up to kFewBreakpoints breakpoints: the perturbed list sorted, crowded
// interior breakpoints spread out, the largest entry replaced.
void FDS::order_perturbed_breakpoints() {
    sort_interior_breakpoints();

    // Crowding: two neighbours closer than d = (fn[last_fn-1] - fn[0]) / 200.
    const double band = fn[last_fn - 1] - fn[0];
    const double closest = band / kCrowdingDivisions;
    bool crowded = false;
    for (int i = 0; i < nbreak - 1; ++i) {
        if (std::fabs(sam_freq[i + 1] - sam_freq[i]) < closest) {
            crowded = true;
            break;
        }
    }
    if (crowded) {
        // Mean grid spacing below fn[last_fn-1].
        const double spacing = band / (last_fn - 1);
        for (int i = 1; i < nbreak - 1; ++i) sam_freq[i] = sam_freq[i - 1] + spacing;
    }
    // The largest entry gives way to fn[last_fn-1], which is sorted in; fend
    // then takes the last place.
    sam_freq[nbreak - 1] = fn[last_fn - 1];
    sort_interior_breakpoints();
    sam_freq[nbreak - 1] = fend;
}

// Candidate on the grid: segment j is amp[j] (f / sam_freq[j])^sam_slope[j].
// A grid point on an interior breakpoint takes the segment below it.  A grid
// point outside every segment (the grid can end above fend; a phase-2 list
// can be out of order) takes the last breakpoint value, so that sam_psd holds
// exactly one value per grid point.
void FDS::interp_sam() { candidate_on_grid(fn, sam_freq.data(), amp, nbreak, sam_psd, sam_slope); }

void candidate_on_grid(const std::vector<double>& fn, const double* freq, const double* amp,
                       int nbreak, std::vector<double>& sam_psd, std::vector<double>& sam_slope) {
    sam_psd.clear();
    sam_slope.clear();
    for (int j = 0; j < nbreak - 1; ++j) {
        sam_slope.push_back(std::log(amp[j + 1] / amp[j]) / std::log(freq[j + 1] / freq[j]));
    }
    sam_psd.push_back(amp[0]);
    for (std::size_t k = 1; k < fn.size(); ++k) {
        double value = amp[nbreak - 1];
        for (int j = 0; j < nbreak - 1; ++j) {
            if (freq[j] <= fn[k] && fn[k] <= freq[j + 1]) {
                value = amp[j] * std::pow(fn[k] / freq[j], sam_slope[j]);
                break;
            }
        }
        sam_psd.push_back(value);
    }
}

// m0 = integral of resp_psd over the grid.
void FDS::cm0() { m0 = integrate_over_grid(fn, resp_psd, seg_slope); }

// m1 = integral of f * resp_psd; the slopes are taken from the weighted values.
void FDS::cm1() {
    weighted_psd.clear();
    for (std::size_t k = 0; k < resp_psd.size(); ++k) weighted_psd.push_back(fn[k] * resp_psd[k]);
    m1 = integrate_over_grid(fn, weighted_psd, seg_slope);
}

// m2 = integral of f^2 * resp_psd.
void FDS::cm2() {
    weighted_psd.clear();
    for (std::size_t k = 0; k < resp_psd.size(); ++k) {
        weighted_psd.push_back(std::pow(fn[k], 2) * resp_psd[k]);
    }
    m2 = integrate_over_grid(fn, weighted_psd, seg_slope);
}

// m4 = integral of f^4 * resp_psd.
void FDS::cm4() {
    weighted_psd.clear();
    for (std::size_t k = 0; k < resp_psd.size(); ++k) {
        weighted_psd.push_back(std::pow(fn[k], 4) * resp_psd[k]);
    }
    m4 = integrate_over_grid(fn, weighted_psd, seg_slope);
}

// rms force of the candidate from its first to its last breakpoint:
// sqrt of the sum of the power-law integrals between breakpoints.
void FDS::force_rms_sam() { force_rms = candidate_force_rms(sam_freq.data(), amp, nbreak); }

double candidate_force_rms(const double* freq, const double* amp, int nbreak) {
    double sum = 0.0;
    for (int j = 0; j < nbreak - 1; ++j) {
        double n = power_law_slope(freq[j], amp[j], freq[j + 1], amp[j + 1]);
        sum += power_law_integral_with_slope(n, freq[j], amp[j], freq[j + 1], amp[j + 1]);
    }
    return std::sqrt(sum);
}

// Dirlik damage table of the candidate.  For damping case i and natural
// frequency fn[j] the response PSD is sam_psd times the squared
// transmissibility of the response metric; its moments give rms = sqrt(m0), the peak rate
// sqrt(m4/m2) and Dirlik's range density, whose population over the PSD
// duration gives damage = sum of (range/2)^b.  The run takes the fast path:
// moments from tabulated logarithms and the population's damage summed bin by
// bin, at a cost that does not depend on the PSD duration.
void FDS::fds_sample() {
    if (literal_evaluation) {
        fds_sample_literal();
        return;
    }
    prepare_search_tables();
    evaluation.damage_table(*this, sam_psd.data(), sam_damage.data());
    // The working values of the last response, as the operations leave them.
    sam_log_step = evaluation.sam_log_step;
    resp_psd = evaluation.resp_psd;
    rms_fn = evaluation.rms_fn;
    m0 = evaluation.moments.m0;
    m1 = evaluation.moments.m1;
    m2 = evaluation.moments.m2;
    m4 = evaluation.moments.m4;
    seg_slope = evaluation.moments.seg_slope;
    rms = evaluation.rms;
    rate = evaluation.rate;
    range_bin = evaluation.bins.range_bin;
    dirlik_n = evaluation.bins.dirlik_n;
    cum_n = evaluation.bins.cum_n;
    cycle_total = evaluation.bins.cycle_total;
    if (evaluation.refused_cycles() > 0.0) refuse_population(evaluation.refused_cycles(), duration);
}

// The same table with every cycle of every population built (Dirlik_core,
// interp) and its amplitudes raised to each b one by one.  The population
// does not depend on b, so it is built once per natural frequency.
void FDS::fds_sample_literal() {
    const int ncases = static_cast<int>(damp.size());
    const int nexp = static_cast<int>(bexp.size());
    const int ngrid = static_cast<int>(fn.size());
    for (int i = 0; i < ncases; ++i) {
        const double zeta = damp[i];
        rms_fn.clear();
        for (int j = 0; j < ngrid; ++j) {
            resp_psd.clear();
            for (int k = 0; k < ngrid; ++k) {
                double num, den;
                response_transmissibility_parts(response_metric, fn[k], fn[j], zeta, num, den);
                resp_psd.push_back(sam_psd[k] * num / den);
            }
            cm0();
            cm1();
            cm2();
            cm4();
            rate = std::sqrt(m4 / m2);
            rms = std::sqrt(m0);
            rms_fn.push_back(rms);
            Dirlik_core();
            for (int l = 0; l < nexp; ++l) {
                double damage = 0.0;
                for (double a : cycle_amp) damage += std::pow(a, bexp[l]);
                sam_damage[cell(i, l, j)] = damage;
            }
        }
    }
}

// Tables that depend only on the grid, the damping cases and the response
// metric, rebuilt only when one changes: ln of the grid's frequency ratios,
// fn^2 and fn^4, and for every damping case and natural frequency the two
// parts of the squared transmissibility (of response_metric) at every grid
// point and ln of its neighbour ratios.
void FDS::prepare_search_tables() {
    if (rayleigh_exp.empty()) {
        // e^(-Z^2/2) at Z = i/100 for every range bin; working rows for the
        // other two exponentials of the density.
        const int nbins = static_cast<int>(kRangeBins);
        rayleigh_exp.resize(nbins);
        for (int i = 0; i < nbins; ++i) {
            double Z = i / 100.0;
            rayleigh_exp[i] = std::exp(-Z * Z / 2.0);
        }
        decay_exp.assign(nbins, 0.0);
        gauss_exp.assign(nbins, 0.0);
    }
    if (damage_model != forcepsd::DamageModel::counts) {
        build_response_quadrature(fn, damp, response_metric, response_quadrature);
    }
    if (plan_fn == fn && plan_damp == damp && plan_metric == response_metric) return;
    const std::size_t ngrid = fn.size();
    const std::size_t ncases = damp.size();
    grid_log_step.assign(ngrid, 0.0);
    grid_inverse_log_step.assign(ngrid, 0.0);
    grid_pow2.assign(ngrid, 0.0);
    grid_pow4.assign(ngrid, 0.0);
    for (std::size_t k = 0; k < ngrid; ++k) {
        grid_pow2[k] = std::pow(fn[k], 2);
        grid_pow4[k] = std::pow(fn[k], 4);
        if (k + 1 < ngrid) {
            grid_log_step[k] = std::log(fn[k + 1] / fn[k]);
            grid_inverse_log_step[k] = 1.0 / grid_log_step[k];
        }
    }
    trans_num.assign(ncases * ngrid * ngrid, 0.0);
    trans_den.assign(ncases * ngrid * ngrid, 0.0);
    trans_log_step.assign(ncases * ngrid * ngrid, 0.0);
    for (std::size_t i = 0; i < ncases; ++i) {
        for (std::size_t j = 0; j < ngrid; ++j) {
            const std::size_t row = (i * ngrid + j) * ngrid;
            for (std::size_t k = 0; k < ngrid; ++k) {
                response_transmissibility_parts(response_metric, fn[k], fn[j], damp[i],
                                                trans_num[row + k], trans_den[row + k]);
            }
            for (std::size_t k = 0; k + 1 < ngrid; ++k) {
                double lower = trans_num[row + k] / trans_den[row + k];
                double upper = trans_num[row + k + 1] / trans_den[row + k + 1];
                trans_log_step[row + k] = std::log(upper / lower);
            }
        }
    }
    plan_fn = fn;
    plan_damp = damp;
    plan_metric = response_metric;
}

// ln(sam_psd[k+1] / sam_psd[k]) for every grid segment: the only logarithms
// that a candidate needs for all its moment integrals.
void FDS::candidate_log_steps() {
    sam_log_step.resize(fn.size());
    ::candidate_log_steps(sam_psd.data(), fn.size(), sam_log_step.data());
}

void candidate_log_steps(const double* sam_psd, std::size_t ngrid, double* log_step) {
    for (std::size_t k = 0; k + 1 < ngrid; ++k) log_step[k] = std::log(sam_psd[k + 1] / sam_psd[k]);
}

// resp_psd[k] = sam_psd[k] num / den, rounded as the literal evaluation does.
void FDS::response_psd_of(int i, int j) {
    resp_psd.resize(fn.size());
    response_psd_from_tables(*this, i, j, sam_psd.data(), resp_psd.data());
}

void response_psd_from_tables(const FDS& shared, int i, int j, const double* sam_psd,
                              double* resp) {
    const std::size_t ngrid = shared.fn.size();
    const std::size_t row = (static_cast<std::size_t>(i) * ngrid + j) * ngrid;
    const double* num = &shared.trans_num[row];
    const double* den = &shared.trans_den[row];
    for (std::size_t k = 0; k < ngrid; ++k) resp[k] = sam_psd[k] * num[k] / den[k];
}

namespace {

// Where a moment's slope lies this close to -1 its integral is ill
// conditioned and the slope is recomputed as the literal integral takes it.
const double kSlopeRecheck = 0.02;

// One power-law segment of a moment integral.  y = f^p resp at both ends,
// w = y f, n = slope from the tabulated logarithms, log_step = ln(f_hi/f_lo).
//   (w_hi - w_lo) / (n + 1)   outside the band around n = -1,
//   w_lo ln(f_hi / f_lo)       inside it and when n is not a number.
inline double moment_segment(double n, double y_lo, double y_hi, double w_lo, double w_hi,
                             double log_step) {
    if (std::fabs(n + 1.0) < kSlopeRecheck) n = std::log(y_hi / y_lo) / log_step;
    if (n < kLogBandLow || n > kLogBandHigh) return (w_hi - w_lo) / (n + 1.0);
    return w_lo * log_step;
}

}  // namespace

// m0, m1, m2, m4 of resp_psd.  On segment k the slope of
// f^p resp_psd is p + n0 with
//   n0 = (ln(sam[k+1]/sam[k]) + ln(|H|^2[k+1]/|H|^2[k])) / ln(f[k+1]/f[k]),
// from the candidate's and the tables' logarithms; the values at the segment
// ends are the literal integral's own products.
void FDS::response_moments(int i, int j) {
    const SpectralMoments m = moments_from_tables(*this, i, j, sam_log_step.data(), resp_psd.data());
    m0 = m.m0;
    m1 = m.m1;
    m2 = m.m2;
    m4 = m.m4;
    seg_slope = m.seg_slope;
}

namespace {

// Working rows of the moment integrals, one per thread: the values y_p =
// f^p r and w_p = y_p f at every grid point, each segment's four terms and
// the slope n0 of every segment.
struct MomentRows {
    std::vector<double> w0, w1, w2, w4;
    std::vector<double> t0, t1, t2, t4, slope;
    void resize(std::size_t ngrid) {
        for (std::vector<double>* v : {&w0, &w1, &w2, &w4, &t0, &t1, &t2, &t4, &slope})
            v->resize(ngrid);
    }
};

// w_p = y_p f, y_p = f^p r, at every grid point.
void moment_values(const double* fn, const double* pow2, const double* pow4, const double* r,
                   std::size_t ngrid, double* __restrict w0, double* __restrict w1,
                   double* __restrict w2, double* __restrict w4) {
    for (std::size_t k = 0; k < ngrid; ++k) {
        const double f = fn[k];
        w0[k] = r[k] * f;
        w1[k] = (f * r[k]) * f;
        w2[k] = (pow2[k] * r[k]) * f;
        w4[k] = (pow4[k] * r[k]) * f;
    }
}

// The four moments' terms of every segment, as they are where all four
// slopes are away from their poles: (w_hi - w_lo) / d_p with the divisors
// d_p = n0 + p + 1 (p = 0, 1, 2, 4), the four reciprocals from one
// division, 1/d0 = d1 d2 d4 / (d0 d1 d2 d4); slope[k] = n0.
void moment_terms(std::size_t segments, const double* sam_log_step, const double* trans_step,
                  const double* inverse_log_step, const double* w0, const double* w1,
                  const double* w2, const double* w4, double* __restrict t0,
                  double* __restrict t1, double* __restrict t2, double* __restrict t4,
                  double* __restrict slope) {
    for (std::size_t k = 0; k < segments; ++k) {
        const double n0 = (sam_log_step[k] + trans_step[k]) * inverse_log_step[k];
        const double d0 = n0 + 1.0, d1 = n0 + 2.0, d2 = n0 + 3.0, d4 = n0 + 5.0;
        const double d01 = d0 * d1, d24 = d2 * d4;
        const double inverse_all = 1.0 / (d01 * d24);
        t0[k] = (w0[k + 1] - w0[k]) * (d1 * d24 * inverse_all);
        t1[k] = (w1[k + 1] - w1[k]) * (d0 * d24 * inverse_all);
        t2[k] = (w2[k + 1] - w2[k]) * (d01 * d4 * inverse_all);
        t4[k] = (w4[k + 1] - w4[k]) * (d01 * d2 * inverse_all);
        slope[k] = n0;
    }
}

// True where the segment of slope n0 needs the careful form: a divisor
// within kSlopeRecheck of 0 or not a number, or their product not finite.
inline bool needs_careful_form(double n0) {
    const double d0 = n0 + 1.0, d1 = n0 + 2.0, d2 = n0 + 3.0, d4 = n0 + 5.0;
    // every test made, joined without branches
    return !(std::fabs(d0) >= kSlopeRecheck) | !(std::fabs(d1) >= kSlopeRecheck) |
           !(std::fabs(d2) >= kSlopeRecheck) | !(std::fabs(d4) >= kSlopeRecheck) |
           !(std::fabs((d0 * d1) * (d2 * d4)) <= std::numeric_limits<double>::max());
}

}  // namespace

// The segments' terms are independent of each other and are computed side
// by side (loops the compiler puts in vector registers); a segment whose
// slope is near a pole, or whose divisor product is not finite, is done
// again in the careful form; then the terms are added in segment order.
SpectralMoments moments_from_tables(const FDS& shared, int i, int j, const double* sam_log_step,
                                    const double* r) {
    const double* fn = shared.fn.data();
    const double* grid_pow2 = shared.grid_pow2.data();
    const double* grid_pow4 = shared.grid_pow4.data();
    const double* grid_log_step = shared.grid_log_step.data();
    const double* inverse_log_step = shared.grid_inverse_log_step.data();
    const std::size_t ngrid = shared.fn.size();
    const std::size_t row = (static_cast<std::size_t>(i) * ngrid + j) * ngrid;
    const double* trans_step = &shared.trans_log_step[row];
    SpectralMoments m;
    m.seg_slope = 4.0;   // that of a flat segment, when there is none
    if (ngrid < 2) return m;

    thread_local MomentRows rows;
    rows.resize(ngrid);
    double* w0 = rows.w0.data();
    double* w1 = rows.w1.data();
    double* w2 = rows.w2.data();
    double* w4 = rows.w4.data();
    double* t0 = rows.t0.data();
    double* t1 = rows.t1.data();
    double* t2 = rows.t2.data();
    double* t4 = rows.t4.data();
    double* slope = rows.slope.data();

    moment_values(fn, grid_pow2, grid_pow4, r, ngrid, w0, w1, w2, w4);
    const std::size_t segments = ngrid - 1;
    moment_terms(segments, sam_log_step, trans_step, inverse_log_step, w0, w1, w2, w4, t0, t1, t2,
                 t4, slope);
    // The check of each segment shares a loop with the sums, whose chains of
    // additions leave the processor time for it.
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s4 = 0.0;
    for (std::size_t k = 0; k < segments; ++k) {
        if (needs_careful_form(slope[k])) {
            const double f_lo = fn[k], f_hi = fn[k + 1];
            const double y0_lo = r[k], y1_lo = f_lo * r[k], y2_lo = grid_pow2[k] * r[k];
            const double y4_lo = grid_pow4[k] * r[k];
            const double y0_hi = r[k + 1], y1_hi = f_hi * r[k + 1];
            const double y2_hi = grid_pow2[k + 1] * r[k + 1];
            const double y4_hi = grid_pow4[k + 1] * r[k + 1];
            const double step = grid_log_step[k];
            const double n0 = slope[k];
            t0[k] = moment_segment(n0, y0_lo, y0_hi, w0[k], w0[k + 1], step);
            t1[k] = moment_segment(n0 + 1.0, y1_lo, y1_hi, w1[k], w1[k + 1], step);
            t2[k] = moment_segment(n0 + 2.0, y2_lo, y2_hi, w2[k], w2[k + 1], step);
            t4[k] = moment_segment(n0 + 4.0, y4_lo, y4_hi, w4[k], w4[k + 1], step);
        }
        s0 += t0[k];
        s1 += t1[k];
        s2 += t2[k];
        s4 += t4[k];
    }
    m.seg_slope = slope[segments - 1] + 4.0;
    m.m0 = s0;
    m.m1 = s1;
    m.m2 = s2;
    m.m4 = s4;
    return m;
}

namespace {

// The density's exponentials are evaluated in blocks of this many bins on the
// fast path: exp() at the first bin of a block, products of step factors
// within it (each bin's value within a few rounding errors of exp()).
const int kExpBlock = 8;

// e^(-Z/Qd) and e^(-Z^2/(2R^2)) at Z = i/100, i = 0 .. nbins-1, for Qd > 0 and
// a finite R != 0.  With i = 8a + m:
//   e^(-Z/Qd)         = e^(-8a/(100 Qd)) q^m,                  q = e^(-1/(100 Qd))
//   e^(-Z^2/(2R^2))   = e^(-64 c a^2) (e^(-16 c a))^m e^(-c m^2), c = 1 / (2 R^2 100^2).
void block_exponentials(double Qd, double R, int nbins, double* decay, double* gauss) {
    const double h = 1.0 / (100.0 * Qd);
    const double c = 1.0 / (2.0 * R * R * 100.0 * 100.0);
    double q_pow[kExpBlock], gauss_m[kExpBlock];
    q_pow[0] = 1.0;
    const double q = std::exp(-h);
    for (int m = 1; m < kExpBlock; ++m) q_pow[m] = q_pow[m - 1] * q;
    for (int m = 0; m < kExpBlock; ++m) gauss_m[m] = std::exp(-c * m * m);
    for (int start = 0; start < nbins; start += kExpBlock) {
        const double decay_start = std::exp(-start * h);
        const double gauss_start = std::exp(-c * start * start);
        const double gauss_step = std::exp(-2.0 * c * start);
        double step_pow = 1.0;
        const int end = start + kExpBlock < nbins ? start + kExpBlock : nbins;
        for (int i = start; i < end; ++i) {
            const int m = i - start;
            decay[i] = decay_start * q_pow[m];
            gauss[i] = gauss_start * step_pow * gauss_m[m];
            step_pow *= gauss_step;
        }
    }
}

}  // namespace

// Dirlik's rainflow-range density of one response PSD and its cycle
// population over the PSD duration.
//   x_m = (m1/m0) sqrt(m2/m4), gamma = m2 / sqrt(m0 m4)
//   D1 = 2 (x_m - gamma^2) / (1 + gamma^2)
//   R  = (gamma - x_m - D1^2) / (1 - gamma - D1 + D1^2)
//   D2 = (1 - gamma - D1 + D1^2) / (1 - R),  D3 = 1 - D1 - D2
//   Qd = 1.25 (gamma - D3 - D2 R) / D1
//   p(S) = [D1/Qd e^(-Z/Qd) + D2 Z/R^2 e^(-Z^2/(2R^2)) + D3 Z e^(-Z^2/2)] / (2 sqrt(m0)),
//   Z = S / (2 sqrt(m0)).
// Bins of width 8 rms / 400 start at S = 0, so bin i has Z = i/100;
// cum_n[i] is the expected count of bins 0..i, and the population has
// N = round(cum_n[399]) cycles (cycle_total).  With exact_exponentials false
// the three exponentials come from the Rayleigh table and block products
// (within about 1e-15 of exp()).  A response with no positive finite rms has
// no bins and no cycles; a count that is not a number or below zero gives no
// cycles; a count above most_cycles ends the run.
void FDS::dirlik_bins(long long most_cycles, bool exact_exponentials) {
    DirlikBins bins;
    bins.range_bin.swap(range_bin);
    bins.dirlik_n.swap(dirlik_n);
    bins.cum_n.swap(cum_n);
    bins.decay_exp.swap(decay_exp);
    bins.gauss_exp.swap(gauss_exp);
    SpectralMoments m;
    m.m0 = m0;
    m.m1 = m1;
    m.m2 = m2;
    m.m4 = m4;
    ::dirlik_bins(m, rms, rate, duration, most_cycles, exact_exponentials, rayleigh_exp, bins);
    range_bin.swap(bins.range_bin);
    dirlik_n.swap(bins.dirlik_n);
    cum_n.swap(bins.cum_n);
    decay_exp.swap(bins.decay_exp);
    gauss_exp.swap(bins.gauss_exp);
    cycle_total = bins.cycle_total;
    if (bins.refused_cycles > 0.0) refuse_population(bins.refused_cycles, duration, most_cycles);
}

void refuse_population(double cycles, double duration) {
    refuse_population(cycles, duration, kMaxCountableCycles);
}

void dirlik_bins(const SpectralMoments& moments, double rms, double rate, double duration,
                 long long most_cycles, bool exact_exponentials,
                 const std::vector<double>& rayleigh_exp, DirlikBins& bins) {
    const double m0 = moments.m0, m1 = moments.m1, m2 = moments.m2, m4 = moments.m4;
    std::vector<double>& range_bin = bins.range_bin;
    std::vector<double>& dirlik_n = bins.dirlik_n;
    std::vector<double>& cum_n = bins.cum_n;
    long long& cycle_total = bins.cycle_total;
    bins.refused_cycles = 0.0;
    cycle_total = 0;
    if (!(rms > 0.0 && std::isfinite(rms))) {
        range_bin.clear();
        dirlik_n.clear();
        cum_n.clear();
        return;
    }

    double xm = (m1 / m0) * std::sqrt(m2 / m4);
    double gamma = m2 / std::sqrt(m0 * m4);
    double D1 = 2.0 * (xm - gamma * gamma) / (1.0 + gamma * gamma);
    double R = (gamma - xm - D1 * D1) / (1.0 - gamma - D1 + D1 * D1);
    double D2 = (1.0 - gamma - D1 + D1 * D1) / (1.0 - R);
    double D3 = 1.0 - D1 - D2;
    double Qd = 1.25 * (gamma - D3 - D2 * R) / D1;
    // A response whose irregularity factor is 1 within kNarrowBand (a line
    // spectrum: a psd event or a checked table of one narrow band) leaves
    // the coefficients 0/0.  Dirlik's density then tends to the Rayleigh
    // one, which is taken, as the closed-form Dirlik damage takes it.
    if (!(1.0 - gamma >= kNarrowBand) || !std::isfinite(D1) || !std::isfinite(R) ||
        !std::isfinite(D2) || !std::isfinite(Qd)) {
        D1 = 0.0;
        D2 = 0.0;
        D3 = 1.0;
        R = 1.0;
        Qd = 1.0;
    }

    double Smax = kRangeSpanInRms * rms;
    double dS = Smax / kRangeBins;
    double bin_count = Smax / dS + 0.5;  // 400.5 but for rounding
    if (!(bin_count >= 1.0 && bin_count <= 2.0 * kRangeBins)) bin_count = 0.0;  // rms too small to divide
    int nbins = static_cast<int>(bin_count);
    // Resized, not cleared: the bin count stays 400, so nothing is filled or
    // allocated once the arrays have grown.
    range_bin.resize(nbins);
    dirlik_n.resize(nbins);
    cum_n.resize(nbins);

    const bool tabulated = !exact_exponentials && Qd > 0.0 && std::isfinite(Qd) && R != 0.0 &&
                           std::isfinite(R) && nbins <= static_cast<int>(rayleigh_exp.size());
    const double two_sqrt_m0 = 2.0 * std::sqrt(m0);
    if (tabulated) {
        if (static_cast<int>(bins.decay_exp.size()) < nbins) {
            bins.decay_exp.resize(nbins);
            bins.gauss_exp.resize(nbins);
        }
        block_exponentials(Qd, R, nbins, bins.decay_exp.data(), bins.gauss_exp.data());
        const double* e1 = bins.decay_exp.data();
        const double* e2 = bins.gauss_exp.data();
        const double* e3 = rayleigh_exp.data();
        // The divisions by constants as products with their reciprocals
        // (the bins' values move by a rounding error or two).
        const double inverse_two_sqrt_m0 = 1.0 / two_sqrt_m0;
        const double decay_weight = D1 / Qd;
        const double gauss_weight = D2 / (R * R);
        for (int i = 0; i < nbins; ++i) {
            double S = i * dS;
            range_bin[i] = S;
            double Z = S * inverse_two_sqrt_m0;
            double p = (decay_weight * e1[i] + gauss_weight * Z * e2[i] + D3 * Z * e3[i]) *
                       inverse_two_sqrt_m0;
            dirlik_n[i] = rate * p * duration;
        }
    } else {
        for (int i = 0; i < nbins; ++i) {
            double S = i * dS;
            range_bin[i] = S;
            double Z = S / two_sqrt_m0;
            double p = (D1 / Qd * std::exp(-Z / Qd) + D2 * Z / (R * R) * std::exp(-Z * Z / (2.0 * R * R)) +
                        D3 * Z * std::exp(-Z * Z / 2.0)) /
                       two_sqrt_m0;
            dirlik_n[i] = rate * p * duration;
        }
    }
    double sum = 0.0;
    for (int i = 0; i < nbins; ++i) {
        sum = dirlik_n[i] * dS + sum;
        cum_n[i] = sum;
    }

    double total = nbins > 0 ? cum_n.back() + 0.5 : 0.0;
    if (total >= 1.0) {
        if (total > static_cast<double>(most_cycles)) {
            bins.refused_cycles = total;  // the caller ends the run
            return;
        }
        cycle_total = static_cast<long long>(total);
    }
}

// The cycle population itself: cycle numbers 0..N-1, their ranges by inverse
// interpolation (interp) and their amplitudes, range / 2.
void FDS::Dirlik_core() {
    cycle_index.clear();
    cycle_range.clear();
    cycle_amp.clear();
    dirlik_bins(kMaxLiteralCycles, true);
    const long long N = cycle_total;
    cycle_index.resize(static_cast<std::size_t>(N));
    for (long long c = 0; c < N; ++c) cycle_index[static_cast<std::size_t>(c)] = c;

    interp();

    cycle_amp.reserve(cycle_range.size());
    for (double r : cycle_range) cycle_amp.push_back(r / 2.0);
}

// Range of each cycle number x by inverse linear interpolation of the
// cumulative count: the first bin k (searching up from where the previous
// cycle was found) with cum_n[k-1] <= x <= cum_n[k] gives
//   range = range_bin[k-1] (1 - t) + range_bin[k] t,  t = (x - cum_n[k-1]) / (cum_n[k] - cum_n[k-1]).
// Cycle numbers 0 and N, and any that no bin holds, keep range 0.
void FDS::interp() {
    const std::size_t N = cycle_index.size();
    const int nbins = static_cast<int>(cum_n.size());
    cycle_range.assign(N + 1, 0.0);
    int start = 1;
    for (std::size_t j = 1; j < N; ++j) {
        double x = static_cast<double>(cycle_index[j]);
        for (int k = start; k < nbins; ++k) {
            if (cum_n[k - 1] <= x && x <= cum_n[k]) {
                double t = (x - cum_n[k - 1]) / (cum_n[k] - cum_n[k - 1]);
                cycle_range[j] = range_bin[k - 1] * (1.0 - t) + range_bin[k] * t;
                start = k - 1 < 1 ? 1 : k - 1;
                break;
            }
        }
    }
}

// Envelope factor on force amplitude: the smallest s with
// s^b sam_damage >= input_damage in every cell, s = max (input/sam)^(1/b).
// Cells where the input does no damage are left out.  A cell that cannot be
// lifted (candidate damage 0, or not a number) makes s infinite or not a number.
void FDS::compare() { scale = envelope_amplitude_factor(*this, sam_damage.data()); }

double envelope_amplitude_factor(const FDS& shared, const double* damage) {
    double factor = 0.0;
    const int ngrid = static_cast<int>(shared.fn.size());
    const std::vector<double>& bexp = shared.bexp;
    const double* input_damage = shared.input_damage.data();
    for (std::size_t i = 0; i < shared.damp.size(); ++i) {
        for (std::size_t l = 0; l < bexp.size(); ++l) {
            const std::size_t row = shared.cell(static_cast<int>(i), static_cast<int>(l), 0);
            for (int k = 0; k < ngrid; ++k) {
                double input = input_damage[row + k];
                if (input == 0.0) continue;
                double q = std::pow(input / damage[row + k], 1.0 / bexp[l]);
                if (q > factor || std::isnan(q)) factor = q;  // once not a number, it stays
            }
        }
    }
    return factor;
}

// The envelope factor on force amplitude becomes one on the PSD values,
// scale = s^2 (a PSD is force^2 per Hz), and multiplies amp[0 .. nbreak-1].
// Prints nothing.
void FDS::scale_amplitudes() {
    scale = std::pow(scale, 2);
    for (int i = 0; i < nbreak; ++i) amp[i] *= scale;
}

// Applies the envelope factor to the PSD values (scale_amplitudes), prints the scaled candidate and measures ratio, the largest
// scaled-candidate / input damage over every cell with input damage.  A
// candidate whose factor is not a positive finite number (its damage is 0,
// infinite or not a number where the input's is not) cannot be scaled: its
// ratio is infinite, so it never becomes the record holder.
void FDS::scalepsd() {
    scale_amplitudes();
    PRINTPSD();

    if (!(std::isfinite(scale) && scale > 0.0)) {
        ratio = HUGE_VAL;
        return;
    }
    ratio = envelope_ratio(*this, sam_damage.data(), scale);
}

double envelope_ratio(const FDS& shared, const double* damage, double psd_factor) {
    double ratio = 0.0;
    const int ngrid = static_cast<int>(shared.fn.size());
    const double* input_damage = shared.input_damage.data();
    for (std::size_t i = 0; i < shared.damp.size(); ++i) {
        for (std::size_t l = 0; l < shared.bexp.size(); ++l) {
            const std::size_t row = shared.cell(static_cast<int>(i), static_cast<int>(l), 0);
            double p = std::pow(psd_factor, shared.bexp[l] / 2.0);
            for (int k = 0; k < ngrid; ++k) {
                double input = input_damage[row + k];
                if (input == 0.0) continue;
                double r = damage[row + k] * p / input;
                if (r > ratio) ratio = r;
            }
        }
    }
    return ratio;
}

// The scaled values, ratio and rms force of a candidate, as compare, scalepsd
// and force_rms_sam leave them.
void outcome_of_damage(const FDS& shared, const Candidate& candidate, const double* damage,
                       TrialOutcome& outcome) {
    const double factor = std::pow(envelope_amplitude_factor(shared, damage), 2);
    outcome.psd_factor = factor;
    for (int i = 0; i < candidate.nbreak; ++i) outcome.amp[i] = candidate.amp[i] * factor;
    outcome.ratio = std::isfinite(factor) && factor > 0.0 ? envelope_ratio(shared, damage, factor)
                                                          : HUGE_VAL;
    outcome.force_rms = candidate_force_rms(candidate.freq, outcome.amp, candidate.nbreak);
}

// The current (already scaled) candidate becomes the record holder.
void FDS::low_core() {
    force_rms_record = force_rms;
    force_rms_best = force_rms;
    for (int i = 0; i < nbreak; ++i) {
        best_freq[i] = sam_freq[i];
        best_amp[i] = amp[i];
    }
}
