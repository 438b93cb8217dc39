// A model's hit distribution pushed through a model matrix: the mean
// number of differing sites against the hit distribution's generating
// function (independent of the product), and the matrix too small.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "taufit/model/registry.h"
#include "taufit/ratemodels/model_expected.h"
#include "tests/support/occupancy_table.h"

namespace {

using namespace demography_model;
using testsupport::fill_occupancy_table;

// With m equal-rate sites and no back mutation a site differs unless none
// of the J hits fell on it: E[differing] = m (1 - E[(1 - 1/m)^J]), and
// E[z^J] = integral f(s) e^(-s (1 - z)) ds over the coalescence density.
TEST(ModelExpected, MeanDifferingSitesFollowsTheHitGeneratingFunction) {
  const int m = 40;
  Ex_HNum table;
  fill_occupancy_table(table, m, 400);
  const double z = 1.0 - 1.0 / m;
  // Constant size: E[z^J] = 1 / (1 + theta (1 - z)).
  for (double theta : {0.5, 3.0, 12.0}) {
    const std::vector<double> e = model_expected(constant_model(), {theta}, table, m + 1);
    ASSERT_EQ(e.size(), static_cast<size_t>(m + 1));
    double mean = 0.0, total = 0.0;
    for (int k = 0; k <= m; ++k) mean += k * e[k], total += e[k];
    EXPECT_NEAR(total, 1.0, 1e-6);
    EXPECT_NEAR(mean, m * (1.0 - 1.0 / (1.0 + theta * (1.0 - z))), 2e-5) << theta;
  }
  // Exponential growth: the generating function by Simpson's rule over the
  // density written out from theta(s) = theta1 r^(s/tau).
  const double tau = 4.0, t0 = 1.0, t1 = 60.0, r = t0 / t1, lr = std::log(1.0 / r);
  auto density = [&](double s) {
    if (s < tau) {
      const double L = tau * (std::pow(r, -s / tau) - 1.0) / (t1 * lr);
      return std::exp(-L) / (t1 * std::pow(r, s / tau));
    }
    const double L = tau * (1.0 / r - 1.0) / (t1 * lr) + (s - tau) / t0;
    return std::exp(-L) / t0;
  };
  auto part = [&](double lo, double hi, int n) {
    const double h = (hi - lo) / n;
    auto g = [&](double s) {
      return density(std::min(s, std::nextafter(hi, lo))) * std::exp(-s * (1.0 - z));
    };
    double v = g(lo) + g(hi);
    for (int i = 1; i < n; ++i) v += (i % 2 ? 4.0 : 2.0) * g(lo + i * h);
    return v * h / 3.0;
  };
  const double pgf = part(0.0, tau, 20000) + part(tau, tau + 60.0, 60000);
  const std::vector<double> e = model_expected(exponential_model(), {tau, t0, t1}, table, m + 1);
  double mean = 0.0;
  for (int k = 0; k <= m; ++k) mean += k * e[k];
  EXPECT_NEAR(mean, m * (1.0 - pgf), 2e-5);
}

TEST(ModelExpected, TooSmallAMatrixGivesNothingAndTheSsdTen) {
  Ex_HNum table;
  fill_occupancy_table(table, 30, 50);
  // theta0 = 40 leaves far more than 1e-8 of the hits beyond 50 columns.
  EXPECT_TRUE(model_expected(constant_model(), {40.0}, table, 10).empty());
  float x[12], y[12];
  for (int i = 0; i < 12; ++i) x[i] = static_cast<float>(i - 1), y[i] = 0.1f;
  std::vector<double> p{40.0};
  EXPECT_EQ(model_ssd(constant_model(), p, &table, x, y, 11), 10.0);
  // Without a matrix the hits themselves: the SSD over classes 1 .. K - 1.
  p = {2.0};
  const std::vector<double> g = geometric_hits(2.0, 10);
  double want = 0.0;
  for (int i = 1; i <= 10; ++i) want += (g[i - 1] - y[i]) * (g[i - 1] - y[i]);
  EXPECT_NEAR(model_ssd(constant_model(), p, nullptr, x, y, 11), want, 1e-7);
  // Out-of-range values are clamped first.
  p = {-3.0};
  model_ssd(constant_model(), p, nullptr, x, y, 11);
  EXPECT_EQ(p[0], 1e-7);
}

// The matrix's reach along theta0 under constant size: the hits are
// geometric, P(J >= n) = q^n with q = theta / (1 + theta), so 50 columns
// hold all but 1e-8 of them up to q^50 = 1e-8, theta = q / (1 - q).
TEST(ModelExpected, TheReachOfTheMatrixIsWhereTheGeometricTailLeavesIt) {
  Ex_HNum table;
  fill_occupancy_table(table, 30, 50);
  const double q = std::pow(1e-8, 1.0 / 50.0), want = q / (1.0 - q);
  EXPECT_NEAR(table_reach(constant_model(), {1.0}, 0, table, 1000.0), want, 1e-5 * want);
  EXPECT_TRUE(matrix_holds(constant_model(), {0.99 * want}, table));
  EXPECT_FALSE(matrix_holds(constant_model(), {1.01 * want}, table));
  // Held up to the limit: no reach; not held at the value itself: the value.
  EXPECT_EQ(table_reach(constant_model(), {1.0}, 0, table, 0.9 * want), 0.0);
  EXPECT_EQ(table_reach(constant_model(), {3.0}, 0, table, 1000.0), 3.0);
}

}  // namespace
