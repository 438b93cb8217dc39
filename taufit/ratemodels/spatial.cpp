// Hit distribution of a pair in the spatial expansion.
//
// Let T be the coalescence time of the pair; the hits are Poisson(T).  For
// t < tau both lineages sit in one deme, where they coalesce at rate
// 1/theta1 and one of them migrates at rate M/theta1 (after which they stay
// apart until tau).  With a = (1 + M)/theta1 the density of coalescence
// before tau is exp(-a t)/theta1, and the pair reaches tau uncoalesced with
// probability c = (M + exp(-a tau))/(1 + M); from then on it coalesces at
// rate 1/theta0.  Integrating the Poisson probability over both phases:
//   P(j) = A(j) + B(j),
//   A(j) = (1/theta1) (a + 1)^-(j+1) Pr[Poisson((a + 1) tau) > j],
//   B(j) = c sum_{i=0..j} e^-tau tau^i/i! g(j - i),
//   g(k) = (1/(1 + theta0)) (theta0/(1 + theta0))^k,
// g being the stationary (Watterson 1975) distribution of a constant-size
// population.  With M = 0 this is the sudden expansion of Rogers and
// Harpending (1992, eq. 4) rearranged.
//
// Every term is positive, so nothing cancels.  The Poisson probabilities are
// formed in logarithms; the upper tail Pr[Poisson(x) > j] is summed from the
// top where j is beyond the mean (1 minus the lower sum would cancel there)
// and as 1 minus the lower sum below it (where the lower sum stays under
// about one half).  B is the recurrence S(j) = r0 S(j - 1) + pi(j)/(1 +
// theta0), r0 = theta0/(1 + theta0).
#include "taufit/ratemodels/spatial.h"

#include <algorithm>
#include <cmath>

namespace {

double poisson_log(double x, int i) {
  return -x + i * std::log(x) - std::lgamma(i + 1.0);
}

}  // namespace

void clamp_spatial(spatial_params& p) {
  if (!(p.tau >= kSpatialFloor)) p.tau = kSpatialFloor;
  if (!(p.theta0 >= kSpatialFloor)) p.theta0 = kSpatialFloor;
  if (!(p.theta1 >= kSpatialFloor)) p.theta1 = kSpatialFloor;
  if (!(p.M >= 0.0)) p.M = 0.0;
}

std::vector<double> spatial_hit_distribution(const spatial_params& p, int n) {
  std::vector<double> out(static_cast<size_t>(std::max(n, 0)), 0.0);
  if (n <= 0) return out;
  const double a = (1.0 + p.M) / p.theta1;
  const double x = (a + 1.0) * p.tau;

  // Upper tails U(j) = Pr[Poisson(x) > j].  Above the mean they are summed
  // downward from where the terms are negligible against the last one kept.
  std::vector<double> upper(static_cast<size_t>(n), 0.0);
  // Classes at or beyond n are never needed: a mean beyond them (up to
  // infinity, with theta1 at its floor and M large) leaves every class
  // below the mean, and stays within int.
  const int mean_index = x >= n ? n : static_cast<int>(std::floor(x));
  double lower_sum = 0.0;
  for (int j = 0; j < n && j < mean_index; ++j) {
    lower_sum += std::exp(poisson_log(x, j));
    upper[j] = std::max(0.0, 1.0 - lower_sum);
  }
  if (mean_index < n) {
    // Terms above i decrease at least as fast as (x/(i + 1))^k; stop once a
    // term is below 1e-20 of the tail at n - 1 would be, i.e. far out.
    const double top_log = poisson_log(x, n);
    int top = n;
    while (poisson_log(x, top + 1) > top_log - 46.0 && top < n + 100000) ++top;
    double tail = 0.0;
    for (int i = top; i > mean_index; --i) {
      tail += std::exp(poisson_log(x, i));
      if (i - 1 < n) upper[i - 1] = tail;
    }
  }

  const double log_a1 = std::log(a + 1.0);
  const double log_theta1 = std::log(p.theta1);
  const double c = (p.M + std::exp(-a * p.tau)) / (1.0 + p.M);
  const double r0 = p.theta0 / (1.0 + p.theta0);
  const double g0 = 1.0 / (1.0 + p.theta0);
  double s = 0.0;
  for (int j = 0; j < n; ++j) {
    s = r0 * s + std::exp(poisson_log(p.tau, j)) * g0;
    const double first = std::exp(-log_theta1 - (j + 1) * log_a1) * upper[j];
    out[j] = first + c * s;
  }
  return out;
}

int spatial_hit_count(const spatial_params& p, double tail, int limit) {
  // Blocks of growing length until the mass held leaves at most tail.
  int n = 64;
  for (;;) {
    const int m = std::min(n, limit);
    const std::vector<double> h = spatial_hit_distribution(p, m);
    double sum = 0.0;
    for (int j = 0; j < m; ++j) {
      sum += h[j];
      if (1.0 - sum <= tail) return j + 1;
    }
    if (m == limit) return limit + 1;
    n *= 2;
  }
}

std::vector<double> spatial_expected(const spatial_params& p, const Ex_HNum& matrix,
                                     int k_count) {
  std::vector<double> e;
  if (!matrix.table) return e;
  const int columns = std::min(matrix.n_hits, matrix.dim);
  const int n = spatial_hit_count(p, 1e-8, columns);
  if (n > columns) return e;
  const std::vector<double> h = spatial_hit_distribution(p, n);
  e.assign(static_cast<size_t>(std::max(k_count, 0)), 0.0);
  for (int k = 0; k < k_count; ++k) {
    if (k > matrix.last_diff || k >= matrix.dim) continue;
    double sum = 0.0;
    for (int j = k; j < n; ++j) sum += static_cast<double>(matrix.table[k][j]) * h[j];
    e[k] = sum;
  }
  return e;
}

double spatial_ssd(spatial_params& p, const Ex_HNum* matrix, const float* x, const float* y,
                   int K) {
  clamp_spatial(p);
  int k_count = 0;
  for (int i = 1; i <= K - 1; ++i) k_count = std::max(k_count, static_cast<int>(x[i]) + 1);
  std::vector<double> e;
  if (matrix) {
    e = spatial_expected(p, *matrix, k_count);
    if (e.empty() && k_count > 0) return 10.0;
  } else {
    e = spatial_hit_distribution(p, k_count);
  }
  double ssd = 0.0;
  for (int i = 1; i <= K - 1; ++i) {
    const int k = static_cast<int>(x[i]);
    const double d = (k >= 0 && k < k_count ? e[k] : 0.0) - y[i];
    ssd += d * d;
  }
  return ssd;
}
