// response_quadrature.cpp - response moments by Gauss quadrature against the
// exact transmissibility (see response_quadrature.h).
#include "response_quadrature.h"

#include <algorithm>
#include <cmath>

#include "transmissibility.h"

namespace {

const double kPi = 3.141592653589793;

// quadrature_moments joins four lanes, one per coarse node of a segment.
static_assert(kCoarseNodes == 4, "the coarse sums run in four lanes");

// Fine nodes: about 12 per half-power width (2 zeta in ln f) of the
// sharpest resonance across the widest segment, at least 16 and at most 256.
int fine_node_count(const std::vector<double>& fn, const std::vector<double>& damp) {
    double widest = 0.0;
    for (std::size_t k = 0; k + 1 < fn.size(); ++k) widest = std::max(widest, std::log(fn[k + 1] / fn[k]));
    double sharpest = 1.0;
    for (double zeta : damp) sharpest = std::min(sharpest, zeta);
    const double wanted = std::ceil(12.0 * widest / (2.0 * sharpest));
    if (!(wanted >= 16.0)) return 16;
    return wanted > 256.0 ? 256 : static_cast<int>(wanted);
}

bool near_resonance(std::size_t k, std::size_t j) {
    return k + kNearBelow >= j && k + kNearBelow < j + kNearSegments;
}

// w_n L_k f_n |H(f_n)|^2 for nodes f_n of segment k and natural frequency f_nat.
void segment_weights(forcepsd::ResponseMetric metric, const double* u_w, const double* f, int nodes,
                     double log_step, double f_nat, double zeta, double* weight) {
    for (int n = 0; n < nodes; ++n) {
        double num = 0.0, den = 0.0;
        response_transmissibility_parts(metric, f[n], f_nat, zeta, num, den);
        weight[n] = u_w[n] * log_step * f[n] * (num / den);
    }
}

// Node values G(f) f^p of one segment: G(f) = G_k e^(u s_k).
void segment_values(double g_k, double log_step_g, const double* u, const double* f, int nodes,
                    double* v0, double* v1, double* v2, double* v4) {
    for (int n = 0; n < nodes; ++n) {
        const double g = g_k * std::exp(u[n] * log_step_g);
        const double f2 = f[n] * f[n];
        v0[n] = g;
        v1[n] = g * f[n];
        v2[n] = g * f2;
        v4[n] = (g * f2) * f2;
    }
}

// P_n(x) and P_(n-1)(x) by the three-term recurrence
//   k P_k = (2k - 1) x P_(k-1) - (k - 1) P_(k-2).
void legendre_pair(int n, double x, double& p_n, double& p_before) {
    double p0 = 1.0, p1 = x;
    for (int k = 2; k <= n; ++k) {
        const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
        p0 = p1;
        p1 = p2;
    }
    p_n = p1;
    p_before = p0;
}

}  // namespace

// Newton's iteration on P_n from Tricomi's first guesses; weights
// 2 / ((1 - x^2) P_n'(x)^2) on [-1, 1], halved for [0, 1].
void gauss_legendre_unit(int n, std::vector<double>& u, std::vector<double>& w) {
    u.assign(n, 0.0);
    w.assign(n, 0.0);
    for (int i = 0; i < (n + 1) / 2; ++i) {
        double x = std::cos(kPi * (i + 0.75) / (n + 0.5));
        double derivative = 1.0;
        double p1 = 0.0, p0 = 0.0;
        for (int iteration = 0; iteration < 100; ++iteration) {
            legendre_pair(n, x, p1, p0);
            derivative = n * (x * p1 - p0) / (x * x - 1.0);
            const double step = p1 / derivative;
            x -= step;
            if (std::fabs(step) < 1e-16) break;
        }
        legendre_pair(n, x, p1, p0);
        derivative = n * (x * p1 - p0) / (x * x - 1.0);
        const double weight = 1.0 / ((1.0 - x * x) * derivative * derivative);  // half of 2/(...)
        // x > 0 here: the node pair (1 -/+ x)/2, rising in u.
        u[i] = 0.5 * (1.0 - x);
        u[n - 1 - i] = 0.5 * (1.0 + x);
        w[i] = weight;
        w[n - 1 - i] = weight;
    }
}

