// The simulator under each model's genealogy plan: the mean mismatch
// distribution of many simulated samples against the model's hit
// distribution (many sites at equal rates, so hits are nearly differences),
// within Monte-Carlo error.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/status.h"
#include "taufit/model/registry.h"
#include "taufit/simulator/model_replicate.h"
#include "tests/simulator/sim_util.h"

namespace {

using namespace demography_model;

struct Case {
  const char* model;
  std::vector<double> p;
};

TEST(ModelReplicate, MeanDistributionMatchesTheModel) {
  const Case cases[] = {{"constant", {3.0}},
                        {"demographic", {4.0, 0.5, 30.0}},
                        {"exponential", {4.0, 0.5, 30.0}},
                        {"exponential", {2.0, 1.0, 200.0}},
                        {"spatial", {4.0, 1.0, 8.0, 2.0}}};
  simtest::reseed(424242);
  replicate_settings s;
  s.pop_size = 4000000;
  s.sample_size = 10;
  s.m1 = 10000;
  s.m2 = 0;
  s.rate_ratio = 1.0f;
  s.gamma_alpha = 0.0f;  // every site equally likely
  s.transition_rate = 0.95f;
  const int R = 1500, classes = 20;
  for (const Case& c : cases) {
    const demography& m = *find_model(c.model);
    const genealogy_plan plan = m.genealogy(c.p);
    std::vector<double> sum(classes, 0.0), sum2(classes, 0.0);
    double mean_sum = 0.0, mean_sum2 = 0.0;
    std::vector<float> x(kRunArraySize), y(kRunArraySize);
    for (int r = 0; r < R; ++r) {
      float seg = 0.0f;
      ASSERT_EQ(simulate_model_replicate(s, plan, 1000, x.data(), y.data(), classes, seg), 1);
      double mean = 0.0;
      for (int k = 0; k < classes + 9; ++k) mean += k * y[k + 1];
      mean_sum += mean;
      mean_sum2 += mean * mean;
      for (int k = 0; k < classes; ++k) {
        sum[k] += y[k + 1];
        sum2[k] += static_cast<double>(y[k + 1]) * y[k + 1];
      }
    }
    take_notes();
    const std::vector<double> h = m.hit_distribution(c.p, 400);
    double want_mean = 0.0;
    for (int j = 0; j < 400; ++j) want_mean += j * h[j];
    for (int k = 0; k < classes; ++k) {
      const double mean = sum[k] / R;
      const double se = std::sqrt(std::max(0.0, sum2[k] / R - mean * mean) / R);
      EXPECT_NEAR(mean, h[k], 4.0 * se + 2e-3) << c.model << " class " << k;
    }
    const double mean = mean_sum / R;
    const double se = std::sqrt((mean_sum2 / R - mean * mean) / R);
    // Classes beyond classes + 8 are not counted: the cases keep them
    // negligible.
    EXPECT_NEAR(mean, want_mean, 4.0 * se + 0.02) << c.model << " mean differences";
  }
}

TEST(ModelReplicate, RefusesPlansItCannotDraw) {
  replicate_settings s;
  s.pop_size = 1000;
  s.sample_size = 5;
  s.m1 = 100;
  s.gamma_alpha = 0.0f;
  std::vector<float> x(kRunArraySize), y(kRunArraySize);
  float seg = -1.0f;
  genealogy_plan empty;
  EXPECT_EQ(simulate_model_replicate(s, empty, 10, x.data(), y.data(), 5, seg), 0);
  genealogy_plan islands = spatial_model().genealogy({2.0, 1.0, 3.0, 1.0});
  islands.history.push_back({5.0, 2.0, 0.0});  // ancestral history of two epochs
  EXPECT_EQ(simulate_model_replicate(s, islands, 10, x.data(), y.data(), 5, seg), 0);
  genealogy_plan bad = constant_model().genealogy({2.0});
  bad.history[0].theta = -1.0;
  EXPECT_EQ(simulate_model_replicate(s, bad, 10, x.data(), y.data(), 5, seg), 0);
  // A history that declines into the past for ever never lets two lineages
  // meet beyond a point: when the tree needs a date past it, nothing is drawn.
  genealogy_plan shrinking;
  shrinking.history = {{0.0, 1.0, -50.0}};
  s.sample_size = 40;
  int drawn = 0;
  for (int i = 0; i < 20; ++i)
    drawn += simulate_model_replicate(s, shrinking, 10, x.data(), y.data(), 5, seg);
  EXPECT_LT(drawn, 20);
  take_notes();
}

}  // namespace
