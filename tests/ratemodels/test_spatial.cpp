#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "taufit/ratemodels/expected.h"
#include "taufit/ratemodels/model_matrices.h"
#include "tests/ratemodels/model_support.h"
#include "tests/support/spatial_params.h"

namespace {

using esttest::expansion_reference;
using esttest::fill_occupancy_table;
using spatialtest::spatial_params;

// P(j hits) by integrating the Poisson probability of j hits over the
// coalescence-time density of the two-phase process, by composite Simpson:
//   t < tau: the pair is still together with probability exp(-a t) and
//            coalesces at rate 1/theta1 (a = (1 + M)/theta1);
//   t > tau: what reached tau uncoalesced, together or apart, coalesces at
//            rate 1/theta0.
double integrated_probability(const spatial_params& p, int j) {
  const double a = (1.0 + p.M) / p.theta1;
  auto poisson = [j](double t) {
    if (t <= 0.0) return j == 0 ? 1.0 : 0.0;
    return std::exp(-t + j * std::log(t) - std::lgamma(j + 1.0));
  };
  auto simpson = [](auto f, double lo, double hi, int n) {
    const double h = (hi - lo) / n;
    double s = f(lo) + f(hi);
    for (int i = 1; i < n; ++i) s += (i % 2 ? 4.0 : 2.0) * f(lo + i * h);
    return s * h / 3.0;
  };
  // Probability of reaching tau uncoalesced: still together, or separated
  // by a migration at some s < tau.
  const double together = std::exp(-a * p.tau);
  const double separated = simpson(
      [&](double s) { return std::exp(-a * s) * p.M / p.theta1; }, 0.0, p.tau, 20000);
  const double before = simpson(
      [&](double t) { return std::exp(-a * t) / p.theta1 * poisson(t); }, 0.0, p.tau, 200000);
  const double span = 60.0 * (1.0 + p.theta0) + 4.0 * (j + 10);
  const double after = simpson(
      [&](double u) {
        return (together + separated) * std::exp(-u / p.theta0) / p.theta0 * poisson(p.tau + u);
      },
      0.0, span, 400000);
  return before + after;
}

struct Case {
  double tau, theta0, theta1, M;
};

TEST(SpatialHits, MatchesNumericalIntegrationOfTheTwoPhaseProcess) {
  const Case cases[] = {{3.0, 1.0, 20.0, 2.0},  {6.5, 0.3, 4.0, 0.5},  {1.0, 5.0, 50.0, 10.0},
                        {12.0, 2.0, 200.0, 1.0}, {40.0, 3.0, 30.0, 0.2}, {2.0, 2.0, 0.5, 4.0}};
  for (const Case& c : cases) {
    const spatial_params p{c.tau, c.theta0, c.theta1, c.M};
    const int n = static_cast<int>(2 * c.tau + 30);
    const std::vector<double> h = spatialtest::hits(p, n);
    for (int j : {0, 1, 2, 5, static_cast<int>(c.tau), n - 1}) {
      const double ref = integrated_probability(p, j);
      EXPECT_NEAR(h[j], ref, 1e-10 + 1e-8 * ref)
          << "tau " << c.tau << " theta0 " << c.theta0 << " theta1 " << c.theta1 << " M "
          << c.M << " j " << j;
    }
  }
}

TEST(SpatialHits, LargeTauAndManyHitsStayAccurateAndSumToOne) {
  const spatial_params p{300.0, 5.0, 1000.0, 3.0};
  const int n = spatialtest::hit_count(p, 1e-12, 5000);
  ASSERT_LE(n, 5000);
  const std::vector<double> h = spatialtest::hits(p, n);
  double sum = 0.0;
  for (double v : h) {
    ASSERT_TRUE(std::isfinite(v));
    ASSERT_GE(v, 0.0);
    sum += v;
  }
  EXPECT_NEAR(sum, 1.0, 1e-11);
  for (int j : {0, 150, 300, 420}) {
    const double ref = integrated_probability(p, j);
    EXPECT_NEAR(h[j], ref, 1e-14 + 1e-7 * ref) << "j " << j;
  }
}

// The two-lineage process itself, event by event, with the hits drawn as
// Poisson(T).  Per class, |observed - P| within 4.5 binomial standard errors.
TEST(SpatialHits, MatchesMonteCarloOfTheTwoLineageProcess) {
  const Case cases[] = {{4.0, 1.0, 10.0, 1.5}, {2.0, 0.5, 3.0, 6.0}};
  std::mt19937_64 rng(20261215);
  for (const Case& c : cases) {
    const spatial_params p{c.tau, c.theta0, c.theta1, c.M};
    const int reps = 200000;
    const int classes = 25;
    std::vector<int> count(classes + 1, 0);
    std::exponential_distribution<double> leave((1.0 + c.M) / c.theta1);
    std::exponential_distribution<double> ancestral(1.0 / c.theta0);
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    for (int r = 0; r < reps; ++r) {
      double t = leave(rng);
      if (t >= c.tau || u01(rng) >= 1.0 / (1.0 + c.M)) t = c.tau + ancestral(rng);
      std::poisson_distribution<int> hits(t);
      const int k = hits(rng);
      ++count[k < classes ? k : classes];
    }
    const std::vector<double> h = spatialtest::hits(p, classes);
    for (int k = 0; k < classes; ++k) {
      const double observed = static_cast<double>(count[k]) / reps;
      const double se = std::sqrt(h[k] * (1.0 - h[k]) / reps);
      EXPECT_NEAR(observed, h[k], 4.5 * se + 1e-9) << "M " << c.M << " class " << k;
    }
  }
}

TEST(SpatialHits, WithoutMigrationIsTheSuddenExpansion) {
  const Case cases[] = {{4.0, 2.0, 30.0, 0.0}, {0.5, 0.1, 100.0, 0.0}, {12.0, 3.0, 3.0, 0.0},
                        {25.0, 1.0, 500.0, 0.0}};
  for (const Case& c : cases) {
    const spatial_params p{c.tau, c.theta0, c.theta1, 0.0};
    const std::vector<double> h = spatialtest::hits(p, 80);
    expansion_params q;
    q.tau = static_cast<float>(c.tau);
    q.theta0 = static_cast<float>(c.theta0);
    q.theta1 = static_cast<float>(c.theta1);
    for (int j = 0; j < 80; ++j) {
      EXPECT_NEAR(h[j], expansion_reference(c.tau, c.theta0, c.theta1, j), 1e-12)
          << "tau " << c.tau << " j " << j;
      // The program's single-precision evaluation, to its rounding: its
      // terms are at most 1, so one unit in the last place of 1 (6e-8).
      EXPECT_NEAR(h[j], expansion_probability(q, j), 2e-6 * h[j] + 6e-8) << "j " << j;
    }
  }
}

// Through a model matrix: two classes of 30 and 20 equal-rate sites.
TEST(SpatialExpected, WithoutMigrationPushesTheSuddenExpansionThroughTheMatrix) {
  Ex_HNum h1, h2, m;
  fill_occupancy_table(h1, 30, 300);
  fill_occupancy_table(h2, 20, 300);
  ASSERT_EQ(BinProb(m, 50, 30, 20, 1.0f, h1, h2), 1);
  const spatial_params p{3.0, 1.0, 15.0, 0.0};
  const std::vector<double> e = spatialtest::expected(p, m, 30);
  ASSERT_EQ(e.size(), 30u);
  double total = 0.0;
  expansion_params q;
  q.tau = 3.0f;
  q.theta0 = 1.0f;
  q.theta1 = 15.0f;
  for (int k = 0; k < 30; ++k) {
    double ref = 0.0;
    for (int j = k; j < m.n_hits; ++j)
      ref += static_cast<double>(m.table[k][j]) * expansion_reference(3.0, 1.0, 15.0, j);
    // The evaluation leaves out a tail of at most 1e-8 of the hits.
    EXPECT_NEAR(e[k], ref, 1e-8) << "k " << k;
    // The program's own evaluation stops once a probability is below 1e-5.
    EXPECT_NEAR(e[k], expected_frequency(q, m, k), 1e-4) << "k " << k;
    total += e[k];
  }
  EXPECT_NEAR(total, 1.0, 1e-5);
}

// With theta1 at its floor (and M large: a tau far beyond the int range in
// units of the deme's rates) the pair either coalesces in its deme at once,
// with probability 1/(1 + M), or is split at once and coalesces in the
// ancestral population: the stationary distribution shifted by Poisson(tau).
TEST(SpatialHits, RatesBeyondTheIntRangeLeaveTheAncestralPhase) {
  for (double M : {0.0, 900.0, 1e12}) {
    const spatial_params p{5.0, 2.0, spatialtest::kFloor, M};
    const std::vector<double> h = spatialtest::hits(p, 200);
    double total = 0.0;
    for (int j = 0; j < 200; ++j) {
      double ref = 0.0;
      for (int i = 0; i <= j; ++i)
        ref += std::exp(-5.0 + i * std::log(5.0) - std::lgamma(i + 1.0)) *
               std::pow(2.0 / 3.0, j - i) / 3.0;
      const double early = 1.0 / (1.0 + M);
      ref = (j == 0 ? early : 0.0) + (1.0 - early) * ref;
      EXPECT_NEAR(h[j], ref, 1e-6) << "M " << M << " j " << j;
      total += h[j];
    }
    EXPECT_NEAR(total, 1.0, 1e-6) << "M " << M;
  }
}

TEST(SpatialExpected, TooSmallAMatrixIsRefused) {
  Ex_HNum h1, h2, m;
  fill_occupancy_table(h1, 30, 300);
  fill_occupancy_table(h2, 20, 300);
  ASSERT_EQ(BinProb(m, 50, 30, 20, 1.0f, h1, h2), 1);
  // Mean number of hits far beyond the 200 columns of the matrix.
  spatial_params p{400.0, 1.0, 15.0, 1.0};
  EXPECT_TRUE(spatialtest::expected(p, m, 30).empty());
  float x[3] = {0, 1, 2}, y[3] = {0, 0.1f, 0.1f};
  EXPECT_EQ(spatialtest::ssd(p, &m, x, y, 3), 10.0);
}

TEST(SpatialExpected, OutOfRangeValuesAreMovedToTheEdge) {
  spatial_params p{-1.0, std::nan(""), 0.0, -2.0};
  float x[3] = {0, 0, 1}, y[3] = {0, 0.5f, 0.5f};
  const double ssd = spatialtest::ssd(p, nullptr, x, y, 3);
  EXPECT_TRUE(std::isfinite(ssd));
  EXPECT_EQ(p.tau, spatialtest::kFloor);
  EXPECT_EQ(p.theta0, spatialtest::kFloor);
  EXPECT_EQ(p.theta1, spatialtest::kFloor);
  EXPECT_EQ(p.M, 0.0);
}

}  // namespace
