// The model comparison's writers on a comparison made by hand (the exact
// text), and a comparison without bootstrap: the fits only.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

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

}  // namespace
