// Closed forms shared by the models (demography.h).
//
// two_phase_hits.  Let T be the coalescence time of the pair; the hits are
// Poisson(T).  For t < tau both lineages sit in one deme, where they coalesce
// at rate 1/theta1 and one of them migrates at rate M/theta1 (after which
// they stay apart until tau).  With a = (1 + M)/theta1 the density of
// coalescence before tau is exp(-a t)/theta1, and the pair reaches tau
// uncoalesced with probability c = (M + exp(-a tau))/(1 + M); from then on it
// coalesces at rate 1/theta0.  Integrating the Poisson probability over both
// phases:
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
#include <algorithm>
#include <cmath>

#include "taufit/model/demography.h"

namespace demography_model {

namespace {

double poisson_log(double x, int i) { return -x + i * std::log(x) - std::lgamma(i + 1.0); }

}  // namespace

std::vector<double> geometric_hits(double theta, int n) {
  std::vector<double> out(static_cast<size_t>(std::max(n, 0)), 0.0);
  const double r = theta / (1.0 + theta);
  double g = 1.0 / (1.0 + theta);
  for (int k = 0; k < n; ++k) {
    out[k] = g;
    g *= r;
  }
  return out;
}

void poisson_row(double x, int n, double* out) {
  if (n <= 0) return;
  if (!(x > 0.0)) {
    out[0] = 1.0;
    for (int j = 1; j < n; ++j) out[j] = 0.0;
    return;
  }
  // From the mode, where the term is largest, outwards: each step divides
  // by a factor of at least 1, so nothing overflows and the tails underflow
  // gracefully.
  const double fm = std::floor(x);
  const int m = fm >= n - 1 ? n - 1 : static_cast<int>(fm);
  out[m] = std::exp(poisson_log(x, m));
  for (int j = m; j > 0; --j) out[j - 1] = out[j] * (j / x);
  for (int j = m; j + 1 < n; ++j) out[j + 1] = out[j] * (x / (j + 1));
}

std::vector<double> two_phase_hits(double tau, double theta0, double theta1, double M, int n) {
  std::vector<double> out(static_cast<size_t>(std::max(n, 0)), 0.0);
  if (n <= 0) return out;
  const double a = (1.0 + M) / theta1;
  const double x = (a + 1.0) * tau;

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
  const double log_theta1 = std::log(theta1);
  const double c = (M + std::exp(-a * tau)) / (1.0 + M);
  const double r0 = theta0 / (1.0 + theta0);
  const double g0 = 1.0 / (1.0 + theta0);
  double s = 0.0;
  for (int j = 0; j < n; ++j) {
    s = r0 * s + std::exp(poisson_log(tau, j)) * g0;
    const double first = std::exp(-log_theta1 - (j + 1) * log_a1) * upper[j];
    out[j] = first + c * s;
  }
  return out;
}

}  // namespace demography_model
