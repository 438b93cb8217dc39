#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "taufit/model/registry.h"
#include "taufit/simulator/island_genealogy.h"
#include "taufit/simulator/model_replicate.h"
#include "tests/ratemodels/model_support.h"
#include "tests/simulator/sim_util.h"
#include "tests/support/spatial_params.h"

namespace {

using esttest::expansion_reference;
using simtest::reseed;

struct Case {
  double tau, theta0, theta1, M;
};

// Time (in tree units) of the most recent common ancestor of tips a and b.
double pair_time(const TTree& tree, int a, int b) {
  std::vector<const TNode*> up;
  for (const TNode* p = &tree.nodes[a]; p; p = p->ancestor) up.push_back(p);
  for (const TNode* q = &tree.nodes[b]; q; q = q->ancestor)
    if (std::find(up.begin(), up.end(), q) != up.end()) return q->time;
  return -1.0;
}

// Mean over replicates of the pairs' hit distribution, with the standard
// error of each class.  Each replicate contributes, for class j, the
// average over its pairs of Poisson(j; S) with S the pair's coalescence time
// in mutational units: the mismatch distribution the genealogy is expected
// to give, without the noise of the mutations (its mean is the same).
struct hit_means {
  std::vector<double> mean, se;
  // Share of the pairs that coalesced before the merge, and its standard
  // error.
  double early = 0.0, early_se = 0.0;
};

hit_means simulate_hits(const Case& c, int demes, int n, int replicates, int classes,
                        long seed) {
  reseed(seed);
  island_model m;
  m.demes = demes;
  m.M = c.M;
  m.merge_time = c.tau / c.theta1;
  m.ancestral_size = c.theta0 / c.theta1;
  std::vector<double> sum(classes, 0.0), squares(classes, 0.0), row(classes);
  double early_sum = 0.0, early_squares = 0.0;
  TTree tree;
  for (int r = 0; r < replicates; ++r) {
    tree.allocate(n);
    EXPECT_GE(island_genealogy(tree, m), 0);
    std::fill(row.begin(), row.end(), 0.0);
    int pairs = 0;
    double early = 0.0;
    for (int a = 0; a < n; ++a)
      for (int b = a + 1; b < n; ++b, ++pairs) {
        const double s = pair_time(tree, a, b) * c.theta1;
        if (s < c.tau) early += 1.0;
        for (int j = 0; j < classes; ++j)
          row[j] += std::exp(-s + j * std::log(s) - std::lgamma(j + 1.0));
      }
    for (int j = 0; j < classes; ++j) {
      const double v = row[j] / pairs;
      sum[j] += v;
      squares[j] += v * v;
    }
    early_sum += early / pairs;
    early_squares += (early / pairs) * (early / pairs);
  }
  hit_means h;
  h.early = early_sum / replicates;
  h.early_se = std::sqrt(
      std::max(early_squares / replicates - h.early * h.early, 0.0) / (replicates - 1.0));
  for (int j = 0; j < classes; ++j) {
    const double mean = sum[j] / replicates;
    const double var = (squares[j] / replicates - mean * mean) * replicates / (replicates - 1.0);
    h.mean.push_back(mean);
    h.se.push_back(std::sqrt(std::max(var, 0.0) / replicates));
  }
  return h;
}

// Largest |mean - expected| / se over the classes.  The standard error of a
// class that few replicates reach is floored by the binomial one of
// `draws` independent pairs, sqrt(p (1 - p) / draws), a lower bound of the
// true one (pairs of one genealogy are positively correlated).
double worst_z(const hit_means& h, const std::vector<double>& expected, double draws) {
  double worst = 0.0;
  for (size_t j = 0; j < h.mean.size(); ++j) {
    const double p = expected[j];
    const double se = std::max(h.se[j], std::sqrt(p * (1.0 - p) / draws));
    worst = std::max(worst, std::fabs(h.mean[j] - p) / std::max(se, 1e-12));
  }
  return worst;
}

const int kClasses = 30;

// Probability that the pair coalesces in its deme before tau, from the
// two-lineage process (rates in mutational units): together the pair
// coalesces at rate 1/theta1 and is split at rate M/theta1, so with
// a = (1 + M)/theta1 it is int_0^tau exp(-a s)/theta1 ds
// = (1 - exp(-a tau)) / (1 + M).
double early_coalescence(const Case& c, double M) {
  const double a = (1.0 + M) / c.theta1;
  return (1.0 - std::exp(-a * c.tau)) / (1.0 + M);
}

// With many demes (a migrant almost never meets the other lineage again)
// the simulated pairs follow the infinite-island hit distribution, and the
// share coalescing before tau is the two-lineage process's.  The same
// simulations are far from that share with M doubled or halved: a
// migration rate scaled wrongly in the simulator would fail.  5 standard
// errors over 30 classes: a correct simulator fails with a chance below
// 1e-4.
TEST(IslandGenealogy, MeanHitDistributionMatchesTheRangeExpansion) {
  const Case cases[] = {
      {5.0, 2.0, 10.0, 1.0},
      {4.0, 0.5, 5.0, 5.0},
      {8.0, 3.0, 20.0, 1.5},
  };
  long seed = 11;
  for (const Case& c : cases) {
    const int replicates = 60000;
    const double draws = replicates;
    const hit_means h = simulate_hits(c, 100000, 2, replicates, kClasses, seed++);
    const std::vector<double> expected =
        spatialtest::hits({c.tau, c.theta0, c.theta1, c.M}, kClasses);
    EXPECT_LT(worst_z(h, expected, draws), 5.0) << "tau " << c.tau << " M " << c.M;
    EXPECT_LT(std::fabs(h.early - early_coalescence(c, c.M)), 5.0 * h.early_se);
    for (double wrong : {0.5 * c.M, 2.0 * c.M})
      EXPECT_GT(std::fabs(h.early - early_coalescence(c, wrong)), 10.0 * h.early_se)
          << "tau " << c.tau << " M " << c.M << " vs " << wrong;
  }
}

// A sample of several genes: every pair has the pair's distribution, so
// the average over pairs has the same mean.
TEST(IslandGenealogy, PairsOfALargerSampleFollowTheSameDistribution) {
  const Case c{5.0, 2.0, 10.0, 1.0};
  const hit_means h = simulate_hits(c, 100000, 8, 8000, kClasses, 5);
  const double draws = 8000.0 * 28;
  const std::vector<double> expected =
      spatialtest::hits({c.tau, c.theta0, c.theta1, c.M}, kClasses);
  EXPECT_LT(worst_z(h, expected, draws), 5.0);
}

// Without migration the demes do not matter: the sudden expansion
// (an independent closed form).
TEST(IslandGenealogy, WithoutMigrationIsTheSuddenExpansion) {
  const Case c{3.0, 1.0, 15.0, 0.0};
  const hit_means h = simulate_hits(c, 100, 2, 60000, kClasses, 3);
  const double draws = 60000;
  std::vector<double> expected;
  for (int j = 0; j < kClasses; ++j) expected.push_back(expansion_reference(3.0, 1.0, 15.0, j));
  EXPECT_LT(worst_z(h, expected, draws), 5.0);
}

TEST(IslandGenealogy, TreeIsComplete) {
  reseed(4);
  TTree tree;
  ASSERT_EQ(tree.allocate(6), 1);
  island_model m;
  m.M = 3.0;
  m.merge_time = 0.7;
  m.ancestral_size = 0.2;
  ASSERT_GE(island_genealogy(tree, m), 0);
  // Every node but the root has an older ancestor; internal nodes come in
  // the order they join.
  for (int i = 0; i < 10; ++i) {
    ASSERT_NE(tree.nodes[i].ancestor, nullptr) << i;
    EXPECT_GE(tree.nodes[i].ancestor->time, tree.nodes[i].time) << i;
  }
  for (int i = 7; i <= 10; ++i) EXPECT_GE(tree.nodes[i].time, tree.nodes[i - 1].time);
  EXPECT_EQ(tree.nodes[10].ancestor, nullptr);
  EXPECT_EQ(tree.root(), &tree.nodes[10]);
}

TEST(IslandGenealogy, OutOfRangeModelsDrawNothing) {
  TTree tree;
  tree.allocate(3);
  island_model m;
  const island_model bad[] = {{0, 1.0, 1.0, 1.0},
                              {100, -1.0, 1.0, 1.0},
                              {100, NAN, 1.0, 1.0},
                              {100, 1.0, -1.0, 1.0},
                              {100, 1.0, 1.0, 0.0}};
  for (const island_model& b : bad) EXPECT_EQ(island_genealogy(tree, b), -1);
  TTree empty;
  EXPECT_EQ(island_genealogy(empty, m), -1);
}

// The whole replicate: with many sites (hits almost never fall twice on a
// site) the mean mismatch distribution is the hit distribution.  Standard
// errors from the replicates; the sites' rare second hits shift a class by
// well below one of them.
TEST(SpatialReplicate, MeanMismatchDistributionMatchesTheModel) {
  reseed(21);
  replicate_settings s;
  s.pop_size = 1000;
  s.sample_size = 5;
  s.m1 = 4000;
  s.m2 = 0;
  s.rate_ratio = 1.0f;
  s.gamma_alpha = -1.0f;
  const double M = 2.0;
  const demography_model::genealogy_plan plan =
      demography_model::spatial_model().genealogy({4.0, 1.0, 8.0, M});
  const int classes = 20, R = 2500;
  std::vector<double> sum(classes, 0.0), squares(classes, 0.0);
  std::vector<float> x(kRunArraySize), y(kRunArraySize);
  for (int r = 0; r < R; ++r) {
    float segregating = 0.0f;
    ASSERT_EQ(simulate_model_replicate(s, plan, 100000, x.data(), y.data(), classes, segregating),
              1);
    for (int j = 0; j < classes; ++j) {
      sum[j] += y[j + 1];
      squares[j] += static_cast<double>(y[j + 1]) * y[j + 1];
    }
  }
  hit_means h;
  for (int j = 0; j < classes; ++j) {
    const double mean = sum[j] / R;
    h.mean.push_back(mean);
    h.se.push_back(std::sqrt(std::max(squares[j] / R - mean * mean, 0.0) / (R - 1.0)));
  }
  const double draws = R * 10.0;
  const std::vector<double> expected = spatialtest::hits({4.0, 1.0, 8.0, M}, classes);
  EXPECT_LT(worst_z(h, expected, draws), 5.0);
  const std::vector<double> other = spatialtest::hits({4.0, 1.0, 8.0, 2 * M}, classes);
  EXPECT_GT(worst_z(h, other, draws), 5.0);
}

TEST(SpatialReplicate, RefusesWhatCannotBeSimulated) {
  replicate_settings s;
  s.pop_size = 1000;
  s.sample_size = 5;
  s.m1 = 100;
  std::vector<float> x(kRunArraySize), y(kRunArraySize);
  float seg = -1.0f;
  const demography_model::demography& spatial = demography_model::spatial_model();
  const demography_model::genealogy_plan plan = spatial.genealogy({1.0, 1.0, 5.0, 1.0});
  EXPECT_EQ(simulate_model_replicate(s, spatial.genealogy({1.0, 1.0, 5.0, -1.0}), 100, x.data(),
                                     y.data(), 20, seg),
            0);
  EXPECT_EQ(simulate_model_replicate(s, plan, 0, x.data(), y.data(), 20, seg), 0);
  s.sample_size = 1;
  EXPECT_EQ(simulate_model_replicate(s, plan, 100, x.data(), y.data(), 20, seg), 0);
  EXPECT_EQ(seg, -1.0f);
}

}  // namespace
