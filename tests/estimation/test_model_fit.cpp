// The global fit of any model on exact expected data: counts made from each
// model at known parameters (through a model matrix, and under infinitely
// many sites) give the parameters back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "taufit/estimation/model_fit.h"
#include "taufit/model/registry.h"
#include "common/status.h"
#include "taufit/ratemodels/model_expected.h"
#include "taufit/simulator/model_replicate.h"
#include "tests/simulator/sim_util.h"
#include "tests/support/occupancy_table.h"

namespace {

using namespace demography_model;

struct Case {
  const char* model;
  std::vector<double> p;
};

TEST(ModelFit, ExactExpectedDataGiveTheParametersBack) {
  const Case cases[] = {{"constant", {3.0}},
                        {"demographic", {4.0, 1.0, 20.0}},
                        {"exponential", {4.0, 1.0, 20.0}},
                        {"exponential", {6.0, 0.5, 60.0}},
                        {"spatial", {3.0, 1.0, 10.0, 2.0}}};
  Ex_HNum table;
  testsupport::fill_occupancy_table(table, 300, 400);
  for (const Ex_HNum* matrix : {static_cast<const Ex_HNum*>(&table),
                                static_cast<const Ex_HNum*>(nullptr)}) {
    for (const Case& c : cases) {
      const demography& m = *find_model(c.model);
      const int K = 40;
      std::vector<float> x(K + 1), y(K + 1);
      const std::vector<double> e =
          matrix ? model_expected(m, c.p, *matrix, K) : m.hit_distribution(c.p, K);
      ASSERT_EQ(static_cast<int>(e.size()), K);
      for (int i = 1; i <= K; ++i) {
        x[i] = static_cast<float>(i - 1);
        y[i] = static_cast<float>(e[i - 1]);
      }
      const model_fit_outcome f = fit_model_to(m, {}, matrix, x.data(), y.data(), K);
      ASSERT_EQ(f.p.size(), c.p.size());
      EXPECT_LT(f.ssd, 1e-12) << c.model;
      for (size_t i = 0; i < c.p.size(); ++i)
        EXPECT_NEAR(f.p[i], c.p[i], 2e-3 * c.p[i] + 1e-4)
            << c.model << " " << m.parameters()[i].name << (matrix ? " (matrix)" : " (sites)");
    }
  }
}

// The default local runs (Levenberg-Marquardt on the fast objective) reach
// the SSD of the multi-start BOBYQA on model_ssd, the reference, within
// 1e-6: on exact expected data and on data sets simulated under each model
// (30 genes, 300 sites at equal rates through the occupancy table).
TEST(ModelFit, LevenbergMarquardtReachesTheSsdOfMultiStartBobyqa) {
  const Case cases[] = {{"constant", {3.0}},
                        {"demographic", {4.0, 1.0, 20.0}},
                        {"exponential", {4.0, 1.0, 20.0}},
                        {"exponential", {6.0, 0.5, 60.0}},
                        {"spatial", {3.0, 1.0, 10.0, 2.0}}};
  Ex_HNum table;
  testsupport::fill_occupancy_table(table, 300, 400);
  replicate_settings s;
  s.pop_size = 4000000;
  s.sample_size = 30;
  s.m1 = 300;
  s.m2 = 0;
  s.rate_ratio = 1.0f;
  s.gamma_alpha = 0.0f;
  s.transition_rate = 0.95f;
  model_fit_settings reference;
  reference.method = model_fit_method::bobyqa;
  simtest::reseed(2027);
  const int K = 40, replicates = 6;
  for (const Case& c : cases) {
    const demography& m = *find_model(c.model);
    for (int r = 0; r <= replicates; ++r) {
      std::vector<float> x(kRunArraySize, 0.0f), y(kRunArraySize, 0.0f);
      if (r == 0) {
        const std::vector<double> e = model_expected(m, c.p, table, K);
        ASSERT_EQ(static_cast<int>(e.size()), K);
        for (int i = 1; i <= K; ++i) {
          x[i] = static_cast<float>(i - 1);
          y[i] = static_cast<float>(e[i - 1]);
        }
      } else {
        float seg = 0.0f;
        ASSERT_EQ(simulate_model_replicate(s, m.genealogy(c.p), 100, x.data(), y.data(), K, seg),
                  1);
        take_notes();
      }
      const model_fit_outcome fast = fit_model_to(m, {c.p}, &table, x.data(), y.data(), K);
      const model_fit_outcome slow =
          fit_model_to(m, {c.p}, &table, x.data(), y.data(), K, reference);
      EXPECT_LE(fast.ssd, slow.ssd + 1e-6) << c.model << " data set " << r;
      // The SSD reported is the reference objective's at the point reported.
      std::vector<double> p = fast.p;
      EXPECT_NEAR(model_ssd(m, p, &table, x.data(), y.data(), K), fast.ssd, 1e-14);
    }
  }
}

TEST(ModelFit, ReportsTheBestPointItEvaluated) {
  // A bowl in the logarithms with its floor at (2, 5): the optimiser gets
  // there from the grid, and the SSD reported is the objective's there.
  const demography& m = *find_model("demographic");
  int calls = 0;
  const model_fit_outcome f = fit_model(
      m, {}, 3.0,
      [&](std::vector<double>& p) {
        ++calls;
        const double a = std::log(p[0] / 2.0), b = std::log(p[1] / 1.0), c = std::log(p[2] / 5.0);
        return a * a + b * b + c * c;
      });
  EXPECT_EQ(f.evaluations, calls);
  EXPECT_NEAR(f.p[0], 2.0, 1e-4);
  EXPECT_NEAR(f.p[1], 1.0, 1e-4);
  EXPECT_NEAR(f.p[2], 5.0, 1e-3);
  EXPECT_LT(f.ssd, 1e-8);
}

}  // namespace
