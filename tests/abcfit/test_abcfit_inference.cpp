// Rejection, regression adjustment and the logistic model choice on tables
// whose posterior is known in closed form.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "abcfit/abcfit.h"

namespace {

// A table of the models given, with statistic 0 ("mean") drawn by `draw`
// from the row's model and parameter; the other statistics are 0 and drop
// out (no scale).
template <typename Draw>
abcfit::Table toy_table(const std::vector<std::string>& models, double low, double high, std::size_t per_model,
                        Draw draw) {
  abcfit::Table t;
  t.settings.models = models;
  for (const std::string& m : models) t.settings.priors.push_back({m, abcfit::find_model(m)->parameters[0].name, low, high});
  t.stats = abcfit::statistics().size();
  t.max_parameters = 3;
  std::mt19937_64 gen(5);
  std::uniform_real_distribution<double> u(0, 1);
  for (std::size_t m = 0; m < models.size(); ++m)
    for (std::size_t i = 0; i < per_model; ++i) {
      const double x = std::exp(std::log(low) + u(gen) * (std::log(high) - std::log(low)));
      t.model_of.push_back(static_cast<std::uint32_t>(m));
      t.index_of.push_back(i);
      t.parameters.insert(t.parameters.end(), {x, x, x});
      std::vector<double> row(t.stats, 0.0);
      row[0] = draw(m, x, gen);
      t.values.insert(t.values.end(), row.begin(), row.end());
    }
  return t;
}

// s = ln x + N(0, sd^2), ln x uniform on [0, 4]: at s_obs = 2 the posterior
// of ln x is N(2, sd^2) (truncation far away).
TEST(AbcfitInference, RegressionAdjustmentRecoversTheGaussianPosterior) {
  const double sd = 0.3;
  const abcfit::Table t = toy_table({"constant"}, 1, std::exp(4.0), 40000, [&](std::size_t, double x, auto& gen) {
    std::normal_distribution<double> noise(0, sd);
    return std::log(x) + noise(gen);
  });
  abcfit::InferenceSettings s;
  s.statistics = {0};
  s.tolerance = 0.1;
  const std::vector<double> scales = abcfit::statistic_scales(t, s.statistics);
  std::vector<double> observed(t.stats, 0.0);
  observed[0] = 2;
  const abcfit::Inference inf = abcfit::infer(t, observed, s, scales);
  const abcfit::ParameterPosterior& p = inf.models[0].parameters[0];
  EXPECT_NEAR(std::log(p.median), 2, 0.03);
  EXPECT_NEAR(std::log(p.low95), 2 - 1.96 * sd, 0.06);
  EXPECT_NEAR(std::log(p.high95), 2 + 1.96 * sd, 0.06);
  EXPECT_NEAR(std::log(p.high50) - std::log(p.low50), 2 * 0.6745 * sd, 0.04);
}

// The same table with the data near an edge of the prior (ln x in [0, 4]):
// the posterior of ln x is N(s_obs, 0.3^2) cut at 0 and 4.  At s_obs = 0.5
// its 95% lower bound without the cut would be 0.5 - 1.96 x 0.3 = -0.09,
// outside the prior: the prior, not the data, sets it (the posterior's
// density at the edge is exp(-(0.5/0.3)^2/2) = 0.25 of its peak, 0.4 over
// the edge bin), while the 50% bound (0.30) is the data's.  At 0.9 or 2
// every bound is the data's (densities at the edge 0.011 and below).
TEST(AbcfitInference, BoundsAtTheEdgeOfThePriorAreFlaggedThoseInsideAreNot) {
  const double sd = 0.3;
  const abcfit::Table t = toy_table({"constant"}, 1, std::exp(4.0), 40000, [&](std::size_t, double x, auto& gen) {
    std::normal_distribution<double> noise(0, sd);
    return std::log(x) + noise(gen);
  });
  abcfit::InferenceSettings s;
  s.statistics = {0};
  s.tolerance = 0.1;
  const std::vector<double> scales = abcfit::statistic_scales(t, s.statistics);
  const struct {
    double observed;
    bool low[3], high[3];  // 50%, 90%, 95%
  } cases[] = {
      {2.0, {false, false, false}, {false, false, false}},
      {0.9, {false, false, false}, {false, false, false}},
      {0.5, {false, true, true}, {false, false, false}},
      {3.5, {false, false, false}, {false, true, true}},
  };
  for (const auto& c : cases) {
    std::vector<double> observed(t.stats, 0.0);
    observed[0] = c.observed;
    const auto result = abcfit::infer(t, observed, s, scales);
    const abcfit::ParameterPosterior& p = result.models[0].parameters[0];
    for (int l = 0; l < abcfit::kIntervalLevels; ++l) {
      EXPECT_EQ(p.low_at_edge[l], c.low[l]) << c.observed << " level " << l << " " << p.low_edge_density;
      EXPECT_EQ(p.high_at_edge[l], c.high[l]) << c.observed << " level " << l << " " << p.high_edge_density;
    }
  }
}

// The thresholds are the normal density at the level's bound over its peak.
TEST(AbcfitInference, EdgeThresholdsAreTheNormalDensityAtEachBound) {
  EXPECT_NEAR(abcfit::edge_density_threshold(0), 0.7965, 1e-4);
  EXPECT_NEAR(abcfit::edge_density_threshold(1), 0.2585, 1e-4);
  EXPECT_NEAR(abcfit::edge_density_threshold(2), 0.1465, 1e-4);
}

// Two models, s ~ N(0, 1) or N(1, 1), equal prior weight: the posterior of
// the second at s is 1 / (1 + exp(0.5 - s)).
TEST(AbcfitInference, LogisticModelProbabilities) {
  const abcfit::Table t =
      toy_table({"constant", "demographic"}, 1, 10, 40000, [](std::size_t m, double, auto& gen) {
        std::normal_distribution<double> z(m == 0 ? 0.0 : 1.0, 1.0);
        return z(gen);
      });
  abcfit::InferenceSettings s;
  s.statistics = {0};
  s.tolerance = 0.2;
  const std::vector<double> scales = abcfit::statistic_scales(t, s.statistics);
  for (const double at : {-0.5, 0.5, 1.5}) {
    std::vector<double> observed(t.stats, 0.0);
    observed[0] = at;
    const abcfit::Inference inf = abcfit::infer(t, observed, s, scales);
    ASSERT_TRUE(inf.logistic_ok);
    EXPECT_NEAR(inf.models[1].probability, 1 / (1 + std::exp(0.5 - at)), 0.03) << "at " << at;
    EXPECT_NEAR(inf.models[0].probability + inf.models[1].probability, 1, 1e-12);
  }
}

// A row left out is not among the kept ones: its own statistics would
// otherwise be the nearest (distance 0).
TEST(AbcfitInference, ExcludedRowIsNotUsed) {
  const abcfit::Table t = toy_table({"constant"}, 1, 10, 2000, [](std::size_t, double x, auto&) { return x; });
  abcfit::InferenceSettings s;
  s.statistics = {0};
  s.tolerance = 0.001;  // two rows kept at least... the minimum is 2 (p + 2)
  const std::vector<double> scales = abcfit::statistic_scales(t, s.statistics);
  std::vector<double> observed(t.stats_of(100), t.stats_of(100) + t.stats);
  const abcfit::Inference with = abcfit::infer(t, observed, s, scales);
  const abcfit::Inference without = abcfit::infer(t, observed, s, scales, 100);
  // Kept rows weigh 1 - (d/delta)^2; with the row the nearest is exact.
  EXPECT_NE(with.models[0].parameters[0].median, without.models[0].parameters[0].median);
}

}  // namespace
