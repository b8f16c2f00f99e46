// refine.cpp - CMA-ES refinement of the envelope search.
//
// The strategy follows Hansen's tutorial "The CMA Evolution Strategy": a
// (mu/mu_w, lambda) strategy with positive recombination weights, cumulative
// step-size adaptation, and rank-one plus rank-mu covariance updates; the
// strategy parameters are named as in the text and set once from the
// dimension N and the population size lambda.  The runs alternate: a wide
// run (large population, large step) from one of the starting points, then
// local runs (default population, small step) from the best so far, again
// from its end while each gains; each wide run doubles the population of the
// one before (IPOP).  The last quarter of the budget goes to local runs from
// the search's best trials in other places (FDS::best_trials): a wide run
// converges into one basin, and on few breakpoints under a slope limit the
// trials sometimes hold a better one that it passed by.  The covariance is
// decomposed by Eigen every generation (N <= 77).  A generation is
// evaluated as the search's trials are, ranked by the estimates of its
// ratios, and only the candidates that could beat the best so far have their
// scaled form evaluated again (screen_and_evaluate).
#include "refine.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "thread_pool.h"
#include "trial_evaluation.h"
#include "unit_texts.h"

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

const double kInfinity = std::numeric_limits<double>::infinity();

// Initial step size sigma_0, in natural-log units of the variables (0.5 is a
// factor of 1.65 on a value or a frequency).
const double kInitialStep = 0.5;
// Draws of one candidate before it is given up as out of order (its
// interior frequencies must rise strictly inside the band).
const int kMaxDrawsPerCandidate = 100;
// A run ends when sigma times the largest axis of C falls below this (ln
// units: changes of a millionth), ...
const double kStepTolerance = 1e-6;
// ... when its best ratio has improved by less than this fraction over its
// recent generations, ...
const double kStagnationTolerance = 1e-3;
// ... or when the condition number of C exceeds this.
const double kMaxCondition = 1e14;
// Population of the first wide run, in multiples of the tutorial's default:
// the ratio has many basins, and a larger population averages over the
// small ones.
const int kWidePopulationFactor = 4;
// Initial step size of a local run, ln units (a factor of 1.1).
const double kLocalStep = 0.1;
// Largest relative amount by which the ratio estimated from a candidate's
// unscaled damage table (damage times factor^(b/2)) is taken to exceed the
// ratio of its scaled form evaluated again.  Scaling a PSD scales every
// response's moments by the factor and leaves its rates, hence its cycle
// count, unchanged, so the two differ only by rounding: a few 1e-12 on the
// benchmark histories.
const double kScreenMargin = 1e-6;
// The budget's last 1/kTrialRunsShareDenominator (a quarter) goes, after the
// sequence of wide and local runs, to local runs from the search's best
// trials.
const int kTrialRunsShareDenominator = 4;
// Each of those runs ends after at most 1/kTrialRunsInQuarter of that
// quarter of the budget (or sooner, converged or stalled).
const int kTrialRunsInQuarter = 4;
// Two candidates lie in the same place when each interior breakpoint of one
// is within this distance of the other's, ln Hz (about 10 %).
const double kSamePlace = 0.1;
// A progress line at least this often (evaluations).
const int kProgressEvery = 250;
// Smallest relative gain of a local run that earns another from its end.
const double kLocalGain = 1e-3;

// Standard normal numbers from the refinement's own generator.  Box-Muller
// on two uniform values of 53 bits, u1 in (0, 1], u2 in [0, 1):
//   z0 = sqrt(-2 ln u1) cos(2 pi u2),  z1 = sqrt(-2 ln u1) sin(2 pi u2).
// Written out (not std::normal_distribution) so that the sequence is the
// same with every standard library.
class NormalSource {
public:
    explicit NormalSource(std::uint64_t seed) : engine_(seed) {}

    double next() {
        if (have_spare_) {
            have_spare_ = false;
            return spare_;
        }
        const double two_pi = 6.283185307179586;
        double u1 = static_cast<double>((engine_() >> 11) + 1) * 0x1.0p-53;
        double u2 = static_cast<double>(engine_() >> 11) * 0x1.0p-53;
        double radius = std::sqrt(-2.0 * std::log(u1));
        spare_ = radius * std::sin(two_pi * u2);
        have_spare_ = true;
        return radius * std::cos(two_pi * u2);
    }

private:
    std::mt19937_64 engine_;
    double spare_ = 0.0;
    bool have_spare_ = false;
};

// Strategy parameters of the tutorial, set once from N and lambda.
struct StrategyParameters {
    int N;            // dimension of the search space
    int lambda;       // population size
    int mu;           // parents: the lambda/2 best
    VectorXd w;       // recombination weights w_1 >= ... >= w_mu > 0, sum 1
    double mueff;     // variance-effective selection mass
    double cc;        // cumulation constant of the rank-one path p_c
    double cs;        // cumulation constant of the step-size path p_sigma
    double c1;        // learning rate of the rank-one update
    double cmu;       // learning rate of the rank-mu update
    double damps;     // damping of the step-size update d_sigma
    double chiN;      // E||N(0, I)||
};

