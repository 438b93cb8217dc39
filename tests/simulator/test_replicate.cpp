/*
 * Tests the statistics of a sample of sequences and then the whole replicate that simulates such a
 * sample after a population expansion. The first group gives a deme hand-made sequences and checks
 * its mismatch distribution and its count of polymorphic sites. The replicate tests go through
 * simulate_replicate with a common set of parameters, checking its console text, its log, its use
 * of the random stream and its behaviour when memory runs out. Last come long runs whose means
 * must agree with formulas from population genetics. Result arrays are prefilled with a marker
 * value, so entries that must stay untouched can be checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "numeric/deviates.h"
#include "taufit/simulator/deme_collection.h"
#include "taufit/simulator/gamma_rates.h"
#include "taufit/simulator/rates_log.h"
#include "taufit/simulator/simulate_replicate.h"
#include "tests/simulator/sim_util.h"
#include "tests/support/notes.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped.h"

namespace {

using simtest::next_uniform;
using simtest::reseed;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using testsupport::read_file;

// Neither a frequency nor a number of differences can be negative, so an entry that still holds
// this value was not written.
const float kSentinel = -7.0f;

// Entry i of x and freq stands for i - 1 differences. For a given number of classes,
// mismatch_distribution fills entries 1 to classes - 1 and leaves entry 0 alone.
struct RunArrays {
  float x[kRunArraySize];
  float freq[kRunArraySize];
  RunArrays() {
    for (int i = 0; i < kRunArraySize; ++i) x[i] = freq[i] = kSentinel;
  }
};

// A deme whose samples carry the given state sequences.
struct SampleDeme {
  // Declared before the deme, so the tree outlives it: members are destroyed in reverse order.
  TTree tree;
  TDeme deme;
  explicit SampleDeme(const std::vector<std::vector<int>>& seqs) {
    const int n = static_cast<int>(seqs.size());
    tree.allocate(n);
    deme.sample_size = n;
    deme.assign_lineages(tree, 0, n);
    for (int j = 0; j < n; ++j) {
      TNode& node = tree.nodes[j];
      const int sites = static_cast<int>(seqs[j].size());
      node.site_count = sites;
      node.sequence = new TIntVect(sites - 1, 0);
      for (int s = 0; s < sites; ++s) node.sequence->data[s] = seqs[j][s];
    }
  }
};

TEST(SampleStatistics, ThreeSequences) {
  SampleDeme d({{0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 1, 3}});  // AAAA, AAGA, AAGT
  RunArrays a;
  EXPECT_EQ(d.deme.mismatch_distribution(a.x, a.freq, 3, 15), 1);
  for (int i = 1; i <= 14; ++i) {
    EXPECT_EQ(a.x[i], static_cast<float>(i - 1));
    // The pairs differ at 1, 2 and 1 sites, so two of three pairs fall in entry 2 and one in entry
    // 3.
    const float expected = i == 2 ? 2.0f / 3.0f : (i == 3 ? 1.0f / 3.0f : 0.0f);
    EXPECT_FLOAT_EQ(a.freq[i], expected) << i;
  }
  EXPECT_EQ(a.x[0], kSentinel);
  EXPECT_EQ(a.freq[0], kSentinel);
  EXPECT_EQ(a.x[15], kSentinel);
  EXPECT_EQ(a.freq[15], kSentinel);
  EXPECT_EQ(d.deme.count_polymorphic_sites(), 2);
}

// The codes 5 and 9 lie outside 0 to 3 but form the same pattern as in the previous test, so the
// results must be the same.
TEST(SampleStatistics, AnyStateCodesCompareByEquality) {
  SampleDeme d({{0, 0, 0, 0}, {0, 0, 5, 0}, {0, 0, 5, 9}});
  RunArrays a;
  EXPECT_EQ(d.deme.mismatch_distribution(a.x, a.freq, 3, 15), 1);
  EXPECT_FLOAT_EQ(a.freq[2], 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(a.freq[3], 1.0f / 3.0f);
  EXPECT_EQ(d.deme.count_polymorphic_sites(), 2);
}

// Long random sequences against a site-by-site count of every pair.
TEST(SampleStatistics, ManyPolymorphicSitesAgainstPairwiseCounts) {
  reseed(404);
  const int n = 15, sites = 150;
  std::vector<std::vector<int>> seqs(n, std::vector<int>(sites));
  for (int s = 0; s < sites; ++s) {
    const bool variable = next_uniform() < 0.7;
    const int base = static_cast<int>(next_uniform() * 4);
    for (int j = 0; j < n; ++j) {
      // A redrawn state can equal the base again, so a variable site is not necessarily
      // polymorphic. The count is therefore taken from the finished sequences.
      seqs[j][s] = variable && next_uniform() < 0.3 ? static_cast<int>(next_uniform() * 4) : base;
    }
  }
  std::vector<float> expected(100, 0.0f);
  int polymorphic = 0;
  for (int s = 0; s < sites; ++s) {
    for (int j = 1; j < n; ++j) {
      // Comparing with the first sequence is enough: if all the others equal it, they equal each
      // other.
      if (seqs[j][s] != seqs[0][s]) {
        ++polymorphic;
        break;
      }
    }
  }
  for (int j = 0; j < n; ++j) {
    for (int k = 0; k < j; ++k) {
      int d = 0;
      for (int s = 0; s < sites; ++s) d += seqs[j][s] != seqs[k][s];
      // The last entry is 99, which holds 98 differences. Pairs further apart are left out here
      // but stay in the divisor below.
      if (d < 99) expected[d + 1] += 1.0f;
    }
  }
  SampleDeme d(seqs);
  RunArrays a;
  ASSERT_EQ(d.deme.mismatch_distribution(a.x, a.freq, n, 100), 1);
  const float pairs = n * (n - 1) / 2;
  // Exact equality is possible because the counts are small whole numbers, which float holds
  // exactly, and only one division by 105 follows.
  for (int i = 1; i < 100; ++i) EXPECT_EQ(a.freq[i], expected[i] / pairs) << i;
  EXPECT_EQ(d.deme.count_polymorphic_sites(), polymorphic);
  EXPECT_GT(polymorphic, 64);  // several words of packed sites
}

// The three pairs differ at 16, 15 and 16 sites, while entry 14, the last one written, stands for
// 13 differences. All frequencies are therefore zero, yet the call succeeds.
TEST(SampleStatistics, PairsBeyondTheLastClassCountOnlyAsPairs) {
  std::vector<int> zeros(16, 0), ones(16, 1), mixed(16, 2);
  mixed[0] = 1;  // 15 differences from ones, 16 from zeros
  SampleDeme d({zeros, ones, mixed});
  RunArrays a;
  EXPECT_EQ(d.deme.mismatch_distribution(a.x, a.freq, 3, 15), 1);
  for (int i = 1; i <= 14; ++i) EXPECT_EQ(a.freq[i], 0.0f) << i;
  EXPECT_EQ(d.deme.count_polymorphic_sites(), 16);
}

// The size passed in must match the deme's own sample_size. On a mismatch the call returns 0
// before it writes anything, while the count of polymorphic sites takes no size and still works.
TEST(SampleStatistics, WrongSampleSizeWritesNothing) {
  SampleDeme d({{0, 1}, {1, 1}});
  RunArrays a;
  CaptureStdout();
  EXPECT_EQ(d.deme.mismatch_distribution(a.x, a.freq, 3, 15), 0);
  EXPECT_EQ(testsupport::captured_notes(), "Problem with population sample size in simulation\n");
  for (int i = 0; i < kRunArraySize; ++i) EXPECT_EQ(a.freq[i], kSentinel);
  EXPECT_EQ(d.deme.count_polymorphic_sites(), 1);
}

// One sequence makes 1 * 0 / 2 = 0 pairs. Dividing by that would give NaN, which would fail the
// comparison with zero; the call must still return 1.
TEST(SampleStatistics, OneSequenceHasNoPairAndNoDivision) {
  SampleDeme d({{2, 3, 0}});
  RunArrays a;
  EXPECT_EQ(d.deme.mismatch_distribution(a.x, a.freq, 1, 5), 1);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(a.freq[i], 0.0f);
  EXPECT_EQ(d.deme.count_polymorphic_sites(), 0);
}

TEST(SampleStatistics, MissingSequencesAreNotRead) {
  SampleDeme d({{0, 1}, {1, 1}});
  delete d.tree.nodes[1].sequence;
  // A null pointer and a site count of 0 are what a tip is left with when memory for its sequence
  // runs out.
  d.tree.nodes[1].sequence = nullptr;
  d.tree.nodes[1].site_count = 0;
  RunArrays a;
  EXPECT_EQ(d.deme.mismatch_distribution(a.x, a.freq, 2, 5), 0);
  EXPECT_EQ(a.freq[1], kSentinel);
  EXPECT_EQ(d.deme.count_polymorphic_sites(), 0);
}

class Replicate : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.entered());
    start_rates_log();
    gamma_rates.release();
    r_.theta0 = 0.5f;
    r_.theta1 = 5.0f;
    r_.tau = 3.0f;
    r_.pop_size = 4000000;
    r_.sample_size = 10;
    // m1 and m2 add up to the number of sites, here 100, and m1 / (m1 + m2) is the proportion
    // passed on for the fast class.
    r_.m1 = 10;
    r_.m2 = 90;
    r_.rate_ratio = 5.0f;
    r_.gamma_alpha = -1.0f;
    r_.transition_rate = 0.95f;
  }
  // The global table would otherwise outlive the fixture and reach the next test.
  void TearDown() override { gamma_rates.release(); }

  int run(RunArrays& a, int classes, std::string* console = nullptr) {
    CaptureStdout();
    // The count of segregating sites comes back through the last argument, so each run overwrites
    // the value in r_.
    const int result = simulate_replicate(r_, a.x, a.freq, classes, r_.segregating_sites);
    const std::string out = testsupport::captured_notes();
    if (console) *console = out;
    return result;
  }
  // Many replicates with the console captured once.
  template <class Each>
  void repeat(int R, int classes, Each each) {
    CaptureStdout();
    for (int r = 0; r < R; ++r) {
      RunArrays a;
      const int result = simulate_replicate(r_, a.x, a.freq, classes, r_.segregating_sites);
      each(result, a);
    }
    testsupport::captured_notes();
  }
  std::string log() const { return read_file(dir_.file("gamma_distr.txt")); }

  // The settings of a replicate and the count it reports.
  struct Settings : replicate_settings {
    float segregating_sites = 0.0f;
  };

  testsupport::InTempDir dir_;
  Settings r_;
};

TEST_F(Replicate, PrintsTheExpansionAndFillsTheClasses) {
  reseed(5);
  RunArrays a;
  // An impossible count, so the check for >= 0 below proves that the replicate wrote it.
  r_.segregating_sites = -1.0f;
  std::string out;
  ASSERT_EQ(run(a, 5, &out), 1);
  // The time is tau / theta1 * pop_size = 3 / 5 * 4000000 = 2400000, and the new size is theta0 /
  // theta1 = 0.5 / 5 = 0.1.
  EXPECT_EQ(out,
            "\nTime            : 2400000\nSource          : 0\nSink            : 0"
            "\nMigrants        : 0\nNew size        : 0.1\nNew growth rate : 0\n"
            "\nBuilding  genealogies for simulated data set...\n");
  float total = 0.0f;
  // Only five classes were asked for, yet entries 1 to 14 are filled.
  for (int i = 1; i <= 14; ++i) {
    EXPECT_EQ(a.x[i], static_cast<float>(i - 1));
    EXPECT_GE(a.freq[i], 0.0f);
    total += a.freq[i];
  }
  // Pairs beyond the last class are missing from the sum, so it may be below 1; the small excess
  // allows for rounding in float.
  EXPECT_LE(total, 1.0001f);
  EXPECT_EQ(a.x[15], kSentinel);
  EXPECT_EQ(a.freq[15], kSentinel);
  EXPECT_EQ(a.freq[0], kSentinel);
  EXPECT_GE(r_.segregating_sites, 0.0f);
  EXPECT_LE(r_.segregating_sites, 100.0f);
  // With 11 fast sites of ratio 5 among 100, the first rate is 5 / 144 = 0.0347222.
  EXPECT_NE(log().find(" a=-1   mut_ratio=5  0.0347222  "), std::string::npos);
  EXPECT_EQ(gamma_rates.fast_count, 11);
}

TEST_F(Replicate, FlooredSizeAfterAnExpansionFromAlmostNothing) {
  r_.theta0 = 0.0f;
  RunArrays a;
  std::string out;
  ASSERT_EQ(run(a, 5, &out), 1);
  // theta0 / theta1 would be 0, so the size is held at one individual, 1 / 4000000 = 2.5e-07.
  EXPECT_NE(out.find("\nNew size        : 2.5e-07\n"), std::string::npos) << out;
}

TEST_F(Replicate, SameStreamSameReplicate) {
  RunArrays a, b;
  reseed(17);
  run(a, 20);
  const float sites_a = r_.segregating_sites;
  reseed(17);
  run(b, 20);
  EXPECT_EQ(r_.segregating_sites, sites_a);
  for (int i = 1; i < 30; ++i) EXPECT_EQ(a.freq[i], b.freq[i]) << i;
}

// A theta1 of zero or less, or fewer than two sequences, ends the replicate before it prints,
// logs, writes a result or draws a random number.
TEST_F(Replicate, NothingSimulatedWithoutThetaOrPairs) {
  struct Case {
    float theta1;
    int n;
  };
  for (const Case& k : {Case{0.0f, 10}, Case{-2.0f, 10}, Case{5.0f, 1}, Case{5.0f, 0}}) {
    r_.theta1 = k.theta1;
    r_.sample_size = k.n;
    r_.segregating_sites = 42.0f;
    RunArrays a;
    reseed(3);
    // The first number after this seed must still be the next one after the run, which shows that
    // the stream was not touched.
    const double first = next_uniform();
    reseed(3);
    std::string out;
    EXPECT_EQ(run(a, 5, &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(r_.segregating_sites, 42.0f);
    EXPECT_EQ(a.freq[1], kSentinel);
    EXPECT_EQ(next_uniform(), first);
  }
  EXPECT_EQ(log(), "");
}

TEST_F(Replicate, RatesLogDependsOnTheModel) {
  RunArrays a;
  r_.m1 = 40;
  r_.m2 = 0;
  // A shape of 0 means equal rates, so no table is built and nothing is logged.
  r_.gamma_alpha = 0.0f;
  run(a, 5);
  EXPECT_EQ(log(), "");
  r_.gamma_alpha = 0.5f;
  run(a, 5);
  // The table from the run before has the right length and is redrawn, which writes a line of its
  // own.
  run(a, 5);
  const std::string text = log();
  EXPECT_NE(text.find(" a=0.5   mut_ratio=5  "), std::string::npos);
  EXPECT_NE(text.find("\nSimulation #"), std::string::npos);  // a second line
  EXPECT_EQ(gamma_rates.site_count, 40);
}

// Exhausted memory at any allocation of a replicate: whatever step fails
// stops without touching missing storage, and a replicate reported as
// simulated has a sound distribution.
TEST_F(Replicate, ExhaustedMemoryAtEveryAllocation) {
  int reported = 0;
  for (int fail_at = 1;; ++fail_at) {
    // Releasing the rates and reseeding make each pass repeat the same allocations, so fail_at
    // moves the failure on by one step at a time.
    gamma_rates.release();
    reseed(9);
    RunArrays a;
    simulator_alloc::fail_countdown = fail_at;
    std::string out;
    const int result = run(a, 5, &out);
    // The countdown reaches 0 when the chosen allocation fails. If it is still above 0, the
    // replicate needed fewer allocations, all have been tried, and the loop ends.
    const bool triggered = simulator_alloc::fail_countdown == 0;
    simulator_alloc::fail_countdown = 0;
    if (!triggered) break;
    ASSERT_LT(fail_at, 1000);
    // Some failures do not stop a replicate; without a rates table, for example, hits fall
    // uniformly on the sites.
    if (result == 1) {
      float total = 0.0f;
      for (int i = 1; i <= 14; ++i) {
        EXPECT_GE(a.freq[i], 0.0f);
        total += a.freq[i];
      }
      EXPECT_LE(total, 1.0001f);
    } else {
      ++reported;
      EXPECT_EQ(result, 0);
      EXPECT_NE(out.find("memory"), std::string::npos) << fail_at << out;
    }
  }
  EXPECT_GT(reported, 10);
}

// Probability that two sequences differ at i sites after a sudden expansion
// (infinite sites), computed in double.
double stationary(int k, double theta) { return std::pow(theta / (theta + 1), k) / (theta + 1); }

// The law for theta1 plus a correction that fades as tau grows. With tau = 0 only the term j = 0
// remains and the result is stationary(i, theta0), the law before the expansion.
double expansion_expected(int i, double tau, double theta0, double theta1) {
  double sum = 0.0, term = 1.0;  // term = tau^j / j!
  for (int j = 0; j <= i; ++j) {
    sum += term * (stationary(i - j, theta0) - stationary(i - j, theta1));
    term *= tau / (j + 1);
  }
  return stationary(i, theta1) + std::exp(-tau * (theta1 + 1) / theta1) * sum;
}

struct ExpansionCase {
  float tau, theta0, theta1;
  long seed;
};

class ExpansionStatistics : public Replicate,
                            public testing::WithParamInterface<ExpansionCase> {};

// Many sites of equal rate hit rarely behave like infinite sites: the mean
// simulated distribution must follow the expansion formula.
TEST_P(ExpansionStatistics, MeanMismatchFollowsTheExpansionFormula) {
  const ExpansionCase k = GetParam();
  r_.tau = k.tau;
  r_.theta0 = k.theta0;
  r_.theta1 = k.theta1;
  r_.gamma_alpha = 0.0f;
  r_.m1 = 10000;
  r_.m2 = 0;
  r_.sample_size = 8;
  const int R = 1500, classes = 30;
  std::vector<double> sum(classes, 0.0), sum2(classes, 0.0);
  reseed(k.seed);
  int simulated = 0;
  repeat(R, classes, [&](int result, const RunArrays& a) {
    // Each success returns 1, so the sum equals R only if no replicate failed.
    simulated += result;
    for (int i = 0; i < classes; ++i) {
      // Class i counts from 0 differences and is found in entry i + 1.
      sum[i] += a.freq[i + 1];
      sum2[i] += static_cast<double>(a.freq[i + 1]) * a.freq[i + 1];
    }
  });
  ASSERT_EQ(simulated, R);
  double covered = 0.0;
  for (int i = 0; i < classes; ++i) {
    const double mean = sum[i] / R;
    // The pairs of one replicate share a genealogy and are not independent, so the spread is
    // measured between replicates.
    const double var = (sum2[i] - sum[i] * sum[i] / R) / (R - 1);
    const double expected = expansion_expected(i, k.tau, k.theta0, k.theta1);
    covered += expected;
    // Four standard errors of the mean, plus a bound on the share of pairs
    // changed by a repeated hit at one of 10000 sites.
    EXPECT_NEAR(mean, expected, 4.0 * std::sqrt(var / R) + 1e-3) << "class " << i;
  }
  // Makes sure that the 30 classes hold nearly all of the expected distribution, so the comparison
  // does not miss a long tail.
  EXPECT_GT(covered, 0.99);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpansionStatistics,
                         testing::Values(ExpansionCase{3.0f, 0.5f, 5.0f, 1001},
                                         ExpansionCase{6.0f, 1.0f, 30.0f, 1002}));

// Without an expansion the number of polymorphic sites has Watterson's mean
// theta * sum(1/i) and variance theta * a1 + theta^2 * a2.
TEST_F(Replicate, PolymorphicSitesUnderConstantSize) {
  const double theta = 4.0;
  // Equal thetas make the size ratio 1, so the event in the past changes nothing.
  r_.theta0 = r_.theta1 = static_cast<float>(theta);
  r_.gamma_alpha = 0.0f;
  r_.m1 = 10000;
  r_.m2 = 0;
  r_.sample_size = 12;
  double a1 = 0.0, a2 = 0.0;
  for (int i = 1; i < 12; ++i) {
    a1 += 1.0 / i;
    a2 += 1.0 / (static_cast<double>(i) * i);
  }
  const int R = 1500;
  double sum = 0.0;
  reseed(2024);
  repeat(R, 5, [&](int result, const RunArrays&) {
    EXPECT_EQ(result, 1);
    sum += r_.segregating_sites;
  });
  const double var = theta * a1 + theta * theta * a2;
  // For 12 sequences a1 is about 3.02 and a2 about 1.56, which gives a mean of 12.08 and a
  // variance of 37. The tolerance over 1500 replicates is then about 0.63.
  EXPECT_NEAR(sum / R, theta * a1, 4.0 * std::sqrt(var / R));
}

}  // namespace
