// The optimiser paths' objective in double precision (see fast_expected.h).
//
// Derivatives of W_j (Rogers and Harpending 1992, eq. 4, differentiated term
// by term), with p_k = e^{-tau k1} tau^k / k!, U_j(r) = sum_{k<=j} p_k r^{j-k}
// and V_j(r) = dU_j / dr = sum_{k<j} p_k (j - k) r^{j-k-1} = U_{j-1} + r V_{j-1}:
//   dp_k / dtau    = p_{k-1} - k1 p_k        so dU_j / dtau = U_{j-1} - k1 U_j,
//   dp_k / dtheta1 = p_k tau / theta1^2      (k1 = 1 + 1/theta1),
//   da / dtheta = -a^2, dr / dtheta = a^2,
// hence
//   dW_j / dtau    = a0 (U0_{j-1} - k1 U0_j) - a1 (U1_{j-1} - k1 U1_j),
//   dW_j / dtheta0 = a0^2 (a0 V0_j - U0_j),
//   dW_j / dtheta1 = a1^2 (j a1 r1^{j-1} - r1^j) + tau / theta1^2 (a0 U0_j - a1 U1_j)
//                    + a1^2 U1_j - a1^3 V1_j,
// each times its parameter for the derivative in its logarithm.

#include "taufit/ratemodels/fast_expected.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const int kSeriesLimit = 1000;

// p_k for k = 0 .. n - 1 when e^{-tau k1} underflows: from the largest
// needed term (the mode, floor(tau), or the last index) in logarithms, then
// by the ratios p_{k-1} = p_k k / tau and p_{k+1} = p_k tau / (k + 1).
void poisson_from_mode(double tau, double lambda, int n, std::vector<double>& p) {
  p.assign(static_cast<size_t>(n), 0.0);
  if (n == 0) return;
  const int mode = static_cast<int>(std::min(std::floor(tau), static_cast<double>(n - 1)));
  p[mode] = std::exp(-lambda + mode * std::log(tau) - std::lgamma(mode + 1.0));
  for (int k = mode; k > 0; --k) p[k - 1] = p[k] * k / tau;
  for (int k = mode; k + 1 < n; ++k) p[k + 1] = p[k] * tau / (k + 1);
}

// 1 / j for the running product p_j = p_{j-1} tau / j: a multiplication
// instead of a division on the recurrence's critical path.
const std::vector<double>& reciprocals() {
  static const std::vector<double> table = [] {
    std::vector<double> t(kSeriesLimit + 2, 0.0);
    for (int j = 1; j < kSeriesLimit + 2; ++j) t[j] = 1.0 / j;
    return t;
  }();
  return table;
}

}  // namespace