StrategyParameters strategy_parameters(int N, int lambda) {
    StrategyParameters p;
    p.N = N;
    p.lambda = lambda;
    p.mu = lambda / 2;
    // w_i = ln((lambda + 1)/2) - ln i, i = 1 .. mu, then normalised to sum 1
    p.w.resize(p.mu);
    for (int i = 0; i < p.mu; ++i) p.w(i) = std::log((lambda + 1) / 2.0) - std::log(i + 1.0);
    p.w /= p.w.sum();
    // mu_eff = (sum w_i)^2 / sum w_i^2
    p.mueff = 1.0 / p.w.squaredNorm();
    // c_c = (4 + mu_eff/N) / (N + 4 + 2 mu_eff/N)
    p.cc = (4.0 + p.mueff / N) / (N + 4.0 + 2.0 * p.mueff / N);
    // c_sigma = (mu_eff + 2) / (N + mu_eff + 5)
    p.cs = (p.mueff + 2.0) / (N + p.mueff + 5.0);
    // c_1 = 2 / ((N + 1.3)^2 + mu_eff)
    p.c1 = 2.0 / ((N + 1.3) * (N + 1.3) + p.mueff);
    // c_mu = min(1 - c_1, 2 (mu_eff - 2 + 1/mu_eff) / ((N + 2)^2 + mu_eff))
    p.cmu = std::min(1.0 - p.c1,
                     2.0 * (p.mueff - 2.0 + 1.0 / p.mueff) / ((N + 2.0) * (N + 2.0) + p.mueff));
    // d_sigma = 1 + 2 max(0, sqrt((mu_eff - 1)/(N + 1)) - 1) + c_sigma
    p.damps = 1.0 + 2.0 * std::max(0.0, std::sqrt((p.mueff - 1.0) / (N + 1.0)) - 1.0) + p.cs;
    // E||N(0, I)|| ~ sqrt(N) (1 - 1/(4N) + 1/(21 N^2))
    p.chiN = std::sqrt(static_cast<double>(N)) * (1.0 - 1.0 / (4.0 * N) + 1.0 / (21.0 * N * N));
    return p;
}

// Default population size of the tutorial: lambda = 4 + floor(3 ln N).
int default_population(int N) { return 4 + static_cast<int>(std::floor(3.0 * std::log(N))); }

// Dynamic state of one CMA-ES run.
struct StrategyState {
    VectorXd mean;    // m, distribution mean
    double sigma;     // step size
    MatrixXd C;       // covariance matrix, C = B D^2 B^T
    MatrixXd B;       // eigenvectors of C, one per column
    VectorXd D;       // square roots of the eigenvalues of C
    VectorXd pc;      // evolution path of C
    VectorXd ps;      // evolution path of sigma
    int generation;   // g, from 0
};

StrategyState initial_state(const VectorXd& start, double sigma0) {
    const int N = static_cast<int>(start.size());
    StrategyState s;
    s.mean = start;
    s.sigma = sigma0;
    s.C = MatrixXd::Identity(N, N);
    s.B = MatrixXd::Identity(N, N);
    s.D = VectorXd::Ones(N);
    s.pc = VectorXd::Zero(N);
    s.ps = VectorXd::Zero(N);
    s.generation = 0;
    return s;
}

// The band the interior breakpoints must lie strictly inside, Hz, and the
// value of breakpoint 0 before scaling (force^2/Hz): the variables hold only
// ratios to it.
struct Band {
    double low;
    double high;
    double end;     // last breakpoint, fend as in the search
    double level;
};

Band band_of(const FDS& fds, double level) {
    Band band;
    band.low = fds.fn.front();
    band.end = fds.fend;
    band.high = std::min(fds.fend, fds.fn.back());
    band.level = level;
    return band;
}

int dimension_of(int nbreak) { return 2 * nbreak - 3; }

// x of a candidate: ln(amp[i]/amp[0]) for i = 1 .. nbreak-1, then ln freq[i]
// for i = 1 .. nbreak-2.
VectorXd variables_of(const EnvelopeCandidate& c, int nbreak) {
    VectorXd x(dimension_of(nbreak));
    for (int i = 1; i < nbreak; ++i) x(i - 1) = std::log(c.amp[i] / c.amp[0]);
    for (int i = 1; i < nbreak - 1; ++i) x(nbreak - 2 + i) = std::log(c.freq[i]);
    return x;
}

// The search's slope rules (limit, first and last slope) on c's values, with
// the search's own operation; c is left unevaluated.
void apply_search_rules(FDS& fds, EnvelopeCandidate& c) {
    const int nbreak = fds.nbreak;
    fds.sam_freq.assign(c.freq, c.freq + nbreak);
    for (int i = 0; i < nbreak; ++i) fds.amp[i] = c.amp[i];
    fds.apply_slope_rules();
    for (int i = 0; i < nbreak; ++i) c.amp[i] = fds.amp[i];
    c.ratio = kInfinity;
    c.force_rms = 0.0;
}

// ln f folded into [ln_low, ln_high] by reflection at both ends, as often
// as it takes.
double reflected_into(double ln_f, double ln_low, double ln_high) {
    const double width = ln_high - ln_low;
    double t = std::fmod(ln_f - ln_low, 2.0 * width);
    if (t < 0.0) t += 2.0 * width;
    if (t > width) t = 2.0 * width - t;
    return ln_low + t;
}