void build_response_quadrature(const std::vector<double>& fn, const std::vector<double>& damp,
                               forcepsd::ResponseMetric metric, ResponseQuadrature& q) {
    if (q.plan_fn == fn && q.plan_damp == damp && q.plan_metric == metric && !fn.empty()) return;
    const std::size_t ngrid = fn.size();
    const std::size_t ncases = damp.size();
    const std::size_t segments = ngrid > 1 ? ngrid - 1 : 0;
    q.fine_nodes = fine_node_count(fn, damp);
    const int nf = q.fine_nodes;
    gauss_legendre_unit(kCoarseNodes, q.coarse_u, q.coarse_w);
    gauss_legendre_unit(nf, q.fine_u, q.fine_w);
    q.coarse_count = segments * kCoarseNodes;
    q.coarse_f.assign(q.coarse_count, 0.0);
    q.fine_f.assign(segments * nf, 0.0);
    q.log_step.assign(segments, 0.0);
    std::vector<double>& log_step = q.log_step;
    for (std::size_t k = 0; k < segments; ++k) {
        log_step[k] = std::log(fn[k + 1] / fn[k]);
        for (int n = 0; n < kCoarseNodes; ++n) {
            q.coarse_f[k * kCoarseNodes + n] = fn[k] * std::exp(q.coarse_u[n] * log_step[k]);
        }
        for (int n = 0; n < nf; ++n) q.fine_f[k * nf + n] = fn[k] * std::exp(q.fine_u[n] * log_step[k]);
    }
    q.coarse_weight.assign(ncases * ngrid * q.coarse_count, 0.0);
    q.fine_weight.assign(ncases * ngrid * kNearSegments * nf, 0.0);
    for (std::size_t i = 0; i < ncases; ++i) {
        for (std::size_t j = 0; j < ngrid; ++j) {
            double* coarse = &q.coarse_weight[(i * ngrid + j) * q.coarse_count];
            for (std::size_t k = 0; k < segments; ++k) {
                if (near_resonance(k, j)) continue;   // left at 0: the fine nodes take it
                segment_weights(metric, q.coarse_w.data(), &q.coarse_f[k * kCoarseNodes], kCoarseNodes,
                                log_step[k], fn[j], damp[i], coarse + k * kCoarseNodes);
            }
            for (int s = 0; s < kNearSegments; ++s) {
                const long long k = static_cast<long long>(j) - kNearBelow + s;
                if (k < 0 || k >= static_cast<long long>(segments)) continue;
                double* fine = &q.fine_weight[((i * ngrid + j) * kNearSegments + s) * nf];
                segment_weights(metric, q.fine_w.data(), &q.fine_f[k * nf], nf, log_step[k], fn[j],
                                damp[i], fine);
            }
        }
    }
    q.plan_fn = fn;
    q.plan_damp = damp;
    q.plan_metric = metric;
}

void candidate_at_nodes(const ResponseQuadrature& q, const double* sam_psd,
                        const double* sam_log_step, ResponseNodeValues& v) {
    const std::size_t segments = q.plan_fn.size() > 1 ? q.plan_fn.size() - 1 : 0;
    const int nf = q.fine_nodes;
    for (std::vector<double>* row : {&v.coarse0, &v.coarse1, &v.coarse2, &v.coarse4}) {
        row->resize(q.coarse_count);
    }
    for (std::vector<double>* row : {&v.fine0, &v.fine1, &v.fine2, &v.fine4}) row->resize(segments * nf);
    v.steep.clear();
    for (std::size_t k = 0; k < segments; ++k) {
        const std::size_t c = k * kCoarseNodes, f = k * nf;
        segment_values(sam_psd[k], sam_log_step[k], q.coarse_u.data(), &q.coarse_f[c], kCoarseNodes,
                       &v.coarse0[c], &v.coarse1[c], &v.coarse2[c], &v.coarse4[c]);
        segment_values(sam_psd[k], sam_log_step[k], q.fine_u.data(), &q.fine_f[f], nf, &v.fine0[f],
                       &v.fine1[f], &v.fine2[f], &v.fine4[f]);
        if (!(std::fabs(sam_log_step[k]) <= kSteepLogStep)) v.steep.push_back(static_cast<int>(k));
    }
}