void expansion_hits(double tau, double theta0, double theta1, double threshold, int limit,
                    bool derivatives, hit_probabilities& out, int stored_limit) {
  out.count = 0;
  out.stored = 0;
  out.complete = true;
  limit = std::min(std::max(0, limit), kSeriesLimit + 1);
  const int keep = std::min(limit, std::max(0, stored_limit));
  if (static_cast<int>(out.w.size()) < keep) out.w.resize(static_cast<size_t>(keep));
  if (derivatives)
    for (auto& d : out.d)
      if (static_cast<int>(d.size()) < keep) d.resize(static_cast<size_t>(keep));

  const double a0 = 1.0 / (1.0 + theta0), r0 = theta0 / (1.0 + theta0);
  const double a1 = 1.0 / (1.0 + theta1), r1 = theta1 / (1.0 + theta1);
  const double k1 = (1.0 + theta1) / theta1;
  const double lambda = tau * k1;
  const double eps = 0.001 * threshold;
  const bool running = lambda < 700.0;
  thread_local std::vector<double> tabled;
  if (!running) poisson_from_mode(tau, lambda, limit, tabled);
  double p = running ? std::exp(-lambda) : 0.0;
  const double* inverse = reciprocals().data();

  double u0 = 0.0, u1 = 0.0, v0 = 0.0, v1 = 0.0;
  double s0 = a0, s1 = a1;         // F_j(theta0), F_j(theta1)
  double t1 = 1.0, t1_prev = 0.0;  // r1^j, r1^(j-1)
  const double tau_th1 = tau / (theta1 * theta1);
  double w = 1.0;
  int j = 0;
  for (; j < keep; ++j) {
    if (threshold > 0.0 && !(s0 > eps || s1 > eps)) break;
    double pj;
    if (running) {
      if (j > 0) p = p * (tau * inverse[j]);
      pj = p;
    } else {
      pj = tabled[j];
    }
    const double u0_prev = u0, u1_prev = u1;
    if (derivatives) {
      v0 = u0_prev + r0 * v0;
      v1 = u1_prev + r1 * v1;
    }
    u0 = r0 * u0 + pj;
    u1 = r1 * u1 + pj;
    const double mix = a0 * u0 - a1 * u1;
    w = s1 + mix;
    out.w[j] = w;
    if (derivatives) {
      const double d_tau = a0 * (u0_prev - k1 * u0) - a1 * (u1_prev - k1 * u1);
      const double d_theta0 = a0 * a0 * (a0 * v0 - u0);
      const double d_s1 = a1 * a1 * (j * a1 * t1_prev - t1);
      const double d_theta1 = d_s1 + tau_th1 * mix + a1 * a1 * u1 - a1 * a1 * a1 * v1;
      out.d[0][j] = tau * d_tau;
      out.d[1][j] = theta0 * d_theta0;
      out.d[2][j] = theta1 * d_theta1;
    }
    out.count = j + 1;
    out.stored = j + 1;
    if (threshold > 0.0 && w <= threshold) return;
    s0 *= r0;
    s1 *= r1;
    t1_prev = t1;
    t1 *= r1;
  }
  // Past the entries kept: only where the vector ends.
  for (; j < limit; ++j) {
    if (threshold > 0.0 && !(s0 > eps || s1 > eps)) break;
    double pj;
    if (running) {
      if (j > 0) p = p * (tau * inverse[j]);
      pj = p;
    } else {
      pj = tabled[j];
    }
    u0 = r0 * u0 + pj;
    u1 = r1 * u1 + pj;
    w = s1 + (a0 * u0 - a1 * u1);
    out.count = j + 1;
    if (threshold > 0.0 && w <= threshold) return;
    s0 *= r0;
    s1 *= r1;
  }
  if (threshold > 0.0 && out.count > 0) out.complete = !(w > threshold);
}

hit_class_table make_hit_class_table(const Ex_HNum* m, const float* x, const float* y, int K) {
  hit_class_table t;
  const int C = std::max(0, K - 1);
  t.classes = C;
  t.k.resize(static_cast<size_t>(C));
  t.observed.resize(static_cast<size_t>(C));
  int top = 0;
  bool in_range = true;
  for (int i = 0; i < C; ++i) {
    t.k[i] = static_cast<int>(x[i + 1]);
    t.observed[i] = y[i + 1];
    if (t.k[i] < 0) in_range = false;
    top = std::max(top, t.k[i]);
  }
  if (!m) {
    t.identity = true;
    t.hits = top + 1;
    t.useful = t.hits;
    t.usable = in_range && top <= kSeriesLimit;
    return t;
  }
  t.hits = std::min(m->n_hits, m->dim);
  t.usable = m->table != nullptr && in_range && m->last_diff >= K && top <= m->last_diff &&
             top < m->dim && t.hits > 0;
  if (!t.usable) return t;
  const int B = hit_class_table::kClassBlock;
  const int blocks = (C + B - 1) / B;
  t.stride = blocks * B;
  t.by_hit.assign(static_cast<size_t>(t.hits) * t.stride, 0.0);
  t.block_from.assign(static_cast<size_t>(blocks), 0);
  for (int b = 0; b < blocks; ++b) {
    int from = t.k[b * B];
    for (int i = b * B; i < std::min(C, (b + 1) * B); ++i) from = std::min(from, t.k[i]);
    t.block_from[b] = from;
  }
  t.useful = 0;
  for (int j = 0; j < t.hits; ++j) {
    double* row = &t.by_hit[static_cast<size_t>(j) * t.stride];
    for (int i = 0; i < C; ++i)
      if (t.k[i] <= j) {
        row[i] = m->table[t.k[i]][j];
        if (std::fabs(row[i]) >= 1e-18) t.useful = j + 1;
      }
  }
  return t;
}