// Interior frequencies of x for more than kFewBreakpoints breakpoints.  With
// many interior frequencies a draw almost never keeps them all in order and
// inside the band (on the example at 24 breakpoints, no candidate of the
// first wide run came in order within its 100 draws), so each ln f is
// reflected into the band and the frequencies are sorted: the candidate of x
// is that of the repaired x.  False only when two coincide or one lands on a
// band end.
bool place_many_frequencies(const Band& band, const VectorXd& x, int nbreak,
                            EnvelopeCandidate& c) {
    const double ln_low = std::log(band.low), ln_high = std::log(band.high);
    for (int i = 1; i < nbreak - 1; ++i) {
        c.freq[i] = std::exp(reflected_into(x(nbreak - 2 + i), ln_low, ln_high));
    }
    std::sort(c.freq + 1, c.freq + nbreak - 1);
    double previous = band.low;
    for (int i = 1; i < nbreak - 1; ++i) {
        if (!(c.freq[i] > previous && c.freq[i] < band.high)) return false;
        previous = c.freq[i];
    }
    return true;
}

// The candidate of x, with the slope rules of the search applied to its
// values; false (nothing placed) when its interior frequencies do not rise
// strictly inside the band (above kFewBreakpoints breakpoints, once
// repaired by place_many_frequencies).
bool place_candidate(FDS& fds, const Band& band, const VectorXd& x, EnvelopeCandidate& c) {
    const int nbreak = fds.nbreak;
    c.freq[0] = band.low;
    c.freq[nbreak - 1] = band.end;
    if (nbreak > kFewBreakpoints) {
        if (!place_many_frequencies(band, x, nbreak, c)) return false;
    } else {
        double previous = band.low;
        for (int i = 1; i < nbreak - 1; ++i) {
            c.freq[i] = std::exp(x(nbreak - 2 + i));
            if (!(c.freq[i] > previous && c.freq[i] < band.high)) return false;
            previous = c.freq[i];
        }
    }
    c.amp[0] = band.level;
    for (int i = 1; i < nbreak; ++i) c.amp[i] = band.level * std::exp(x(i - 1));

    apply_search_rules(fds, c);
    return true;
}

// The evaluation's form of a refinement candidate: its nbreak breakpoints.
Candidate candidate_of(const EnvelopeCandidate& c, int nbreak) {
    Candidate candidate;
    candidate.nbreak = nbreak;
    for (int i = 0; i < nbreak; ++i) {
        candidate.freq[i] = c.freq[i];
        candidate.amp[i] = c.amp[i];
    }
    return candidate;
}

// The evaluation of a batch.  Every candidate is first evaluated as a trial
// is (grid, damage table, scale factor, scaled values): the damage of its
// unscaled form times the factor estimates the ratio of its scaled form
// (estimate).  Scaling leaves every response's rates, hence its cycle count,
// unchanged, so the estimate and the ratio of the scaled form evaluated
// again differ only by rounding, and the estimate alone ranks a generation.
// The scaled form is evaluated again (ratio) for every candidate, or, when
// screening, only where its ratio could be the lowest so far: with T the
// smaller of `best` and the ratio of the lowest estimate (evaluated again
// first), a candidate whose estimate exceeds (1 + margin) T cannot be below
// T (its ratio is at least its estimate / (1 + margin)) and is screened out
// (ratio +inf, screened_out set); every other one is evaluated again.  Both
// passes run on the thread pool with the cells of the damage tables shared
// out (evaluate_in_cells: a generation of ten candidates still fills sixteen
// threads, and the lone scaled form evaluated first does not leave them
// idle), and which candidates are evaluated again never depends on the
// thread count, so the results are the same for any thread count.
void screen_and_evaluate(FDS& fds, std::vector<EnvelopeCandidate>& batch, bool screen,
                         double best, double margin) {
    const int nbreak = fds.nbreak;
    const std::size_t n = batch.size();
    fds.prepare_search_tables();
    const FDS& shared = fds;
    std::vector<Candidate> candidates(n);
    for (std::size_t j = 0; j < n; ++j) candidates[j] = candidate_of(batch[j], nbreak);
    std::vector<TrialEvaluation> held;
    std::vector<TrialOutcome> outcomes;
    evaluate_in_cells(fds, candidates, held, outcomes);
    for (std::size_t j = 0; j < n; ++j) {
        EnvelopeCandidate& c = batch[j];
        const TrialOutcome& outcome = outcomes[j];
        for (int i = 0; i < nbreak; ++i) c.amp[i] = outcome.amp[i];
        const bool scaled = std::isfinite(outcome.psd_factor) && outcome.psd_factor > 0.0;
        c.ratio = kInfinity;
        c.estimate = kInfinity;
        c.screened_out = false;
        c.force_rms = scaled ? outcome.force_rms : 0.0;
        if (scaled && outcome.ratio < kInfinity && outcome.refused_cycles == 0.0) {
            c.estimate = outcome.ratio;
        }
    }

    std::vector<std::size_t> order;
    for (std::size_t j = 0; j < n; ++j) {
        if (batch[j].estimate < kInfinity) order.push_back(j);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return batch[a].estimate < batch[b].estimate;
    });
    // The scaled forms of order[from .. to), their cells shared out as above.
    auto evaluate_scaled = [&](std::size_t from, std::size_t to) {
        std::vector<Candidate> scaled_forms;
        for (std::size_t w = from; w < to; ++w) scaled_forms.push_back(candidate_of(batch[order[w]], nbreak));
        evaluate_in_cells(fds, scaled_forms, held, outcomes);
        for (std::size_t w = from; w < to; ++w) {
            const TrialOutcome& again = outcomes[w - from];
            const double r = again.refused_cycles > 0.0
                                 ? kInfinity
                                 : largest_damage_ratio(shared, held[w - from].damage().data());
            batch[order[w]].ratio = std::isnan(r) ? kInfinity : r;
        }
    };
    if (!screen) {
        evaluate_scaled(0, order.size());
        return;
    }
    auto could_be_below = [&](std::size_t w, double bar) {
        return !(batch[order[w]].estimate > (1.0 + margin) * bar);
    };
    std::size_t first = 0;
    if (!order.empty() && could_be_below(0, best)) {
        evaluate_scaled(0, 1);
        first = 1;
        best = std::min(best, batch[order[0]].ratio);
    }
    std::size_t last = first;
    while (last < order.size() && could_be_below(last, best)) ++last;
    evaluate_scaled(first, last);
    for (std::size_t w = last; w < order.size(); ++w) batch[order[w]].screened_out = true;
}

