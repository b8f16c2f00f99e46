// response_quadrature.h - spectral moments of an SDOF response by Gauss
// quadrature against the exact transmissibility, for the expected-damage
// models.
//
// A PSD G on the grid fn (Hz; a run's grid has 6 to 96 points per octave, 24
// unless a setting asks for another) is a power law between
// grid points:  G(f) = G_k (f/f_k)^(s_k / L_k) on [f_k, f_k+1], with
// L_k = ln(f_k+1/f_k) and s_k = ln(G_k+1/G_k).  The response moments of
// natural frequency fn_j and damping zeta_i are
//   m_p = integral of f^p G(f) |H(f)|^2 df
//       = sum over k of L_k integral over u in [0,1] of f^(p+1) G(f) |H(f)|^2 du,
//   f = f_k e^(u L_k),  G(f) = G_k e^(u s_k),
//   |H|^2 = (1 + (2 zeta r)^2) / ((1 - r^2)^2 + (2 zeta r)^2),  r = f / fn_j,
// for the transmitted force, with the numerator 1 for the relative
// displacement (response_transmissibility_parts).
// Each segment is integrated by Gauss-Legendre in u: kCoarseNodes nodes
// where |H|^2 is smooth, and `fine_nodes` on the kNearSegments segments
// around fn_j (three on each side), where the resonance peak (half-power width about 2 zeta
// = 1/Q in ln f, narrower than a segment of ln 2 / N above Q = N / ln 2: Q 35 at
// N = 24 points per octave) lives.  Sampling |H|^2 at the
// grid points and joining it by power laws, as the counted evaluation does,
// misses part of that peak: at 24 points per octave m0 comes out 2 % low at
// Q 10 and 6 % low at Q 50.  The quadrature is within about 1e-8 of a fine
// integral there.
//
// The weights w_n L_k f_n |H(f_n)|^2 of every (damping case, natural
// frequency, node) are built once per grid and damping cases; a candidate
// needs only its values G(f_n) f_n^p at the nodes (ResponseNodeValues), and
// each moment is then a sum of products.
//
// Four nodes integrate e^(u s_k) times a smooth |H|^2 within about
// 6e-10 s_k^8 e^(s_k) of the segment's value: far below 1e-9 for the
// slopes of a candidate (s_k <= 0.58 at 60 dB/octave).  A segment steeper
// than kSteepLogStep (a given PSD's narrow peak, or the edge of its table
// onto the level 120 dB down) is taken at the fine nodes for every natural
// frequency, with |H|^2 evaluated there.
#ifndef FORCEPSD_RESPONSE_QUADRATURE_H
#define FORCEPSD_RESPONSE_QUADRATURE_H

#include <cstddef>
#include <vector>

#include "forcepsd.h"

// Gauss-Legendre nodes per segment away from the resonance.
const int kCoarseNodes = 4;
// Segments k = j - 3 .. j + 2 around natural frequency fn_j get fine nodes.
const int kNearSegments = 6;
const int kNearBelow = kNearSegments / 2;   // of them below fn_j
// |ln(G_k+1 / G_k)| above which a segment is steep (104 dB/octave).
const double kSteepLogStep = 1.0;

struct ResponseQuadrature {
    std::vector<double> plan_fn;      // grid the tables belong to, Hz
    std::vector<double> plan_damp;    // damping ratios they belong to
    forcepsd::ResponseMetric plan_metric = forcepsd::ResponseMetric::transmitted_force;
    int fine_nodes = 0;               // nodes per segment near the resonance
    std::vector<double> coarse_u, coarse_w;  // nodes and weights on [0, 1]
    std::vector<double> fine_u, fine_w;
    std::vector<double> coarse_f;     // node frequencies, [k * kCoarseNodes + n], Hz
    std::vector<double> fine_f;       // [k * fine_nodes + n], Hz
    std::vector<double> log_step;     // L_k = ln(fn[k+1] / fn[k]), per segment
    // w_n L_k f_n |H_ij(f_n)|^2 at the coarse nodes of every segment, 0 on
    // the segments near fn_j: [(i * ngrid + j) * coarse_count + k * kCoarseNodes + n]
    std::vector<double> coarse_weight;
    // ... at the fine nodes of the near segments k = j - kNearBelow + s (0 where k is
    // off the grid): [((i * ngrid + j) * kNearSegments + s) * fine_nodes + n]
    std::vector<double> fine_weight;
    std::size_t coarse_count = 0;     // (ngrid - 1) * kCoarseNodes
};

// A candidate's values at the nodes: value_p[node] = G(f_node) f_node^p for
// p = 0, 1, 2, 4, coarse and fine nodes.
struct ResponseNodeValues {
    std::vector<double> coarse0, coarse1, coarse2, coarse4;
    std::vector<double> fine0, fine1, fine2, fine4;
    std::vector<int> steep;   // segments steeper than kSteepLogStep, rising
};

// Builds q for the grid fn, damping ratios damp and response metric
// (nothing when it already belongs to them).
void build_response_quadrature(const std::vector<double>& fn, const std::vector<double>& damp,
                               forcepsd::ResponseMetric metric, ResponseQuadrature& q);

// Gauss-Legendre nodes u and weights w of order n on [0, 1].
void gauss_legendre_unit(int n, std::vector<double>& u, std::vector<double>& w);

// The candidate's node values from its grid values sam_psd and their log
// steps s_k = ln(sam_psd[k+1] / sam_psd[k]).
void candidate_at_nodes(const ResponseQuadrature& q, const double* sam_psd,
                        const double* sam_log_step, ResponseNodeValues& values);

// m0, m1, m2, m4 of the response of damping case i at natural frequency
// fn[j] into m[0..3].
void quadrature_moments(const ResponseQuadrature& q, int i, int j, const ResponseNodeValues& values,
                        double* m);

#endif
