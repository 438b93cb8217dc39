// The global fit of any model on exact expected data: counts made from each
// model at known parameters (through a model matrix, and under infinitely
// many sites) give the parameters back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "taufit/estimation/model_fit.h"
#include "taufit/model/registry.h"
#include "taufit/ratemodels/model_expected.h"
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
