#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "taufit/estimation/search.h"
#include "taufit/estimation/model_fit.h"
#include "taufit/ratemodels/model_matrices.h"
#include "tests/support/occupancy_table.h"
#include "tests/support/spatial_params.h"

namespace {

using spatialtest::spatial_params;

struct Case {
  spatial_params truth;
  spatial_params start;
  bool matrix;  // through a 30 + 20 site matrix, else infinitely many sites
};

// The coordinate search followed by the optimiser (the search alone stalls
// in the valleys where theta1 and M trade against each other).  Classes
// i = 1 .. K - 1 hold x[i] = i - 1 differences, y[i] their exact expected
// frequency at the true parameters.
TEST(SpatialFit, ExactExpectedDataGiveBackTheParameters) {
  Ex_HNum h1, h2, m;
  testsupport::fill_occupancy_table(h1, 30, 300);
  testsupport::fill_occupancy_table(h2, 20, 300);
  ASSERT_EQ(BinProb(m, 50, 30, 20, 1.0f, h1, h2), 1);
  const Case cases[] = {
      {{4.0, 1.0, 20.0, 2.0}, {2.0, 0.5, 10.0, 1.0}, false},
      {{7.0, 0.5, 8.0, 0.7}, {3.0, 1.0, 30.0, 1.0}, false},
      {{5.0, 2.0, 15.0, 3.0}, {2.0, 1.0, 10.0, 1.0}, true},
  };
  for (const Case& c : cases) {
    const int K = 36;
    std::vector<float> x(K), y(K);
    std::vector<double> e = c.matrix ? spatialtest::expected(c.truth, m, K)
                                     : spatialtest::hits(c.truth, K);
    ASSERT_EQ(e.size(), static_cast<size_t>(K));
    for (int i = 1; i < K; ++i) {
      x[i] = static_cast<float>(i - 1);
      y[i] = static_cast<float>(e[i - 1]);
    }
    model_search_settings settings;
    settings.tolerance = 1e-6;
    settings.max_steps = 5000;
    settings.refine = true;
    const model_search_outcome out =
        search_model_to(spatialtest::spatial(), spatialtest::values(c.start),
                        c.matrix ? &m : nullptr, x.data(), y.data(), K, settings);
    const spatial_params f = spatialtest::params(out.p);
    EXPECT_LT(out.ssd, 1e-12);
    // The data are rounded to single precision: the point of least squares
    // lies within about 1e-6 of the truth, relative.
    const double rel = 1e-4;
    EXPECT_NEAR(f.tau, c.truth.tau, rel * c.truth.tau);
    EXPECT_NEAR(f.theta0, c.truth.theta0, rel * c.truth.theta0);
    EXPECT_NEAR(f.theta1, c.truth.theta1, rel * c.truth.theta1);
    EXPECT_NEAR(f.M, c.truth.M, rel * c.truth.M);
    EXPECT_TRUE(out.refine_ran);
  }
}

}  // namespace

// The coordinate search both fits share, on a bowl whose minimum (3, -2)
// lies below the second axis's floor 0: it ends at (3, 0), within the
// tolerance, and every axis that stalls is reported.
TEST(CoordinateDescent, FindsTheMinimumWithinTheFloor) {
  double x = 0.0, y = 5.0;
  int evaluations = 0;
  std::vector<search_axis<double>> axes(2);
  axes[0].value = &x;
  axes[0].step = 1.0;
  axes[1].value = &y;
  axes[1].step = 1.0;
  axes[1].floored = true;
  axes[1].floor = 0.0;
  axes[1].relative = true;
  int stalls[2] = {0, 0};
  const descent_end<double> end = coordinate_descent(
      axes,
      [&] {
        ++evaluations;
        return (x - 3.0) * (x - 3.0) + (y + 2.0) * (y + 2.0);
      },
      100, 1e-4, [&](size_t a) { ++stalls[a]; });
  EXPECT_LE(end.measure, 1e-4);
  EXPECT_LT(end.steps, 100);
  EXPECT_NEAR(x, 3.0, 1e-4);
  EXPECT_EQ(y, 0.0);
  // Halving from 1 to below 1e-4 takes 14 stalls per axis.
  EXPECT_EQ(stalls[0], 14);
  EXPECT_EQ(stalls[1], 14);
  EXPECT_GT(evaluations, 0);
}

namespace {

// The local fit with the default plan of the other models (parameters in
// order, first steps 1, no ridges): exact expected data of constant size and
// of exponential growth (infinitely many sites) give the parameters back.
TEST(SearchModel, OtherModelsWithTheDefaultPlan) {
  struct Case {
    const demography_model::demography* model;
    std::vector<double> truth, start;
  };
  const Case cases[] = {
      {&demography_model::constant_model(), {3.0}, {1.0}},
      {&demography_model::exponential_model(), {4.0, 0.5, 20.0}, {2.0, 1.0, 10.0}},
  };
  for (const Case& c : cases) {
    const int K = 40;
    const std::vector<double> e = c.model->hit_distribution(c.truth, K);
    std::vector<float> x(K), y(K);
    for (int i = 1; i < K; ++i) {
      x[i] = static_cast<float>(i - 1);
      y[i] = static_cast<float>(e[i - 1]);
    }
    model_search_settings settings;
    settings.tolerance = 1e-7;
    settings.max_steps = 5000;
    settings.refine = true;
    const model_search_outcome f =
        search_model_to(*c.model, c.start, nullptr, x.data(), y.data(), K, settings);
    EXPECT_LT(f.ssd, 1e-12) << c.model->name();
    ASSERT_EQ(f.p.size(), c.truth.size());
    for (size_t k = 0; k < c.truth.size(); ++k)
      EXPECT_NEAR(f.p[k], c.truth[k], 1e-3 * c.truth[k]) << c.model->name() << " " << k;
    EXPECT_EQ(f.search_point.size(), c.truth.size());
  }
}

}  // namespace