// Everything one refinement carries across its runs.
struct Refinement {
    FDS& fds;
    const RefineSettings& settings;
    Band band;
    NormalSource normal;
    RefineResult result;
    int next_progress;
    int phase_end;                 // evaluations at which the present phase ends
                                   // (<= settings.budget)
    const char* regime = "start";  // of the run in progress, for the progress lines

    Refinement(FDS& f, const RefineSettings& s, const Band& b)
        : fds(f), settings(s), band(b), normal(s.seed), next_progress(kProgressEvery),
          phase_end(s.budget) {
        result.best.ratio = kInfinity;
        result.best.force_rms = 0.0;
    }

    // Evaluations left; none once the run is asked to stop.
    int remaining() {
        if (fds.stop_requested()) {
            result.stopped = true;
            return 0;
        }
        return std::min(phase_end, settings.budget) - result.evaluations;
    }

    // Evaluates the batch, counts it and keeps the best.  With `screen`, only
    // a ratio below the best so far matters: a candidate whose estimate shows
    // it cannot be is screened out (ratio +inf, screened_out) without its
    // scaled form evaluated again; its estimate still ranks it.
    void evaluate(std::vector<EnvelopeCandidate>& batch, bool screen) {
        evaluate_generation(fds, batch, screen, result.best.ratio);
        result.evaluations += static_cast<int>(batch.size());
        for (const EnvelopeCandidate& c : batch) {
            if (settings.on_evaluated) settings.on_evaluated(c);
            if (c.ratio < result.best.ratio) result.best = c;
        }
    }

    void progress(double sigma, int lambda, bool force) {
        if (!settings.progress) return;
        fds.observer->refinement_state(regime, result.runs, result.best.ratio);
        fds.observer->progress(forcepsd::Phase::refinement, result.evaluations, settings.budget,
                               std::min(result.best.ratio, fds.record));
        if (!force && result.evaluations < next_progress) return;
        while (next_progress <= result.evaluations) next_progress += kProgressEvery;
        fds.say(forcepsd::Report::refinement,
                "\n Refinement: evaluations=%6d  %-5s run %2d  best ratio=%10.4g"
                "  step size=%10.4g  population=%d ",
                result.evaluations, regime, result.runs, result.best.ratio, sigma, lambda);
    }
};

// One generation's draws: lambda candidates x_k = m + sigma B D z_k,
// z_k ~ N(0, I); a draw out of order is drawn again.  y[k] = B D z_k.  A
// candidate that never comes in order keeps placed[k] false.
void sample_generation(Refinement& r, const StrategyState& s, int lambda, std::vector<VectorXd>& y,
                       std::vector<EnvelopeCandidate>& candidates, std::vector<bool>& placed) {
    const int N = static_cast<int>(s.mean.size());
    VectorXd z(N);
    for (int k = 0; k < lambda; ++k) {
        placed[k] = false;
        for (int draw = 0; draw < kMaxDrawsPerCandidate && !placed[k]; ++draw) {
            for (int n = 0; n < N; ++n) z(n) = r.normal.next();
            // y_k = B D z_k ~ N(0, C)
            y[k] = s.B * s.D.cwiseProduct(z);
            placed[k] = place_candidate(r.fds, r.band, s.mean + s.sigma * y[k], candidates[k]);
        }
        if (!placed[k]) candidates[k].ratio = candidates[k].estimate = kInfinity;
    }
}

