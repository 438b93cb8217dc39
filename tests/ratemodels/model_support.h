#ifndef TESTS_RATEMODELS_MODEL_SUPPORT_H
#define TESTS_RATEMODELS_MODEL_SUPPORT_H

// Helpers shared by the rate-model and estimation tests: class tables with a
// simple closed form, series storage, and an independent value of the
// expansion formula.

#include <cmath>

#include "taufit/ratemodels/expected.h"
#include "tests/support/occupancy_table.h"

namespace esttest {

using testsupport::fill_occupancy_table;

// Gives the series their storage whatever was done to them before.
inline void prepare_series(expansion_series& s) {
  const size_t n = expansion_series::kSeriesCapacity;
  if (s.watterson.size() < n) s.watterson.assign(n, 0.0f);
  if (s.stationary0.size() < n) s.stationary0.assign(n, 0.0f);
  if (s.stationary1.size() < n) s.stationary1.assign(n, 0.0f);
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
