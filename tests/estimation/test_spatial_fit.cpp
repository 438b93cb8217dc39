#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "taufit/estimation/search.h"
#include "taufit/estimation/model_fit.h"
#include "taufit/ratemodels/model_matrices.h"
#include "tests/support/occupancy_table.h"
#include "taufit/model/registry.h"
#include "taufit/ratemodels/model_expected.h"

namespace {

using demography_model::demography;

struct Case {
  const demography& model;
  std::vector<double> truth;
  std::vector<double> start;
  bool matrix;  // through a 30 + 20 site matrix, else infinitely many sites
};

// The local fit: the coordinate search followed by the optimiser (for the
// spatial model the search alone stalls in the valleys where theta1 and M
// trade against each other; constant size and exponential growth go by the
// default plan: parameters in order, first steps 1, no ridges).  Classes
// i = 1 .. K - 1 hold x[i] = i - 1 differences, y[i] their exact expected
// frequency at the true parameters.
TEST(SearchModel, ExactExpectedDataGiveBackTheParameters) {
  Ex_HNum h1, h2, m;
  testsupport::fill_occupancy_table(h1, 30, 300);
  testsupport::fill_occupancy_table(h2, 20, 300);
  ASSERT_EQ(BinProb(m, 50, 30, 20, 1.0f, h1, h2), 1);
  const demography& spatial = demography_model::spatial_model();
  const Case cases[] = {
      {spatial, {4.0, 1.0, 20.0, 2.0}, {2.0, 0.5, 10.0, 1.0}, false},
      {spatial, {7.0, 0.5, 8.0, 0.7}, {3.0, 1.0, 30.0, 1.0}, false},
      {spatial, {5.0, 2.0, 15.0, 3.0}, {2.0, 1.0, 10.0, 1.0}, true},
      {demography_model::constant_model(), {3.0}, {1.0}, false},
      {demography_model::exponential_model(), {4.0, 0.5, 20.0}, {2.0, 1.0, 10.0}, false},
  };
  for (const Case& c : cases) {
    const int K = 36;
    std::vector<float> x(K), y(K);
    std::vector<double> e = c.matrix ? model_expected(c.model, c.truth, m, K)
                                     : c.model.hit_distribution(c.truth, K);
    ASSERT_EQ(e.size(), static_cast<size_t>(K));
    for (int i = 1; i < K; ++i) {
      x[i] = static_cast<float>(i - 1);
      y[i] = static_cast<float>(e[i - 1]);
    }
    model_search_settings settings;
    settings.tolerance = 1e-6;
    settings.max_steps = 5000;
    settings.refine = true;
    const model_search_outcome out = search_model_to(c.model, c.start, c.matrix ? &m : nullptr,
                                                     x.data(), y.data(), K, settings);
    EXPECT_LT(out.ssd, 1e-12) << c.model.name();
    EXPECT_TRUE(out.refine_ran);
    ASSERT_EQ(out.p.size(), c.truth.size());
    EXPECT_EQ(out.search_point.size(), c.truth.size());
    // The data are rounded to single precision: the point of least squares
    // lies within about 1e-6 of the truth, relative.
    for (size_t k = 0; k < c.truth.size(); ++k)
      EXPECT_NEAR(out.p[k], c.truth[k], 1e-4 * c.truth[k]) << c.model.name() << " " << k;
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