// The tutorial's updates of mean, paths, covariance and step size from the
// candidates ranked best first (order[0 .. mu-1]).
void update_strategy(const StrategyParameters& p, StrategyState& s, const std::vector<VectorXd>& y,
                     const std::vector<int>& order) {
    const int N = p.N;
    // y_w = sum_{i=1}^{mu} w_i y_{i:lambda};  m <- m + sigma y_w
    VectorXd y_w = VectorXd::Zero(N);
    for (int i = 0; i < p.mu; ++i) y_w += p.w(i) * y[order[i]];
    s.mean += s.sigma * y_w;

    // p_sigma <- (1 - c_sigma) p_sigma + sqrt(c_sigma (2 - c_sigma) mu_eff) C^(-1/2) y_w,
    // C^(-1/2) = B D^-1 B^T
    VectorXd c_inv_sqrt_y = s.B * (s.B.transpose() * y_w).cwiseQuotient(s.D);
    s.ps = (1.0 - p.cs) * s.ps + std::sqrt(p.cs * (2.0 - p.cs) * p.mueff) * c_inv_sqrt_y;

    // h_sigma = 1 when ||p_sigma|| / sqrt(1 - (1 - c_sigma)^(2(g+1))) < (1.4 + 2/(N+1)) E||N(0,I)||
    const double ps_norm = s.ps.norm();
    const double h_sigma =
        ps_norm / std::sqrt(1.0 - std::pow(1.0 - p.cs, 2.0 * (s.generation + 1))) <
                (1.4 + 2.0 / (N + 1.0)) * p.chiN
            ? 1.0
            : 0.0;

    // p_c <- (1 - c_c) p_c + h_sigma sqrt(c_c (2 - c_c) mu_eff) y_w
    s.pc = (1.0 - p.cc) * s.pc + h_sigma * std::sqrt(p.cc * (2.0 - p.cc) * p.mueff) * y_w;

    // C <- (1 - c_1 - c_mu) C + c_1 (p_c p_c^T + (1 - h_sigma) c_c (2 - c_c) C)
    //      + c_mu sum_{i=1}^{mu} w_i y_{i:lambda} y_{i:lambda}^T
    MatrixXd rank_mu = MatrixXd::Zero(N, N);
    for (int i = 0; i < p.mu; ++i) rank_mu += p.w(i) * y[order[i]] * y[order[i]].transpose();
    const double lost_rank_one = (1.0 - h_sigma) * p.cc * (2.0 - p.cc);
    s.C = (1.0 - p.c1 - p.cmu) * s.C + p.c1 * (s.pc * s.pc.transpose() + lost_rank_one * s.C) +
          p.cmu * rank_mu;

    // sigma <- sigma exp((c_sigma / d_sigma) (||p_sigma|| / E||N(0,I)|| - 1))
    s.sigma *= std::exp((p.cs / p.damps) * (ps_norm / p.chiN - 1.0));

    // C = B D^2 B^T, C kept exactly symmetric
    s.C = 0.5 * (s.C + s.C.transpose());
    Eigen::SelfAdjointEigenSolver<MatrixXd> eigen(s.C);
    s.B = eigen.eigenvectors();
    s.D = eigen.eigenvalues().cwiseMax(0.0).cwiseSqrt();
    ++s.generation;
}

// True when the run has converged or degenerated: sigma tiny, its best ratio
// stalled, C ill conditioned or not finite.  run_best[g] is the run's best
// ratio after generation g.
bool run_is_over(const StrategyParameters& p, const StrategyState& s,
                 const std::vector<double>& run_best) {
    const double largest_axis = s.sigma * s.D.maxCoeff();
    if (!std::isfinite(largest_axis) || largest_axis < kStepTolerance) return true;
    if (!(s.D.minCoeff() > 0.0) || s.D.maxCoeff() > std::sqrt(kMaxCondition) * s.D.minCoeff()) {
        return true;
    }
    // Stagnation over the last 10 + ceil(30 N / lambda) generations.
    const std::size_t window = 10 + static_cast<std::size_t>(std::ceil(30.0 * p.N / p.lambda));
    if (run_best.size() > window) {
        double before = run_best[run_best.size() - 1 - window];
        double now = run_best.back();
        if (std::isfinite(before) && before - now <= kStagnationTolerance * now) return true;
    }
    return false;
}

// One CMA-ES run from `start` with population lambda and initial step size
// sigma0, until it is over or the budget is spent.
void run_strategy(Refinement& r, const VectorXd& start, int lambda, double sigma0,
                  const char* regime) {
    if (r.remaining() <= 0) return;  // no run without an evaluation
    r.regime = regime;
    const StrategyParameters p = strategy_parameters(static_cast<int>(start.size()), lambda);
    StrategyState s = initial_state(start, sigma0);
    std::vector<VectorXd> y(lambda);
    std::vector<EnvelopeCandidate> candidates(lambda);
    std::vector<bool> placed(lambda);
    std::vector<EnvelopeCandidate> batch;
    std::vector<int> batch_index;
    std::vector<double> run_best;
    ++r.result.runs;

    while (r.remaining() > 0) {
        sample_generation(r, s, lambda, y, candidates, placed);
        batch.clear();
        batch_index.clear();
        for (int k = 0; k < lambda && static_cast<int>(batch.size()) < r.remaining(); ++k) {
            if (!placed[k]) continue;
            batch.push_back(candidates[k]);
            batch_index.push_back(k);
        }
        const bool whole_generation =
            static_cast<int>(batch.size()) == static_cast<int>(std::count(placed.begin(), placed.end(), true));
        r.evaluate(batch, true);
        for (std::size_t b = 0; b < batch.size(); ++b) candidates[batch_index[b]] = batch[b];
        if (!whole_generation) break;  // the budget ended inside the generation

        // Ranking: lowest estimate first, ties in draw order; candidates that
        // were not placed or could not be scaled (+inf) last.
        std::vector<int> order(lambda);
        for (int k = 0; k < lambda; ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return candidates[a].estimate < candidates[b].estimate;
        });
        if (!std::isfinite(candidates[order[0]].estimate)) break;  // nothing could be scaled
        double best = candidates[order[0]].estimate;
        if (!run_best.empty() && run_best.back() < best) best = run_best.back();
        run_best.push_back(best);

        update_strategy(p, s, y, order);
        r.progress(s.sigma, lambda, false);
        if (run_is_over(p, s, run_best)) break;
    }
    r.progress(s.sigma, lambda, true);
}

