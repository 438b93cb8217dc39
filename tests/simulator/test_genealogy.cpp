/*
 * Checks how genealogies are set up, drawn, dated and rescaled, first exactly and then by
 * statistics over many trees. The exact tests read values from the uniform stream, reseed, run the
 * code and compare the next value, which shows both how many numbers were drawn and how each was
 * used. Seeding must therefore come right before the call under test. The statistical tests use
 * fixed seeds and compare averages with coalescent theory, allowing four standard errors for means
 * and proportions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "numeric/deviates.h"
#include "taufit/simulator/deme_collection.h"
#include "tests/simulator/sim_util.h"
#include "tests/support/notes.h"

namespace {

using simtest::AllocFailure;
using simtest::next_uniform;
using simtest::one_deme;
using simtest::reseed;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Checks that the nodes form one bifurcating tree dated from tips to root.
void expect_well_formed(TTree& t) {
  // With n tips, nodes 0 to n - 1 are the tips, n to 2n - 2 are the joins in order of date, and
  // the last one is the root.
  const int n = t.tip_count;
  std::set<const TNode*> seen;
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(t.nodes[i].time, 0.0);
    EXPECT_EQ(t.nodes[i].left, nullptr);
    EXPECT_EQ(t.nodes[i].right, nullptr);
  }
  for (int i = n; i < 2 * n - 1; ++i) {
    const TNode& p = t.nodes[i];
    ASSERT_NE(p.left, nullptr);
    ASSERT_NE(p.right, nullptr);
    EXPECT_EQ(p.left->ancestor, &p);
    EXPECT_EQ(p.right->ancestor, &p);
    EXPECT_GE(p.time, p.left->time);
    EXPECT_GE(p.time, p.right->time);
    // A failed insertion means that a node has two parents. Together with the final size of 2n -
    // 2, this shows that each node but the root is a child exactly once.
    EXPECT_TRUE(seen.insert(p.left).second);
    EXPECT_TRUE(seen.insert(p.right).second);
    // The first join has only a tip before it in the array, so the order of dates is checked from
    // the second join on.
    if (i > n) {
      EXPECT_GE(p.time, t.nodes[i - 1].time);
    }
  }
  EXPECT_EQ(t.nodes[2 * n - 2].ancestor, nullptr);
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(2 * n - 2));
}

TEST(Lineages, CreateLineagesGivesTheTipsToTheDeme) {
  TDemeCollection c;
  ASSERT_EQ(one_deme(c, 5), 1);
  TDeme& d = c.demes[0];
  EXPECT_EQ(c.tree.tip_count, 5);
  EXPECT_EQ(d.sample_size, 5);
  EXPECT_EQ(d.lineage_count, 5);
  ASSERT_EQ(d.samples.allocated, 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(d.samples.list[i], &c.tree.nodes[i]);
    EXPECT_EQ(d.lineages.list[i], &c.tree.nodes[i]);
    EXPECT_EQ(c.tree.nodes[i].deme_id, 0);
  }
  // Node 5 is the first internal node; it belongs to no deme until lineages join.
  EXPECT_EQ(c.tree.nodes[5].deme_id, -1);

  // reset() restores the sampled lineages after they were consumed.
  d.lineages.list[0] = &c.tree.nodes[8];
  d.lineage_count = 1;
  TIntVect sizes(10, 10);
  sizes.add(100);
  TGrowthArray rates(10, 10);
  rates.add(0.0f);
  c.reset_demes(sizes, rates);
  EXPECT_EQ(d.deme_size, 100);
  // The count comes back from the sample size of 5, not from the new deme size of 100.
  EXPECT_EQ(d.lineage_count, 5);
  EXPECT_EQ(d.lineages.list[0], &c.tree.nodes[0]);

  // A copied deme has its own arrays pointing to the same nodes.
  TDeme copy;
  copy = d;
  ASSERT_NE(copy.samples.list, d.samples.list);
  EXPECT_EQ(copy.samples.list[4], d.samples.list[4]);
}

TEST(Lineages, RefusedSamplesDrawNothing) {
  TDemeCollection c;
  c.set_migration_matrix(TMigrationMatrix(1));
  TIntVect two(10, 10);
  two.add(3);
  two.add(3);
  CaptureStdout();
  // Two sizes against a migration matrix for one deme: refused without a message, unlike the empty
  // sample below.
  EXPECT_EQ(c.create_lineages(two), 0);
  EXPECT_EQ(testsupport::captured_notes(), "");

  TIntVect empty(10, 10);
  empty.add(0);
  CaptureStdout();
  EXPECT_EQ(c.create_lineages(empty), 0);
  EXPECT_EQ(testsupport::captured_notes(), "TDemeCollection::create_lineages() : Tree is empty \n");

  reseed(3);
  const double first = next_uniform();
  reseed(3);
  EXPECT_EQ(c.build_genealogy(1.0, 1.0, 10), 0);
  EXPECT_EQ(next_uniform(), first);
}

TEST(Lineages, ExhaustedMemoryStopsWithoutDrawing) {
  struct Case {
    int fail_at;
    const char* message;
  };
  const Case cases[] = {
      {1, "TTree::allocate : unable to allocate memory\n"},
      {2, "TListNode::allocate_list : unable to allocate memory\n"},
      {3, "TListNode::allocate_list : unable to allocate memory\n"},
  };
  for (const Case& k : cases) {
    TDemeCollection c;
    c.set_migration_matrix(TMigrationMatrix(1));
    // Filled before the failure is armed, so that the countdown covers only the allocations made
    // by create_lineages().
    TIntVect sizes(10, 10);
    sizes.add(4);
    CaptureStdout();
    {
      AllocFailure fail(k.fail_at);
      EXPECT_EQ(c.create_lineages(sizes), 0);
    }
    EXPECT_EQ(testsupport::captured_notes(), k.message) << k.fail_at;
    // The checks inside apply when the node array itself is missing; a failure in one of the lists
    // comes after that array was obtained.
    if (c.tree.nodes == nullptr) {
      // Nothing to draw on: no random number is used.
      reseed(3);
      const double first = next_uniform();
      reseed(3);
      EXPECT_EQ(c.build_genealogy(1.0, 1.0, 10), 0);
      EXPECT_EQ(c.sprinkle_mutations(1.0f, 10, 2, 0.0f, 1.0f, 1.0f, 0.5f), 0);
      EXPECT_EQ(next_uniform(), first);
    }
  }

  // The active list of the coalescent itself.
  TTree t;
  // The nodes are allocated while memory still works, so the first allocation to fail is the
  // active list inside coalesce().
  ASSERT_EQ(t.allocate(4), 1);
  reseed(3);
  const double first = next_uniform();
  reseed(3);
  CaptureStdout();
  {
    AllocFailure fail(1);
    EXPECT_EQ(t.coalesce(), 0);
  }
  EXPECT_EQ(testsupport::captured_notes(),
            "TListNode::TListNode(const int size, TNode * tree) : unable to allocate memory\n");
  EXPECT_EQ(next_uniform(), first);
}

TEST(Genealogy, OneTipIsTheRootAndDrawsNothing) {
  TDemeCollection c;
  ASSERT_EQ(one_deme(c, 1), 1);
  reseed(11);
  const double first = next_uniform();
  reseed(11);
  // No join means no date to draw, and the tip's time of 0 is unchanged by the expansion or by the
  // scaling to generations.
  EXPECT_EQ(c.build_genealogy(0.5, 0.1, 4000000), 1);
  EXPECT_EQ(next_uniform(), first);
  EXPECT_EQ(c.tree.root(), &c.tree.nodes[0]);
  EXPECT_EQ(c.tree.nodes[0].time, 0.0);
  EXPECT_EQ(c.tree.nodes[0].ancestor, nullptr);
}

TEST(Genealogy, TwoTipsDateThenJoin) {
  for (long seed : {5L, 6L, 7L, 8L}) {
    reseed(seed);
    // u3 picks from the single lineage left, so its value changes nothing, but the draw still uses
    // up a number of the stream.
    const double u1 = next_uniform(), u2 = next_uniform(), u3 = next_uniform();
    const double u4 = next_uniform();
    (void)u3;
    TDemeCollection c;
    ASSERT_EQ(one_deme(c, 2), 1);
    reseed(seed);
    // A ratio of 1 and a size of 1 leave the dates in tree units, so the root's time can be
    // compared with the drawn one directly.
    ASSERT_EQ(c.build_genealogy(100.0, 1.0, 1), 1);
    EXPECT_EQ(next_uniform(), u4);  // three draws: one date, two picks
    const TNode& root = c.tree.nodes[2];
    EXPECT_DOUBLE_EQ(root.time, -std::log(1.0 - u1));
    // With u2 = 0.7 the index is int(1.4) = 1, so tip 1 goes left and tip 0 right.
    const int first = static_cast<int>(u2 * 2);
    EXPECT_EQ(root.left, &c.tree.nodes[first]);
    EXPECT_EQ(root.right, &c.tree.nodes[1 - first]);
    EXPECT_EQ(c.tree.nodes[0].ancestor, &root);
    EXPECT_EQ(c.tree.nodes[1].ancestor, &root);
  }
}

// Three tips: both dates come from the first two uniforms, the joins from
// the four after them (the last entry fills the first chosen slot).
TEST(Genealogy, ThreeTipsDrawAllDatesBeforeAnyJoin) {
  for (long seed : {13L, 14L, 15L, 16L, 17L, 18L}) {
    reseed(seed);
    double u[7];
    for (double& v : u) v = next_uniform();
    TTree t;
    ASSERT_EQ(t.allocate(3), 1);
    reseed(seed);
    ASSERT_EQ(t.coalesce(), 1);
    EXPECT_EQ(next_uniform(), u[6]) << seed;  // two dates, four picks
    // Three lineages form 3 pairs, so the waiting time has mean 2 / (3 * 2) = 1/3; with two
    // lineages left the mean is 1.
    const double first = -2.0 * std::log(1.0 - u[0]) / 6.0;
    EXPECT_DOUBLE_EQ(t.nodes[3].time, first) << seed;
    EXPECT_DOUBLE_EQ(t.nodes[4].time, first - 2.0 * std::log(1.0 - u[1]) / 2.0) << seed;

    // Replays the active list by hand. If i1 = 0 and i2 = 1, tip 0 goes left, tip 2 takes its
    // slot, tip 1 goes right and node 3 takes slot 1, leaving {tip 2, node 3} for the last join.
    TNode* active[3] = {&t.nodes[0], &t.nodes[1], &t.nodes[2]};
    const int i1 = static_cast<int>(u[2] * 3);
    EXPECT_EQ(t.nodes[3].left, active[i1]) << seed;
    active[i1] = active[2];
    const int i2 = static_cast<int>(u[3] * 2);
    EXPECT_EQ(t.nodes[3].right, active[i2]) << seed;
    active[i2] = &t.nodes[3];
    const int j1 = static_cast<int>(u[4] * 2);
    EXPECT_EQ(t.nodes[4].left, active[j1]) << seed;
    active[j1] = active[1];
    // One lineage remains, so u[5] is drawn but has no influence on the choice.
    EXPECT_EQ(t.nodes[4].right, active[0]) << seed;
  }
}

TEST(Genealogy, DrawnTreesAreWellFormed) {
  reseed(21);
  TTree t;
  ASSERT_EQ(t.allocate(30), 1);
  // The same tree is drawn again each time, so links and dates left from the previous round must
  // not show in the next.
  for (int r = 0; r < 5; ++r) {
    ASSERT_EQ(t.coalesce(), 1);
    expect_well_formed(t);
  }
}

TEST(Genealogy, TimeChangeMovesOnlyDatesOlderThanT) {
  TTree t;
  ASSERT_EQ(t.allocate(3), 1);
  t.nodes[3].time = 0.5;
  t.nodes[4].time = 1.25;
  ASSERT_EQ(t.rescale_older_than(0.5, 3.0), 1);
  EXPECT_EQ(t.nodes[3].time, 0.5);  // equal to T: not moved
  // The part beyond T is multiplied by the ratio: 0.5 + (1.25 - 0.5) * 3 = 2.75.
  EXPECT_EQ(t.nodes[4].time, 2.75);
  t.rescale_older_than(10.0, 0.0);  // T beyond every date
  EXPECT_EQ(t.nodes[3].time, 0.5);
  EXPECT_EQ(t.nodes[4].time, 2.75);
  t.rescale_older_than(0.3, 1.0);
  // A ratio of 1 should change nothing, but T is subtracted and added back, so rounding is
  // tolerated here.
  EXPECT_DOUBLE_EQ(t.nodes[3].time, 0.5);
  EXPECT_DOUBLE_EQ(t.nodes[4].time, 2.75);
  t.rescale_older_than(0.5, 0.0);  // the older date collapses onto T
  EXPECT_EQ(t.nodes[4].time, 0.5);
  ASSERT_EQ(t.scale_times(4000000), 1);
  EXPECT_EQ(t.nodes[3].time, 2000000.0);
  EXPECT_EQ(t.nodes[0].time, 0.0);
}

// Mean and variance of a sample, and a check of the mean against an
// expectation within four standard errors.
struct Moments {
  double sum = 0.0, sum2 = 0.0;
  int count = 0;
  void add(double v) {
    sum += v;
    sum2 += v * v;
    ++count;
  }
  double mean() const { return sum / count; }
  // Unbiased variance, which needs at least two values. For 1 and 3, sum is 4 and sum2 is 10,
  // giving (10 - 16 / 2) / 1 = 2.
  double variance() const { return (sum2 - sum * sum / count) / (count - 1); }
};

TEST(GenealogyStatistics, ConstantSizeTmrcaAndTotalLength) {
  const int n = 10, R = 4000;
  double e_tmrca = 0.0, v_tmrca = 0.0, e_length = 0.0, v_length = 0.0;
  for (int k = 2; k <= n; ++k) {
    // Waiting time while k lineages remain, for instance 1/45 for k = 10. The waits are
    // independent exponentials, so each variance is the squared mean and the variances add up. For
    // the total length each wait counts k times, once per branch.
    const double mean_wait = 2.0 / (static_cast<double>(k) * (k - 1));
    e_tmrca += mean_wait;
    v_tmrca += mean_wait * mean_wait;
    e_length += k * mean_wait;
    v_length += k * k * mean_wait * mean_wait;
  }
  ASSERT_NEAR(e_tmrca, 2.0 * (1.0 - 1.0 / n), 1e-12);
  reseed(12345);
  TTree t;
  ASSERT_EQ(t.allocate(n), 1);
  Moments tmrca, length;
  for (int r = 0; r < R; ++r) {
    t.coalesce();
    tmrca.add(t.nodes[2 * n - 2].time);
    double total = 0.0;
    // Stops before the root, which has no ancestor to subtract from.
    for (int i = 0; i < 2 * n - 2; ++i) total += t.nodes[i].ancestor->time - t.nodes[i].time;
    length.add(total);
  }
  EXPECT_NEAR(tmrca.mean(), e_tmrca, 4.0 * std::sqrt(v_tmrca / R));
  EXPECT_NEAR(length.mean(), e_length, 4.0 * std::sqrt(v_length / R));
  EXPECT_NEAR(tmrca.variance(), v_tmrca, 0.2 * v_tmrca);
}

TEST(GenealogyStatistics, FourTipTopologiesAreBalancedOneTimeInThree) {
  const int R = 6000;
  reseed(777);
  TTree t;
  ASSERT_EQ(t.allocate(4), 1);
  int balanced = 0;
  for (int r = 0; r < R; ++r) {
    t.coalesce();
    const TNode& root = t.nodes[6];
    // A child of the root with a left child is a join, so two such children mean a 2 + 2 split.
    // After the first join three lineages remain, and only one of their three pairs is made of the
    // two untouched tips, hence 1/3.
    if (root.left->left && root.right->left) ++balanced;
  }
  const double p = 1.0 / 3.0;
  EXPECT_NEAR(static_cast<double>(balanced) / R, p, 4.0 * std::sqrt(p * (1 - p) / R));
}

TEST(GenealogyStatistics, ExpansionCompressesThePastOfAPair) {
  // A pair coalesces at X ~ Exp(1); past T the time runs `ratio` times
  // faster, so E = (1 - e^-T) + ratio * e^-T, in units of N generations.
  const double T = 0.5, ratio = 0.1;
  const int N = 1000, R = 8000;
  TDemeCollection c;
  ASSERT_EQ(one_deme(c, 2), 1);
  reseed(4242);
  Moments root;
  for (int r = 0; r < R; ++r) {
    c.build_genealogy(T, ratio, N);
    // Dates come back in generations; dividing by N returns to the units of the expectation.
    root.add(c.tree.nodes[2].time / N);
  }
  // About 0.393 + 0.1 * 0.607 = 0.454, against 1 for a constant size. The tolerance below takes
  // the sample variance, since the rescaled times are no longer exponential.
  const double expected = (1.0 - std::exp(-T)) + ratio * std::exp(-T);
  EXPECT_NEAR(root.mean(), expected, 4.0 * std::sqrt(root.variance() / R));
}

}  // namespace
