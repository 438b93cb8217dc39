// The model comparison's writers on a comparison made by hand (the exact
// text), and a comparison without bootstrap: the fits only.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "taufit/bootstrap/calibrate.h"
#include "taufit/estimation/model_comparison.h"
#include "taufit/model/registry.h"

namespace {

using namespace demography_model;

model_comparison by_hand() {
  model_comparison c;
  c.ran = true;
  c.list = "constant,demographic";
  c.classes = 12;
  compared_model k;
  k.model = &constant_model();
  k.estimate = {4.5};
  k.ssd = 0.02;
  k.replicates = 10;
  k.attempts = 11;
  k.p_value = 0.3;
  k.intervals = {{{0.99, 2.0, 8.0}, {0.95, 2.5, 7.0}, {0.9, 3.0, 6.5}}};
  compared_model d;
  d.model = &demographic_model();
  d.estimate = {3.0, 1.0, 20.0};
  d.ssd = 0.001;
  d.replicates = 10;
  d.attempts = 10;
  d.p_value = 0.6;
  for (int i = 0; i < 3; ++i)
    d.intervals.push_back({{0.99, 0.5, 9.0}, {0.95, 1.0, 8.0}, {0.9, 1.5, 7.0}});
  d.tested = true;
  d.improvement = 0.019;
  d.test_replicates = 10;
  d.p_constant = 0.0;
  c.models = {k, d};
  return c;
}

TEST(ModelComparison, ResultFileSection) {
  std::ostringstream out;
  write_model_comparison(out, by_hand());
  EXPECT_EQ(out.str(),
            "\nModels compared (--expansion constant,demographic):\n"
            "Each model fitted over the same 12 classes by least squares with the global "
            "optimiser; intervals and fit test from data sets simulated under each model's own "
            "fit.\n"
            "Model\tParameter\tEstimate\t95% lower\t95% upper\n"
            "constant\ttheta0\t4.5\t2.5\t7\n"
            "demographic\ttau\t3\t1\t8\n"
            "demographic\ttheta0\t1\t1\t8\n"
            "demographic\ttheta1\t20\t1\t8\n"
            "\nModel\tSSD\tReplicates\tFit-test P\tSSD improvement on constant size\tData sets\tP "
            "(constant size)\n"
            "constant\t0.02\t10\t0.3\t\n"
            "demographic\t0.001\t10\t0.6\t0.019\t10\t< 0.0909091\n"
            "Constant size is rejected at 5% in favour of: demographic\n");
  std::ostringstream none;
  write_model_comparison(none, model_comparison());
  EXPECT_EQ(none.str(), "");
}

TEST(ModelComparison, ConsoleLines) {
  std::ostringstream out;
  model_comparison c = by_hand();
  c.models[1].p_constant = 0.2;
  write_comparison_console(out, c);
  EXPECT_EQ(out.str(),
            "\nModels compared (--expansion constant,demographic):\n"
            "  constant: theta0 = 4.5 [2.5, 7]; SSD 0.02, fit-test P 0.3\n"
            "  demographic: tau = 3 [1, 8] theta0 = 1 [1, 8] theta1 = 20 [1, 8]; SSD 0.001, "
            "fit-test P 0.6, against constant size P 0.2\n"
            "Constant size is not rejected at 5% by any model.\n");
}

// Without replicates: each model fitted (exact expected data of a sudden
// expansion under infinitely many sites), nothing bootstrapped or tested.
TEST(ModelComparison, WithoutBootstrapOnlyTheFits) {
  const std::vector<double> h = demographic_model().hit_distribution({4.0, 1.0, 20.0}, 40);
  std::vector<float> x(kRunArraySize, 0.0f), y(kRunArraySize, 0.0f);
  for (int i = 1; i <= 40; ++i) {
    x[i] = static_cast<float>(i - 1);
    y[i] = static_cast<float>(h[i - 1]);
  }
  comparison_settings s;
  const model_comparison c = compare_models(
      {&constant_model(), &demographic_model(), &exponential_model()}, x.data(), y.data(), 40, s);
  ASSERT_EQ(c.models.size(), 3u);
  EXPECT_EQ(c.classes, 39);
  EXPECT_NEAR(c.models[1].estimate[0], 4.0, 0.01);
  EXPECT_LT(c.models[1].ssd, 1e-10);
  // Constant size is nested in the sudden expansion and in the growth.
  EXPECT_GT(c.models[0].ssd, c.models[1].ssd);
  EXPECT_GE(c.models[0].ssd, c.models[2].ssd);
  for (const compared_model& m : c.models) {
    EXPECT_EQ(m.replicates, 0);
    EXPECT_TRUE(m.intervals.empty());
    EXPECT_FALSE(m.tested);
  }
  std::ostringstream out;
  write_comparison_console(out, c);
  EXPECT_NE(out.str().find("No test against constant size without bootstrap replicates.\n"),
            std::string::npos);
}

// The models' double bootstrap arithmetic on the hand-worked table of
// tests/bootstrap/test_calibrate.cpp (20 replicates of 20 inner ones: P =
// 0.3; tau's 90% interval [1, 20] read at levels 0 and 0.95; theta0's 90%
// and 95% lower sides 1.1 and 1.0), then on random tables against the
// run's own calibration (calibrate_from_rows, three parameters in float).
TEST(ModelComparison, CalibrationArithmetic) {
  std::vector<model_calibration_row> rows;
  for (int b = 0; b < 20; ++b) {
    model_calibration_row r;
    r.value = {static_cast<double>((b * 7) % 20 + 1), 1.0 + 0.1 * b, 10.0 * (b + 1)};
    r.inner = 20;
    r.inner_attempts = 21;
    r.below = {b < 2 ? 0 : b - 2, 4, b};
    r.equal = {0, 2, 0};
    r.worse = b;
    rows.push_back(r);
  }
  const model_calibration c = calibrate_model_rows(rows, 5, {true, true, true}, 20);
  ASSERT_TRUE(c.ran);
  EXPECT_EQ(c.replicates_used, 20);
  EXPECT_EQ(c.inner_accepted, 400);
  EXPECT_EQ(c.inner_attempts, 420);
  EXPECT_DOUBLE_EQ(c.p_value, 0.3);
  ASSERT_EQ(c.intervals.size(), 3u);
  ASSERT_EQ(c.intervals[0].size(), 3u);
  EXPECT_DOUBLE_EQ(c.levels[0][2].first, 0.0);
  EXPECT_DOUBLE_EQ(c.levels[0][2].second, 0.95);
  EXPECT_EQ(c.intervals[0][2].lower, 1.0);
  EXPECT_EQ(c.intervals[0][2].upper, 20.0);
  EXPECT_DOUBLE_EQ(c.intervals[1][2].lower, 1.1);
  EXPECT_DOUBLE_EQ(c.intervals[1][1].lower, 1.0);

  std::mt19937 g(32);
  for (int table = 0; table < 20; ++table) {
    const int B = 15 + table * 7, inner = 10 + table % 5;
    std::vector<model_calibration_row> mine;
    std::vector<calibration_replicate> theirs;
    for (int b = 0; b < B; ++b) {
      model_calibration_row r;
      calibration_replicate t;
      r.inner = t.inner = b % 9 == 4 ? 0 : inner;  // some without inner replicates
      r.worse = t.worse = static_cast<int>(g() % (inner + 1));
      for (int k = 0; k < 3; ++k) {
        // Whole numbers / 4 (exact in float); some at the floor.
        const float v = g() % 6 == 0 ? 1e-5f : static_cast<float>(1 + g() % 400) / 4.0f;
        r.value.push_back(v);
        t.value[k] = v;
        const int below = static_cast<int>(g() % (inner + 1));
        const int equal = static_cast<int>(g() % (inner - below + 1));
        r.below.push_back(r.inner ? below : 0);
        r.equal.push_back(r.inner ? equal : 0);
        t.below[k] = r.below.back();
        t.equal[k] = r.equal.back();
      }
      mine.push_back(r);
      theirs.push_back(t);
    }
    const int observed_worse = static_cast<int>(g() % B);
    const model_calibration m = calibrate_model_rows(mine, observed_worse, {true, true, true}, inner);
    const calibration_outcome o = calibrate_from_rows(theirs, observed_worse, bootstrap_settings());
    ASSERT_TRUE(m.ran);
    ASSERT_TRUE(o.ran);
    EXPECT_DOUBLE_EQ(m.p_value, o.p_value) << table;
    for (int l = 0; l < 3; ++l)
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(static_cast<float>(m.intervals[k][l].lower), o.levels[l].lower[k].value)
            << table << " " << l << " " << k;
        EXPECT_EQ(static_cast<float>(m.intervals[k][l].upper), o.levels[l].upper[k].value);
        EXPECT_DOUBLE_EQ(m.levels[k][l].first, o.levels[l].lower[k].level);
        EXPECT_DOUBLE_EQ(m.levels[k][l].second, o.levels[l].upper[k].level);
        EXPECT_EQ(m.intervals[k][l].lower_limit, o.levels[l].lower[k].limit);
        EXPECT_EQ(m.intervals[k][l].upper_limit, o.levels[l].upper[k].limit);
      }
  }
}

}  // namespace