// Narrowband level of one cell: the flat force PSD P (force^2/Hz) near fn
// that gives damage D to an SDOF system of amplification Q over duration T.
// The transmitted-force response has variance sigma^2 ~ (pi/2) fn Q P and
// Rayleigh-distributed amplitudes at fn per second:
//   D = fn T Gamma(1 + b/2) (sqrt(2) sigma)^b
//   =>  sigma = (D / (fn T Gamma(1 + b/2)))^(1/b) / sqrt(2),  P = 2 sigma^2 / (pi fn Q).
double narrowband_level(double D, double f_nat, double Q, double b, double T) {
    const double pi = 3.141592653589793;
    double sigma = std::pow(D / (f_nat * T * std::tgamma(1.0 + b / 2.0)), 1.0 / b) / std::sqrt(2.0);
    return 2.0 * sigma * sigma / (pi * f_nat * Q);
}

}  // namespace

// interp_sam, fds_sample, compare and the scale step as in a trial; then the
// scaled values evaluated again, and their ratio.
void evaluate_candidate(FDS& fds, EnvelopeCandidate& c) {
    const int nbreak = fds.nbreak;
    fds.sam_freq.assign(c.freq, c.freq + nbreak);
    for (int i = 0; i < nbreak; ++i) fds.amp[i] = c.amp[i];
    fds.interp_sam();
    fds.fds_sample();
    fds.compare();
    fds.scale_amplitudes();
    for (int i = 0; i < nbreak; ++i) c.amp[i] = fds.amp[i];
    c.ratio = kInfinity;
    c.force_rms = 0.0;
    if (!(std::isfinite(fds.scale) && fds.scale > 0.0)) return;

    fds.interp_sam();
    fds.fds_sample();
    c.ratio = envelope_damage_ratio(fds);
    fds.force_rms_sam();
    c.force_rms = fds.force_rms;
}

void evaluate_generation(FDS& fds, std::vector<EnvelopeCandidate>& batch, bool screen,
                         double best) {
    screen_and_evaluate(fds, batch, screen, best, kScreenMargin);
}

double envelope_damage_ratio(const FDS& fds) {
    double worst = 0.0;
    const int ngrid = static_cast<int>(fds.fn.size());
    for (int i = 0; i < static_cast<int>(fds.damp.size()); ++i) {
        for (int l = 0; l < static_cast<int>(fds.bexp.size()); ++l) {
            for (int k = 0; k < ngrid; ++k) {
                double input = fds.input_damage[fds.cell(i, l, k)];
                if (input == 0.0) continue;
                double r = fds.sam_damage[fds.cell(i, l, k)] / input;
                if (std::isnan(r)) return kInfinity;
                if (r > worst) worst = r;
            }
        }
    }
    return worst;
}