// m_p = sum over coarse nodes of weight x G f^p (the near segments' coarse
// weights are 0) + the same over the fine nodes of the near segments.  The
// coarse sum runs in four lanes, one per node of a segment, joined at the
// end in a fixed order: the same result whether or not the compiler puts
// the lanes in one vector register.
void quadrature_moments(const ResponseQuadrature& q, int i, int j, const ResponseNodeValues& v,
                        double* m) {
    const std::size_t ngrid = q.plan_fn.size();
    const std::size_t segments = ngrid > 1 ? ngrid - 1 : 0;
    const std::size_t row = static_cast<std::size_t>(i) * ngrid + static_cast<std::size_t>(j);
    const double* weight = &q.coarse_weight[row * q.coarse_count];
    const double* c0 = v.coarse0.data();
    const double* c1 = v.coarse1.data();
    const double* c2 = v.coarse2.data();
    const double* c4 = v.coarse4.data();
    double a0[kCoarseNodes] = {}, a1[kCoarseNodes] = {}, a2[kCoarseNodes] = {}, a4[kCoarseNodes] = {};
    for (std::size_t n = 0; n < q.coarse_count; n += kCoarseNodes) {
        for (int l = 0; l < kCoarseNodes; ++l) {
            const double w = weight[n + l];
            a0[l] += w * c0[n + l];
            a1[l] += w * c1[n + l];
            a2[l] += w * c2[n + l];
            a4[l] += w * c4[n + l];
        }
    }
    double s0 = (a0[0] + a0[1]) + (a0[2] + a0[3]);
    double s1 = (a1[0] + a1[1]) + (a1[2] + a1[3]);
    double s2 = (a2[0] + a2[1]) + (a2[2] + a2[3]);
    double s4 = (a4[0] + a4[1]) + (a4[2] + a4[3]);
    const int nf = q.fine_nodes;
    for (int s = 0; s < kNearSegments; ++s) {
        const long long k = static_cast<long long>(j) - kNearBelow + s;
        if (k < 0 || k >= static_cast<long long>(segments)) continue;
        const double* fine = &q.fine_weight[(row * kNearSegments + s) * nf];
        const std::size_t at = static_cast<std::size_t>(k) * nf;
        for (int n = 0; n < nf; ++n) {
            const double w = fine[n];
            s0 += w * v.fine0[at + n];
            s1 += w * v.fine1[at + n];
            s2 += w * v.fine2[at + n];
            s4 += w * v.fine4[at + n];
        }
    }
    // Steep segments away from the resonance: their coarse terms out, the
    // fine nodes in, with |H|^2 evaluated at them.
    const double f_nat = q.plan_fn[j];
    const double zeta = q.plan_damp[i];
    for (int k : v.steep) {
        if (near_resonance(static_cast<std::size_t>(k), static_cast<std::size_t>(j))) continue;
        const std::size_t c = static_cast<std::size_t>(k) * kCoarseNodes;
        for (int n = 0; n < kCoarseNodes; ++n) {
            s0 -= weight[c + n] * c0[c + n];
            s1 -= weight[c + n] * c1[c + n];
            s2 -= weight[c + n] * c2[c + n];
            s4 -= weight[c + n] * c4[c + n];
        }
        const std::size_t at = static_cast<std::size_t>(k) * nf;
        const double log_step = q.log_step[k];
        for (int n = 0; n < nf; ++n) {
            double num = 0.0, den = 0.0;
            response_transmissibility_parts(q.plan_metric, q.fine_f[at + n], f_nat, zeta, num, den);
            const double w = q.fine_w[n] * log_step * q.fine_f[at + n] * (num / den);
            s0 += w * v.fine0[at + n];
            s1 += w * v.fine1[at + n];
            s2 += w * v.fine2[at + n];
            s4 += w * v.fine4[at + n];
        }
    }
    m[0] = s0;
    m[1] = s1;
    m[2] = s2;
    m[3] = s4;
}