// Four doubles side by side (GCC's vector extension: one AVX register, or two
// SSE2 ones); the loads need no alignment.
typedef double v4d __attribute__((vector_size(32)));
// (By reference: a vector by value would change the calling convention
// between the AVX2 and the plain build.)
inline void load4(v4d& v, const double* p) { std::memcpy(&v, p, sizeof v); }
inline void store4(double* p, const v4d& v) { std::memcpy(p, &v, sizeof v); }

// Built for AVX2 too where the compiler can make function clones (chosen at
// load time by the processor; the same sums in the same order either way,
// fused multiply-adds being off for the whole build).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
__attribute__((target_clones("avx2", "default")))
#endif
double
class_ssd(const hit_class_table& t, const hit_probabilities& w, double* residuals,
          double* jacobian) {
  const int C = t.classes;
  if (!t.usable || w.count == 0 || w.count > t.hits) return 10.0;
  // The entries the product reads (the caller kept at least t.useful).
  const int n_hits = std::min(w.stored, t.identity ? w.count : std::min(w.count, t.useful));
  thread_local std::vector<double> scratch;
  double* e = residuals;
  if (!e) {
    if (static_cast<int>(scratch.size()) < C) scratch.resize(static_cast<size_t>(C));
    e = scratch.data();
  }
  double* d0 = jacobian;
  double* d1 = jacobian ? jacobian + C : nullptr;
  double* d2 = jacobian ? jacobian + 2 * C : nullptr;
  if (t.identity) {
    for (int i = 0; i < C; ++i) {
      const int k = t.k[i];
      const bool in = k < n_hits;
      e[i] = in ? w.w[k] : 0.0;
      if (jacobian) {
        d0[i] = in ? w.d[0][k] : 0.0;
        d1[i] = in ? w.d[1][k] : 0.0;
        d2[i] = in ? w.d[2][k] : 0.0;
      }
    }
  } else {
    // Blocks of kClassBlock classes, each summed hit by hit in accumulators
    // that stay in registers (no store and reload of a sum per hit); every
    // class still adds its terms in the order j = 0, 1, ...
    const int B = hit_class_table::kClassBlock;
    const int S = t.stride;
    const double* wv = w.w.data();
    const double* w0 = jacobian ? w.d[0].data() : nullptr;
    const double* w1 = jacobian ? w.d[1].data() : nullptr;
    const double* w2 = jacobian ? w.d[2].data() : nullptr;
    for (int i0 = 0; i0 < C; i0 += B) {
      const double* col = t.by_hit.data() + i0;
      const int from = t.block_from[i0 / B];
      const int width = std::min(B, C - i0);
      double out[4][B];
      if (!jacobian) {
        v4d e0 = {0, 0, 0, 0}, e1 = e0;
        for (int j = from; j < n_hits; ++j) {
          const double* row = col + static_cast<size_t>(j) * S;
          const v4d wj = {wv[j], wv[j], wv[j], wv[j]};
          v4d lo, hi;
          load4(lo, row);
          load4(hi, row + 4);
          e0 += lo * wj;
          e1 += hi * wj;
        }
        store4(out[0], e0);
        store4(out[0] + 4, e1);
        for (int b = 0; b < width; ++b) e[i0 + b] = out[0][b];
      } else {
        v4d acc[4][2] = {};
        for (int j = from; j < n_hits; ++j) {
          const double* row = col + static_cast<size_t>(j) * S;
          v4d lo, hi;
          load4(lo, row);
          load4(hi, row + 4);
          const double f[4] = {wv[j], w0[j], w1[j], w2[j]};
          for (int q = 0; q < 4; ++q) {
            const v4d x = {f[q], f[q], f[q], f[q]};
            acc[q][0] += lo * x;
            acc[q][1] += hi * x;
          }
        }
        for (int q = 0; q < 4; ++q) {
          store4(out[q], acc[q][0]);
          store4(out[q] + 4, acc[q][1]);
        }
        for (int b = 0; b < width; ++b) {
          e[i0 + b] = out[0][b];
          d0[i0 + b] = out[1][b];
          d1[i0 + b] = out[2][b];
          d2[i0 + b] = out[3][b];
        }
      }
    }
  }
  double ssd = 0.0;
  for (int i = 0; i < C; ++i) {
    if (e[i] < 0.0) {
      e[i] = 0.0;
      if (jacobian) d0[i] = d1[i] = d2[i] = 0.0;
    }
    e[i] -= t.observed[i];
    ssd += e[i] * e[i];
  }
  return ssd;
}
