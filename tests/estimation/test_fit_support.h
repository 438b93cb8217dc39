#ifndef TESTS_ESTIMATION_TEST_FIT_SUPPORT_H
#define TESTS_ESTIMATION_TEST_FIT_SUPPORT_H

// Helpers shared by the rate-model and estimation tests: class tables with a
// simple closed form, and a record ready for evaluation.

#include <algorithm>
#include <cmath>
#include <vector>

#include "taufit/estimation/ann_missmatch.h"
#include "taufit/ratemodels/ex_hnum.h"

namespace esttest {

// Table of a class of m equal-rate sites where a site differs once it has
// been hit (no back mutation): d = number of distinct sites among h uniform
// hits.  Built by the occupancy recursion, in double, so every column sums
// to 1.  Shaped like a loaded table file (rows 0 .. m, `cols` hit columns).
inline void fill_occupancy_table(Ex_HNum& t, int m, int cols) {
  t.allocate(std::max(m, cols) + 2);
  t.last_diff = m;
  t.n_hits = cols;
  t.n_sites = m;
  std::vector<double> p(m + 1, 0.0), q(m + 1, 0.0);
  p[0] = 1.0;
  for (int h = 0; h < cols; ++h) {
    for (int d = 0; d <= m; ++d) t.table[d][h] = static_cast<float>(p[d]);
    for (int d = 0; d <= m; ++d) {
      q[d] = p[d] * d / m;
      if (d > 0) q[d] += p[d - 1] * (m - d + 1) / m;
    }
    p.swap(q);
  }
}

// Gives the record its series storage whatever its construction did.
inline void prepare_record(ann_missmatch& r) {
  const size_t n = ann_missmatch::kSeriesCapacity;
  if (r.watterson.size() < n) r.watterson.assign(n, 0.0f);
  if (r.stationary0.size() < n) r.stationary0.assign(n, 0.0f);
  if (r.stationary1.size() < n) r.stationary1.assign(n, 0.0f);
}

// Independent double-precision value of the sudden-expansion probability of
// i differences (the closed sum, with tau^j / j! from lgamma).
inline double expansion_reference(double tau, double theta0, double theta1, int i) {
  auto F = [](double th, int k) { return std::pow(th / (th + 1.0), k) / (th + 1.0); };
  double sum = 0.0;
  for (int j = 0; j <= i; ++j)
    sum += (F(theta0, i - j) - F(theta1, i - j)) *
           std::exp(j * std::log(tau) - std::lgamma(j + 1.0) - tau * (theta1 + 1.0) / theta1);
  return F(theta1, i) + sum;
}

}  // namespace esttest

#endif
