#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "taufit/simulator/simulate_replicate.h"
#include "taufit/estimation/ann_missmatch.h"
#include "taufit/ratemodels/model_matrices.h"
#include "tests/estimation/test_fit_support.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped.h"

namespace {

using esttest::expansion_reference;
using esttest::fill_occupancy_table;
using esttest::prepare_record;

class Fit : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.entered()); }
  void TearDown() override { ASSERT_TRUE(dir_.restore()); }

  static void setup(ann_missmatch& r, int m1, int m2, float rate) {
    prepare_record(r);
    Ex_HNum h1, h2;
    fill_occupancy_table(h1, m1, 300);
    fill_occupancy_table(h2, m2, 300);
    ASSERT_EQ(BinProb(r.mismatch_table, m1 + m2, m1, m2, rate, h1, h2), 1);
  }

  testsupport::InTempDir dir_;
  float x_[kRunArraySize] = {};
  float y_[kRunArraySize] = {};
};

TEST_F(Fit, FlatObjectiveHalvesEveryStepAndIsNeverConverged) {
  // With K = 1 no class enters: every trial has SSD 0, none is strictly
  // better, and the three steps halve once per iteration.  An objective
  // that never changed tells nothing of a minimum: the search stops after
  // 14 iterations but is not converged (a table too small for the input
  // scores every point alike in the same way).
  ann_missmatch r;
  setup(r, 10, 10, 1.0f);
  const std::string slashes(3 * 14, '/');
  struct Case {
    bool rh;
    std::string head;
  } cases[] = {{false, "Solving least squares ...\nStep:"},
               {true, "Solving least squares (Rogers and Harpending model...\nStep:"}};
  for (const Case& c : cases) {
    r.tau = 2.0f;
    r.theta0 = 1.0f;
    r.theta1 = 10.0f;
    r.ssd = -1.0f;
    testing::internal::CaptureStdout();
    const int ok = c.rh ? r.fit_least_squares_rh(x_, y_, 1, 900, 0.0001f)
                        : r.fit_least_squares(x_, y_, 1, 900, 0.0001f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              c.head + slashes + " no convergence: the SSD never changed in 14 steps\n");
    EXPECT_EQ(ok, 0);
    EXPECT_TRUE(r.last_search.flat);
    EXPECT_FALSE(r.last_search.converged);
    EXPECT_EQ(r.last_search.steps, 14);
    EXPECT_EQ(r.tau, 2.0f);
    EXPECT_EQ(r.theta0, 1.0f);
    EXPECT_EQ(r.theta1, 10.0f);
    EXPECT_EQ(r.ssd, 0.0f);
  }
}

TEST_F(Fit, StepLimitStopsTheSearch) {
  ann_missmatch r;
  setup(r, 10, 10, 1.0f);
  struct Case {
    int limit;
    std::string out;
  } cases[] = {{0, "Solving least squares ...\nStep: no convergence after 0 steps\n"},
               {-3, "Solving least squares ...\nStep: no convergence after 0 steps\n"},
               {5, "Solving least squares ...\nStep:" + std::string(15, '/') +
                       " no convergence after 5 steps\n"}};
  for (const Case& c : cases) {
    r.tau = 2.0f;
    r.theta0 = 1.0f;
    r.theta1 = 10.0f;
    r.ssd = -1.0f;
    testing::internal::CaptureStdout();
    EXPECT_EQ(r.fit_least_squares(x_, y_, 1, c.limit, 0.0001f), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(r.ssd, 0.0f);  // evaluated at the final values even so
  }
}

TEST_F(Fit, RejectedDownwardTheta1MoveLeavesTheta0Lowered) {
  // Flat objective, tolerance 0.6.  Iteration 1 rejects every move and
  // halves the steps (theta1 5 -> 2.5, theta0 and tau 1 -> 0.5); the theta1
  // measure 2.5 / 4 keeps the search going.  In iteration 2 theta0 and tau
  // are fixed; theta1's upward trial is rejected, the downward one starts
  // from 3 (not from the rejected 5.5) and gives 0.5, which pulls theta0
  // from 1 down to 0.5.  It is rejected too: theta1 returns to 3 while
  // theta0 keeps 0.5.  Measure 1.25 / 4 then ends the search.
  ann_missmatch r;
  setup(r, 10, 10, 1.0f);
  for (bool rh : {false, true}) {
    r.tau = 2.0f;
    r.theta0 = 1.0f;
    r.theta1 = 3.0f;
    testing::internal::CaptureStdout();
    const int ok = rh ? r.fit_least_squares_rh(x_, y_, 1, 900, 0.6f)
                      : r.fit_least_squares(x_, y_, 1, 900, 0.6f);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(out.find("Step:")),
              "Step://// no convergence: the SSD never changed in 2 steps\n")
        << rh;
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(r.theta1, 3.0f);
    EXPECT_EQ(r.theta0, 0.5f);
    EXPECT_EQ(r.tau, 2.0f);
  }
}

// Observed distribution made from known parameters and rounded to counts
// out of `pairs`; k classes, zeros above.
template <class Expected>
void make_counts(float* x, float* y, int k, double pairs, Expected expected) {
  double total = 0;
  for (int i = 1; i <= k; ++i) {
    x[i] = i - 1.0f;
    y[i] = static_cast<float>(std::round(expected(i - 1) * pairs));
    total += y[i];
  }
  for (int i = k + 1; i < 110; ++i) x[i] = i - 1.0f;
  for (int i = 1; i <= k; ++i) y[i] = static_cast<float>(y[i] / total);
}

TEST_F(Fit, RateModelFitRecoversKnownParameters) {
  ann_missmatch r;
  setup(r, 40, 60, 3.0f);
  const double tau = 5, theta0 = 1, theta1 = 50;
  const Ex_HNum& m = r.mismatch_table;
  make_counts(x_, y_, 30, 20000, [&](int k) {
    double e = 0;
    for (int j = k; j < m.n_hits; ++j)
      e += m.table[k][j] * expansion_reference(tau, theta0, theta1, j);
    return e;
  });
  r.tau = 2.0f;
  r.theta0 = 3.0f;
  r.theta1 = 20.0f;
  testing::internal::CaptureStdout();
  const int ok = r.fit_least_squares(x_, y_, 40, 900, 0.0001f);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ok, 1) << out;
  EXPECT_NEAR(r.tau, tau, 0.05);
  EXPECT_NEAR(r.theta0, theta0, 0.05);
  EXPECT_NEAR(r.theta1, theta1, 0.05 * theta1);
  EXPECT_LT(r.ssd, 1e-6f);
  EXPECT_EQ(r.ssd, r.expected_mismatch(x_, y_, 40));
}

TEST_F(Fit, RogersHarpendingFitRecoversKnownParameters) {
  ann_missmatch r;
  prepare_record(r);
  const double tau = 5, theta0 = 1, theta1 = 50;
  make_counts(x_, y_, 30, 20000,
              [&](int k) { return expansion_reference(tau, theta0, theta1, k); });
  r.tau = 2.0f;
  r.theta0 = 3.0f;
  r.theta1 = 20.0f;
  testing::internal::CaptureStdout();
  const int ok = r.fit_least_squares_rh(x_, y_, 30, 900, 0.0001f);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ok, 1) << out;
  EXPECT_NEAR(r.tau, tau, 0.05);
  EXPECT_NEAR(r.theta0, theta0, 0.05);
  EXPECT_NEAR(r.theta1, theta1, 0.05 * theta1);
  EXPECT_LT(r.ssd, 1e-6f);
}

}  // namespace