namespace {

// ln f and ln P of every grid point up to the band's high end with input
// damage, P its narrowband level (the largest over its cells, force^2/Hz).
struct LevelProfile {
    std::vector<double> log_f;
    std::vector<double> log_level;
};

LevelProfile narrowband_profile(const FDS& fds, const Band& band) {
    LevelProfile profile;
    for (int k = 0; k < static_cast<int>(fds.fn.size()); ++k) {
        if (fds.fn[k] > band.high) break;
        double level = 0.0;
        for (int i = 0; i < static_cast<int>(fds.damp.size()); ++i) {
            for (int l = 0; l < static_cast<int>(fds.bexp.size()); ++l) {
                double D = fds.input_damage[fds.cell(i, l, k)];
                if (!(D > 0.0)) continue;
                double P = narrowband_level(D, fds.fn[k], 1.0 / (2.0 * fds.damp[i]), fds.bexp[l],
                                            fds.duration);
                if (std::isfinite(P) && P > level) level = P;
            }
        }
        if (level > 0.0) {
            profile.log_f.push_back(std::log(fds.fn[k]));
            profile.log_level.push_back(std::log(level));
        }
    }
    return profile;
}

// Values of c at its breakpoints c.freq[0 .. nbreak-1]: a least-squares fit
// of the profile's ln P by a function linear in ln f between the
// breakpoints, the hat functions of the breakpoints as basis.  ln P is
// centred before the fit so that the minimum-norm solution gives the mean
// level to a breakpoint without grid points near it.
void fit_values_to_profile(const LevelProfile& profile, int nbreak, EnvelopeCandidate& c) {
    const int m = static_cast<int>(profile.log_f.size());
    VectorXd amp_log = VectorXd::Zero(nbreak);
    if (m > 0) {
        MatrixXd A = MatrixXd::Zero(m, nbreak);
        VectorXd rhs(m);
        double mean = 0.0;
        for (double v : profile.log_level) mean += v;
        mean /= m;
        for (int k = 0; k < m; ++k) {
            rhs(k) = profile.log_level[k] - mean;
            // hat functions: on [u_j, u_j+1], weights 1 - t and t
            int j = 0;
            while (j < nbreak - 2 && profile.log_f[k] > std::log(c.freq[j + 1])) ++j;
            double u0 = std::log(c.freq[j]);
            double u1 = std::log(c.freq[j + 1]);
            double t = std::min(1.0, std::max(0.0, (profile.log_f[k] - u0) / (u1 - u0)));
            A(k, j) = 1.0 - t;
            A(k, j + 1) = t;
        }
        amp_log = A.completeOrthogonalDecomposition().solve(rhs);
        amp_log.array() += mean;
    }
    for (int i = 0; i < nbreak; ++i) c.amp[i] = std::exp(amp_log(i));
}

// Interior breakpoints on the features of the profile, by greedy insertion:
// starting from the chord between its first and last points (in ln f, ln P),
// the point farthest from the polyline through the points chosen so far
// (vertically, either side) is added, nbreak-2 times.  A peak of the input's
// damage spectrum is taken first, then its feet.  Returns false when the
// profile has too few points strictly inside the band.
bool place_on_profile_features(const LevelProfile& profile, const Band& band, int nbreak,
                               EnvelopeCandidate& c) {
    const int m = static_cast<int>(profile.log_f.size());
    std::vector<int> chosen{0, m - 1};  // profile indices, ascending
    const double log_low = std::log(band.low), log_high = std::log(band.high);
    for (int added = 0; added < nbreak - 2; ++added) {
        int farthest = -1;
        double largest = -1.0;
        std::size_t segment = 0;
        for (int k = 1; k < m - 1; ++k) {
            if (!(profile.log_f[k] > log_low && profile.log_f[k] < log_high)) continue;
            while (chosen[segment + 1] < k) ++segment;
            const int a = chosen[segment], b = chosen[segment + 1];
            if (k == a || k == b) continue;
            // chord at k: v_a + (v_b - v_a) (u_k - u_a) / (u_b - u_a), u = ln f, v = ln P
            const std::vector<double>& u = profile.log_f;
            const std::vector<double>& v = profile.log_level;
            const double chord = v[a] + (v[b] - v[a]) * (u[k] - u[a]) / (u[b] - u[a]);
            const double distance = std::fabs(v[k] - chord);
            if (distance > largest) {
                largest = distance;
                farthest = k;
            }
        }
        if (farthest < 0) return false;
        chosen.insert(std::upper_bound(chosen.begin(), chosen.end(), farthest), farthest);
    }
    c.freq[0] = band.low;
    c.freq[nbreak - 1] = band.end;
    for (int i = 1; i < nbreak - 1; ++i) c.freq[i] = std::exp(profile.log_f[chosen[i]]);
    return true;
}

// The record holder of the search (best_freq, best_amp) as a candidate of
// the refinement, not yet evaluated, its breakpoints and values kept to the
// bit; false when there is none or its breakpoints are not those of a
// refinement candidate (ends at the band's, interior rising strictly inside).
bool search_record_holder(FDS& fds, const Band& band, EnvelopeCandidate& c) {
    if (!(fds.record < kNoRecord)) return false;
    const int nbreak = fds.nbreak;
    for (int i = 0; i < nbreak; ++i) {
        c.freq[i] = fds.best_freq[i];
        c.amp[i] = fds.best_amp[i];
        if (!(c.amp[i] > 0.0 && std::isfinite(c.amp[i]))) return false;
    }
    if (c.freq[0] != band.low || c.freq[nbreak - 1] != band.end) return false;
    for (int i = 1; i < nbreak - 1; ++i) {
        if (!(c.freq[i] > c.freq[i - 1] && c.freq[i] < band.high)) return false;
    }
    apply_search_rules(fds, c);
    return true;
}

// The search's best trials in distinct places (fds.best_trials) other than
// its record holder, as candidates of the refinement, not yet evaluated,
// lowest trial ratio first; a trial whose breakpoints are not those of a
// refinement candidate is left out.
std::vector<EnvelopeCandidate> search_best_trials(FDS& fds, const Band& band) {
    std::vector<EnvelopeCandidate> starts;
    const int nbreak = fds.nbreak;
    for (const Candidate& trial : fds.best_trials) {
        if (trial.nbreak != nbreak) continue;
        EnvelopeCandidate c;
        bool usable = trial.freq[0] == band.low && trial.freq[nbreak - 1] == band.end;
        bool record_holder = true;
        for (int i = 0; i < nbreak && usable; ++i) {
            c.freq[i] = trial.freq[i];
            c.amp[i] = trial.amp[i];
            usable = c.amp[i] > 0.0 && std::isfinite(c.amp[i]);
            if (i > 0 && i < nbreak - 1) {
                usable = usable && c.freq[i] > c.freq[i - 1] && c.freq[i] < band.high;
            }
            record_holder = record_holder && c.freq[i] == fds.best_freq[i] &&
                            c.amp[i] == fds.best_amp[i];
        }
        if (!usable || record_holder) continue;
        apply_search_rules(fds, c);
        starts.push_back(c);
    }
    return starts;
}

// True when every interior breakpoint of a is within kSamePlace (ln Hz) of
// b's: a local run from one would search where one from the other does.
bool same_place(const EnvelopeCandidate& a, const EnvelopeCandidate& b, int nbreak) {
    for (int i = 1; i < nbreak - 1; ++i) {
        if (!(std::fabs(std::log(a.freq[i] / b.freq[i])) < kSamePlace)) return false;
    }
    return true;
}

}  // namespace

// Breakpoints f_i = f_low (f_high/f_low)^(i/(nbreak-1)) with the last at
// fend; values fitted to the narrowband profile (fit_values_to_profile).
EnvelopeCandidate starting_guess(FDS& fds) {
    const int nbreak = fds.nbreak;
    const Band band = band_of(fds, 1.0);
    EnvelopeCandidate c;
    const double span = std::log(band.high / band.low);
    for (int i = 0; i < nbreak; ++i) c.freq[i] = band.low * std::exp(span * i / (nbreak - 1));
    c.freq[nbreak - 1] = band.end;
    fit_values_to_profile(narrowband_profile(fds, band), nbreak, c);
    apply_search_rules(fds, c);
    return c;
}

