/*
 * Checks how mutations are laid on a genealogy and how the rates per site are built, searched,
 * redrawn and logged. Exact tests replay the random stream: they reseed, draw the expected values
 * in the order the simulator has to use, reseed with the same number and run the code, so a draw
 * too many or in the wrong place shows up. Statistical tests compare long runs with theory to
 * within about four standard errors. The rates read by the simulator sit in the global gamma_rates
 * and the log is a file in the current directory, so the fixture enters a fresh directory and
 * releases the rates before and after each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "numeric/deviates.h"
#include "taufit/simulator/deme_collection.h"
#include "taufit/simulator/gamma_rates.h"
#include "taufit/simulator/rates_log.h"
#include "tests/simulator/sim_util.h"
#include "tests/support/notes.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped.h"

namespace {

using simtest::AllocFailure;
using simtest::next_uniform;
using simtest::one_deme;
using simtest::reseed;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using testsupport::read_file;

// The tests that write files run in a fresh directory with a fresh log.
class InTempDir : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.entered());
    start_rates_log();
    // sprinkle_mutations redraws a table whose length fits and builds one otherwise, so rates left
    // by another test would change both the values and the draws.
    gamma_rates.release();
  }
  void TearDown() override { gamma_rates.release(); }
  std::string log() const { return read_file(dir_.file("gamma_distr.txt")); }
  testsupport::InTempDir dir_;
};

// Two tips under a root dated `height` generations.
struct Cherry {
  TTree t;
  // The tips stay at time 0, so each branch is `height` long and gets height * mu hits on average.
  explicit Cherry(double height) {
    // Two tips need three nodes: the tips come first and the root is the last.
    t.allocate(2);
    TNode& root = t.nodes[2];
    root.time = height;
    root.left = &t.nodes[0];
    root.right = &t.nodes[1];
    t.nodes[0].ancestor = &root;
    t.nodes[1].ancestor = &root;
  }
  int mutate(float mu, int sites, float a, float ts) {
    // A positive seed does not rewind the generator. The stream set by reseed runs on, so repeated
    // calls on one tree give new mutations.
    long seed = 1;
    return mutate_subtree(t.nodes[2], mu, seed, 0, sites, 2, a, ts);
  }
  std::int32_t state(int node, int site) const { return t.nodes[node].sequence->data[site]; }
};

// A single tip is its own root: it gets the root's random states, and there is no branch to carry
// a hit.
TEST(Mutations, OneTipGetsARandomSequenceAndNoMutation) {
  TDemeCollection c;
  ASSERT_EQ(one_deme(c, 1), 1);
  reseed(31);
  std::vector<int> expected;
  for (int i = 0; i < 12; ++i) expected.push_back(static_cast<int>(next_uniform() * 4));
  // The second reseed comes before build_genealogy, so the test also requires that the genealogy
  // of one tip uses no random number.
  reseed(31);
  c.build_genealogy(1.0, 1.0, 100);
  EXPECT_EQ(c.sprinkle_mutations(0.5f, 12, 2, 0.0f, 1.0f, 1.0f, 0.95f), 0);
  const TNode& tip = c.tree.nodes[0];
  ASSERT_NE(tip.sequence, nullptr);
  EXPECT_EQ(tip.site_count, 12);
  EXPECT_EQ(tip.branch_mutations, 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(tip.sequence->data[i], expected[i]) << i;
}

// With ts 1 each hit is a transition, which flips the lowest bit of the state. An even number of
// hits restores the root's state: from 2, three hits give 3, 2, 3, which is 2 ^ 1.
TEST(Mutations, RepeatedTransitionsAtOneSiteFollowTheParity) {
  reseed(41);
  Cherry c(3.0);
  for (int r = 0; r < 300; ++r) {
    const int total = c.mutate(1.0f, 1, 0.0f, 1.0f);
    // The tree is reused in each round, so this also fails if a call adds to the old counters
    // instead of starting them afresh.
    EXPECT_EQ(total, c.t.nodes[0].branch_mutations + c.t.nodes[1].branch_mutations);
    EXPECT_EQ(c.t.nodes[2].branch_mutations, 0);
    for (int tip = 0; tip < 2; ++tip) {
      const int hits = c.t.nodes[tip].branch_mutations;
      EXPECT_EQ(c.state(tip, 0), c.state(2, 0) ^ (hits & 1)) << hits;
    }
  }
}

// Root 4 over node 3 (tips 0 and 1) and tip 2.  The left subtree is done
// whole before the right branch draws its count: root states, then for each
// branch in depth-first order its Poisson count and the draws of its hits.
TEST(Mutations, BranchesAreDrawnDepthFirstLeftBeforeRight) {
  for (long seed : {141L, 142L, 143L, 144L, 145L}) {
    TTree t;
    ASSERT_EQ(t.allocate(3), 1);
    t.nodes[3].time = 1.5;
    t.nodes[4].time = 2.5;
    auto join = [&](int p, int l, int r) {
      t.nodes[p].left = &t.nodes[l];
      t.nodes[p].right = &t.nodes[r];
      t.nodes[l].ancestor = &t.nodes[p];
      t.nodes[r].ancestor = &t.nodes[p];
    };
    join(3, 0, 1);
    join(4, 3, 2);
    const float mu = 1.25f;
    const int sites = 3;

    reseed(seed);
    long s = 1;
    // One draw for each site of the root, made before any branch is looked at.
    for (int i = 0; i < sites; ++i) ran3(&s);
    const int order[] = {3, 0, 1, 2};
    int expected[5] = {0, 0, 0, 0, 0};
    int total = 0;
    for (int node : order) {
      const TNode& parent = *t.nodes[node].ancestor;
      // The means are 1.25 for node 3 (length 1), 1.875 for tips 0 and 1 (length 1.5) and 3.125
      // for tip 2 (length 2.5).
      const float mean = static_cast<float>((parent.time - t.nodes[node].time) * mu);
      expected[node] = static_cast<int>(poidev(mean, &s));
      total += expected[node];
      // With ts 0 a hit draws its site, the failed transition test and the
      // side of the transversion.
      for (int m = 0; m < 3 * expected[node]; ++m) ran3(&s);
    }
    // Equal counts alone could hide an extra draw at the end of the run, so the next number of the
    // stream is compared too.
    const double after = next_uniform();

    reseed(seed);
    long run_seed = 1;
    EXPECT_EQ(mutate_subtree(t.nodes[4], mu, run_seed, 0, sites, 2, 0.0f, 0.0f), total) << seed;
    for (int node = 0; node < 4; ++node)
      EXPECT_EQ(t.nodes[node].branch_mutations, expected[node]) << seed << " node " << node;
    EXPECT_EQ(next_uniform(), after) << seed;
  }
}

TEST(Mutations, ShareOfTransitionsFollowsTheTransitionRate) {
  struct Case {
    float ts;
    double transitions;
  };
  for (const Case& k : {Case{0.0f, 0.0}, Case{0.95f, 0.95}, Case{1.0f, 1.0}}) {
    reseed(53);
    // With a mean of 0.7 a branch has exactly one hit with probability 0.7 * exp(-0.7), about
    // 0.35. The 6000 branches thus give some 2090 usable ones, well above the 1000 asked for
    // below.
    Cherry c(0.7);
    int single = 0, transitions = 0, first_of_pair = 0;
    for (int r = 0; r < 3000; ++r) {
      c.mutate(1.0f, 1, 0.0f, k.ts);
      for (int tip = 0; tip < 2; ++tip) {
        // After two or more hits the end states no longer tell which kinds of change took place,
        // so such branches are left out.
        if (c.t.nodes[tip].branch_mutations != 1) continue;
        const int from = c.state(2, 0), to = c.state(tip, 0);
        ++single;
        if (to == (from ^ 1)) {
          ++transitions;
        } else {
          // The pairs are {0, 1} and {2, 3}, and state / 2 names the pair. From state 2 (pair 1) a
          // transversion must end in 0 or 1 (pair 0).
          ASSERT_EQ(to / 2, 1 - from / 2);  // a transversion changes pair
          if (to % 2 == 0) ++first_of_pair;
        }
      }
    }
    ASSERT_GT(single, 1000);
    const double p = k.transitions;
    // For p = 0 and p = 1 the standard error is zero, and the tiny constant then demands an exact
    // share.
    EXPECT_NEAR(static_cast<double>(transitions) / single, p,
                4.0 * std::sqrt(p * (1 - p) / single) + 1e-12) << k.ts;
    const int transversions = single - transitions;
    // With ts 1 there are no transversions at all, and the share below would divide by zero.
    if (transversions > 100) {
      EXPECT_NEAR(static_cast<double>(first_of_pair) / transversions, 0.5,
                  4.0 * std::sqrt(0.25 / transversions));
    }
  }
}

TEST(Mutations, BranchCountsArePoissonWithMeanLengthTimesMu) {
  reseed(61);
  Cherry c(2000.0);
  const float mu = 1.25e-3f;  // mean 2.5 per branch
  double sum = 0.0;
  const int R = 2000;
  for (int r = 0; r < R; ++r) {
    c.mutate(mu, 50, 0.0f, 0.5f);
    sum += c.t.nodes[0].branch_mutations + c.t.nodes[1].branch_mutations;
  }
  // The mean is taken over 4000 branches, so its standard error is sqrt(2.5 / 4000) = 0.025 and
  // the tolerance is 0.1.
  EXPECT_NEAR(sum / (2 * R), 2.5, 4.0 * std::sqrt(2.5 / (2 * R)));
}

TEST(Mutations, ExhaustedMemoryForASequenceStopsTheDescent) {
  reseed(71);
  Cherry c(1000.0);
  CaptureStdout();
  {
    AllocFailure fail(2);  // the root's sequence, then the left tip's fails
    c.mutate(0.001f, 20, 0.0f, 0.5f);
  }
  EXPECT_EQ(testsupport::captured_notes(), "mutate_subtree : unable to allocate memory for a sequence\n");
  EXPECT_NE(c.t.nodes[2].sequence, nullptr);
  EXPECT_EQ(c.t.nodes[0].sequence, nullptr);
  EXPECT_EQ(c.t.nodes[0].site_count, 0);
  // The right tip comes after the failed left one. Its allocation would have succeeded, so a null
  // pointer here shows that the descent really stopped.
  EXPECT_EQ(c.t.nodes[1].sequence, nullptr);
}

TEST(GammaRatesBuild, TwoRateClassesFromTheProportion) {
  GammaRates g;
  const float prop = 10.0f / 100.0f;
  EXPECT_EQ(g.build(100, -1.0, 5.0f, prop), 100);
  // The number of fast sites is the truncated value of sites * prop + 1, here 100 * 0.1 + 1 = 11.
  // The weights add up to 11 * 5 + 89 * 1 = 144, which is the divisor of the rates below.
  EXPECT_EQ(g.fast_count, 11);
  EXPECT_EQ(g.mut_ratio, 5.0);
  EXPECT_EQ(g.alpha, -1.0);
  for (int i = 0; i < 100; ++i) EXPECT_DOUBLE_EQ(g.rates[i], (i < 11 ? 5.0 : 1.0) / 144.0) << i;

  // 0.7 as a float lies below 0.7: 10 * prop + 1 truncates to 7.
  GammaRates h;
  // The product has to be taken in double, giving 7.99999988 after adding 1. In float 10 * prop
  // would round up to 7 and the count would become 8.
  h.build(10, -1.0, 2.0f, 7.0f / 10.0f);
  EXPECT_EQ(h.fast_count, 7);
  // A negative shape with a proportion of 1 rates every site alike.
  GammaRates all;
  all.build(8, -0.5, 3.0f, 1.0f);
  // The count may exceed the number of sites, 8 * 1 + 1 = 9, so filling the rates has to stop at
  // site_count.
  EXPECT_EQ(all.fast_count, 9);
  for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(all.rates[i], 0.125);
}

TEST(GammaRatesBuild, NoSitesNoRates) {
  GammaRates g;
  EXPECT_EQ(g.build(0, -1.0, 2.0f, 0.5f), 0);
  EXPECT_EQ(g.site_count, 0);
  EXPECT_EQ(g.rates, nullptr);
}

// The site for u is the first one whose running sum is strictly greater than u. With rates 0.4,
// 0.4 and 0.2, u = 0.4 belongs to site 1, not site 0.
TEST(GammaRatesBuild, SiteSearchMatchesALinearScanOfTheRunningSums) {
  testsupport::InTempDir dir;  // the gamma quantiles write test_gam.txt
  ASSERT_TRUE(dir.entered());
  reseed(81);
  GammaRates gamma, classes;
  ASSERT_EQ(gamma.build(300, 0.5, 1.0f, 1.0f), 300);
  ASSERT_EQ(classes.build(57, -1.0, 7.5f, 0.3f), 57);
  for (GammaRates* g : {&gamma, &classes}) {
    std::vector<double> probes = {0.0, 0.999999999, 1.0, 2.0};
    double running = 0.0;
    for (int i = 0; i < g->site_count; ++i) {
      // The sums are added in the same order as in the scan below, so the probes fall exactly on
      // the class borders and one step to either side.
      running += g->rates[i];
      probes.push_back(running);
      probes.push_back(std::nextafter(running, 0.0));
      probes.push_back(std::nextafter(running, 2.0));
    }
    for (int r = 0; r < 2000; ++r) probes.push_back(next_uniform());
    for (double u : probes) {
      // A u at or above the total, such as 1.0 or 2.0, falls to the last site, which also covers
      // sums that rounding leaves just short of 1.
      int expected = g->site_count - 1;
      double s = 0.0;
      for (int i = 0; i < g->site_count; ++i) {
        s += g->rates[i];
        if (u < s) {
          expected = i;
          break;
        }
      }
      ASSERT_EQ(g->site_for(u), expected) << u;
    }
  }
}

TEST_F(InTempDir, RatesLineAtEveryBuildAndResample) {
  GammaRates g;
  ASSERT_EQ(g.build(3, -1.0, 2.0f, 1.0f / 3.0f), 3);  // fast_count 2
  ASSERT_EQ(g.resample(3, -1.0, 2.0, 1.0 / 3.0), 3);
  const std::string text = log();
  // The number of the first line is read, not assumed, so only the step of one between the two
  // lines is tested.
  int first = 0;
  ASSERT_EQ(std::sscanf(text.c_str(), "Simulation #%d", &first), 1);
  // Two fast sites of weight 2 and one slow site of weight 1 add up to 5, hence 0.4, 0.4 and 0.2.
  const std::string line = " a=-1   mut_ratio=2  0.4  0.4  0.2  \n";
  EXPECT_EQ(text, "Simulation #" + std::to_string(first) + line + "Simulation #" +
                      std::to_string(first + 1) + line);
}

TEST_F(InTempDir, GammaRatesAreQuantilesThenFreshDeviates) {
  reseed(91);
  GammaRates g;
  ASSERT_EQ(g.build(20, 2.0, 1.0f, 1.0f), 20);
  // Copied because resample overwrites the rates of the same object.
  std::vector<double> built(g.rates, g.rates + 20);
  double sum = 0.0;
  for (int i = 0; i < 20; ++i) {
    sum += built[i];
    if (i > 0) {
      EXPECT_GE(built[i], built[i - 1]);  // quantiles ascend
    }
  }
  EXPECT_NEAR(sum, 1.0, 1e-12);

  // For an unchanged length resample draws one gamma deviate per site, in site order, and divides
  // by their sum. The same stream is used up here first to get the expected values.
  reseed(92);
  std::vector<double> deviates;
  double dsum = 0.0;
  for (int i = 0; i < 20; ++i) {
    deviates.push_back(gamma_dev(2.0));
    dsum += deviates.back();
  }
  reseed(92);
  ASSERT_EQ(g.resample(20, 2.0, 1.0, 1.0), 20);
  for (int i = 0; i < 20; ++i) EXPECT_DOUBLE_EQ(g.rates[i], deviates[i] / dsum) << i;

  // Another length builds anew.
  EXPECT_EQ(g.resample(12, -1.0, 3.0, 0.5), 12);
  // 12 * 0.5 + 1 = 7, so the new length was built with the new proportion.
  EXPECT_EQ(g.fast_count, 7);
  EXPECT_EQ(g.alpha, -1.0);
  const std::string text = log();
  EXPECT_NE(text.find(" a=2   mut_ratio=1  "), std::string::npos);
  EXPECT_NE(text.find(" a=-1   mut_ratio=3  "), std::string::npos);
}

TEST_F(InTempDir, ExhaustedMemoryForRatesFallsBackToUniformSites) {
  CaptureStdout();
  {
    AllocFailure fail(1);
    // The global table is used because mutate takes no rates as an argument. A failed build
    // returns 0, leaves the table empty and writes no log line.
    EXPECT_EQ(gamma_rates.build(10, -1.0, 3.0f, 0.5f), 0);
  }
  EXPECT_EQ(testsupport::captured_notes(),
            "\nGammaRates::build(const int n, const double& a): unable to allocate memory\n");
  EXPECT_EQ(gamma_rates.site_count, 0);
  EXPECT_EQ(gamma_rates.rates, nullptr);
  EXPECT_EQ(log(), "");
  Cherry c(1000.0);
  c.mutate(0.01f, 10, -1.0f, 0.5f);  // no rates: sites drawn uniformly
  EXPECT_EQ(c.t.nodes[0].site_count, 10);
}

// Share of single hits that land on the two first sites, whose rate is 1000
// times that of the eight others, depending on a.
TEST_F(InTempDir, HitsFollowTheRatesUnlessAIsZero) {
  struct Case {
    float a;
    double share;
    bool logged;
  };
  for (const Case& k : {Case{0.0f, 0.2, false}, Case{-1.0f, 2000.0 / 2008.0, true}}) {
    gamma_rates.release();
    // Built for both cases, so the case a = 0 shows that existing rates are ignored and not merely
    // absent.
    gamma_rates.build(10, -1.0, 1000.0f, 0.1f);
    ASSERT_EQ(gamma_rates.fast_count, 2);
    const std::string before = log();
    reseed(101);
    TDemeCollection col;
    ASSERT_EQ(one_deme(col, 2), 1);
    int single = 0, fast = 0;
    for (int r = 0; r < 4000; ++r) {
      col.build_genealogy(10.0, 1.0, 1000);
      col.sprinkle_mutations(0.0005f, 10, 2, k.a, 1000.0f, 0.1f, 1.0f);
      const TNode& root = col.tree.nodes[2];
      for (int tip = 0; tip < 2; ++tip) {
        const TNode& t = col.tree.nodes[tip];
        if (t.branch_mutations != 1) continue;
        ++single;
        // A single hit changes the state of its site, so a difference from the root at site 0 or 1
        // means that the hit fell there.
        if (t.sequence->data[0] != root.sequence->data[0] ||
            t.sequence->data[1] != root.sequence->data[1]) {
          ++fast;
        }
      }
    }
    ASSERT_GT(single, 500);
    EXPECT_NEAR(static_cast<double>(fast) / single, k.share,
                4.0 * std::sqrt(k.share * (1 - k.share) / single) + 1e-3) << k.a;
    const std::string after = log();
    if (k.logged) {
      EXPECT_GT(after.size(), before.size());
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

TEST_F(InTempDir, GammaDeviatesAreDrawnBeforeTheSequences) {
  TDemeCollection col;
  ASSERT_EQ(one_deme(col, 1), 1);
  col.build_genealogy(1.0, 1.0, 10);
  col.sprinkle_mutations(0.1f, 6, 2, 0.5f, 1.0f, 1.0f, 0.9f);  // builds
  ASSERT_EQ(gamma_rates.site_count, 6);

  reseed(111);
  // The deviates are thrown away, but drawing them moves the stream to where the root's states
  // must begin.
  for (int i = 0; i < 6; ++i) gamma_dev(0.5);
  std::vector<int> states;
  for (int i = 0; i < 6; ++i) states.push_back(static_cast<int>(next_uniform() * 4));
  reseed(111);
  col.sprinkle_mutations(0.1f, 6, 2, 0.5f, 1.0f, 1.0f, 0.9f);  // resamples
  for (int i = 0; i < 6; ++i) EXPECT_EQ(col.tree.nodes[0].sequence->data[i], states[i]) << i;
}

}  // namespace

namespace {

// The tips' sequences, the mutations placed and the next draw after one
// genealogy of n tips from seed.
struct Sprinkled {
  std::vector<std::vector<std::int32_t>> tips;
  std::vector<bool> inner_has_sequence;
  int mutations = 0;
  double after = 0.0;
};

Sprinkled sprinkle(long seed, int n, bool tips_only) {
  Sprinkled out;
  reseed(seed);
  TDemeCollection col;
  EXPECT_EQ(one_deme(col, n), 1);
  col.build_genealogy(2.0, 0.5, 1000);
  out.mutations = col.sprinkle_mutations(0.02f, 200, 2, 0.0f, 1.0f, 1.0f, 0.9f, tips_only);
  out.after = next_uniform();
  for (int i = 0; i < n; ++i) {
    const TNode& tip = col.tree.nodes[i];
    // Copied out, since the collection and its tree end with this function.
    out.tips.emplace_back(tip.sequence->data, tip.sequence->data + 200);
  }
  // The inner nodes are n to 2n - 2, which makes 39 of them for 40 tips.
  for (int i = n; i < 2 * n - 1; ++i) out.inner_has_sequence.push_back(col.tree.nodes[i].sequence != nullptr);
  return out;
}

}  // namespace

// Keeping the tips' sequences only (the blocks of inner nodes serve later
// nodes) changes neither the draws nor the tips.
TEST(Mutations, TipsOnlyGivesTheSameTipsAndDraws) {
  for (long seed : {7L, 8L, 9L}) {
    const Sprinkled all = sprinkle(seed, 40, false);
    const Sprinkled tips = sprinkle(seed, 40, true);
    // Ensures enough hits for the comparison of the two modes to mean something.
    ASSERT_GT(all.mutations, 40) << seed;
    EXPECT_EQ(tips.mutations, all.mutations) << seed;
    EXPECT_EQ(tips.after, all.after) << seed;
    EXPECT_EQ(tips.tips, all.tips) << seed;
    EXPECT_EQ(all.inner_has_sequence, std::vector<bool>(39, true));
    EXPECT_EQ(tips.inner_has_sequence, std::vector<bool>(39, false));
  }
}