bool feature_guess(FDS& fds, EnvelopeCandidate& c) {
    const int nbreak = fds.nbreak;
    const Band band = band_of(fds, 1.0);
    const LevelProfile profile = narrowband_profile(fds, band);
    if (!place_on_profile_features(profile, band, nbreak, c)) return false;
    fit_values_to_profile(profile, nbreak, c);
    apply_search_rules(fds, c);
    return true;
}

RefineResult refine_envelope(FDS& fds, const RefineSettings& settings) {
    EnvelopeCandidate guess = starting_guess(fds);
    Refinement r(fds, settings, band_of(fds, guess.amp[0]));
    if (settings.budget <= 0) return r.result;

    // The starting points of the wide runs, taken in turn: the log-uniform
    // guess, the guess on the profile's features and the search's record
    // holder.  They are evaluated first (as many as the budget allows), so
    // the refinement's best is never worse than any of them.
    std::vector<EnvelopeCandidate> starts{guess};
    EnvelopeCandidate c;
    if (feature_guess(fds, c)) starts.push_back(c);
    if (search_record_holder(fds, r.band, c)) starts.push_back(c);
    if (static_cast<int>(starts.size()) > settings.budget) starts.resize(settings.budget);
    r.evaluate(starts, false);

    // A wide run (a large population, the initial step size) explores until
    // it converges or stalls; the local run after it (the tutorial's
    // population, a small step size) searches again around the best
    // candidate so far; every further wide run doubles the population (IPOP).
    // With trials of the search to start from, the sequence ends at three
    // quarters of the budget (see below).
    const int N = dimension_of(fds.nbreak);
    const std::vector<EnvelopeCandidate> trial_starts = search_best_trials(fds, r.band);
    if (!trial_starts.empty()) {
        r.phase_end = settings.budget - settings.budget / kTrialRunsShareDenominator;
    }
    int lambda = kWidePopulationFactor * default_population(N);
    for (std::size_t wide = 0; r.remaining() > 0; ++wide) {
        const int evaluations_before = r.result.evaluations;
        const EnvelopeCandidate& start = starts[wide % starts.size()];
        run_strategy(r, variables_of(start, fds.nbreak), lambda, kInitialStep, "wide");
        if (r.result.evaluations == evaluations_before) break;  // nothing could be placed
        if (!std::isfinite(r.result.best.ratio)) break;         // nothing could be scaled
        // Local runs from the best so far while they pay: on a ratio made of
        // many kinked cells a local run's step size collapses before the
        // basin's floor, and a fresh one from its end goes on.
        for (;;) {
            const double before = r.result.best.ratio;
            run_strategy(r, variables_of(r.result.best, fds.nbreak), default_population(N),
                         kLocalStep, "local");
            if (!(r.result.best.ratio < (1.0 - kLocalGain) * before)) break;
        }
        lambda *= 2;
    }

    // Local runs from the search's best trials in other places than the best
    // so far, lowest trial ratio first, while the budget lasts: basins the
    // wide runs passed by.  Each run gets at most an equal share of the
    // quarter, so that one from a poor basin cannot take all of it.
    const int trial_run_evaluations =
        std::max(1, settings.budget / kTrialRunsShareDenominator / kTrialRunsInQuarter);
    for (const EnvelopeCandidate& start : trial_starts) {
        r.phase_end = settings.budget;
        if (r.remaining() <= 0 || !std::isfinite(r.result.best.ratio)) break;
        if (same_place(start, r.result.best, fds.nbreak)) continue;
        r.phase_end = r.result.evaluations + trial_run_evaluations;
        run_strategy(r, variables_of(start, fds.nbreak), default_population(N), kLocalStep,
                     "trial");
    }
    r.phase_end = settings.budget;
    return r.result;
}

bool adopt_refined_record(FDS& fds, const EnvelopeCandidate& best) {
    if (!(best.ratio < fds.record)) return false;
    for (int i = 0; i < fds.nbreak; ++i) {
        fds.best_freq[i] = best.freq[i];
        fds.best_amp[i] = best.amp[i];
    }
    fds.force_rms_best = best.force_rms;
    fds.force_rms_record = best.force_rms;
    fds.record = best.ratio;
    return true;
}

void run_refinement(FDS& fds, int budget) {
    using forcepsd::Report;
    RefineSettings settings;
    settings.budget = budget;
    fds.say(Report::refinement, "\n\n Refinement by CMA-ES, %d evaluations in all: ", budget);
    RefineResult result = refine_envelope(fds, settings);
    const double search_record = fds.record;
    const bool adopted = adopt_refined_record(fds, result.best);
    fds.refined_record = adopted;
    fds.refine_evaluations = result.evaluations;
    fds.refine_runs = result.runs;
    fds.refine_best_ratio = result.best.ratio;
    if (result.stopped) fds.search_interrupted = true;
    fds.say(Report::refinement,
            "\n\n Refinement: best ratio=%10.4g after %d evaluations in %d runs;"
            " search record=%10.4g ",
            result.best.ratio, result.evaluations, result.runs, search_record);
    if (adopted) {
        fds.say(Report::refinement,
                "\n The refined PSD becomes the record holder: record=%10.4g"
                " force_rms_record=%10.4g%s \n",
                fds.record, fds.force_rms_record, unit_after_figure(fds.units).c_str());
        fds.observer->new_record(fds.trials_done, fds.record, fds.force_rms_record);
    } else {
        fds.say(Report::refinement, "\n The search's record holder stands. \n");
    }
}
