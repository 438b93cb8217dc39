// The statistics on samples small enough to work out by hand.  The expected
// values come from tests/neutrality/reference_statistics.py, which works from
// the sequences: pairwise differences counted pair by pair, Stirling numbers
// as whole numbers, the variance of F*'s numerator summed over the frequency
// spectrum.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "neutrality/neutrality.h"

namespace {

using neutrality::Sites;

// The site summary of an alignment whose columns have one or two states.
Sites sites_of(const std::vector<std::string>& seqs) {
  Sites s;
  s.n = seqs.size();
  s.singletons_of.assign(s.n, 0);
  std::map<std::string, int> distinct;
  for (const std::string& q : seqs) distinct[q] = 1;
  s.haplotypes = distinct.size();
  for (std::size_t c = 0; c < seqs[0].size(); ++c) {
    std::map<char, std::vector<std::size_t>> by_state;
    for (std::size_t i = 0; i < seqs.size(); ++i) by_state[seqs[i][c]].push_back(i);
    if (by_state.size() != 2) continue;
    s.carriers.push_back(static_cast<std::uint32_t>(by_state.begin()->second.size()));
    for (const auto& st : by_state)
      if (st.second.size() == 1) ++s.singletons_of[st.second[0]];
  }
  return s;
}

struct HandCase {
  const char* name;
  std::vector<std::string> seqs;
  std::size_t s, singletons;
  double k, d, fs, d_star, f_star, r2;
};

TEST(NeutralityStatistics, HandComputedAlignments) {
  const HandCase cases[] = {
      // Four segregating sites, three of them singletons, five haplotypes:
      // k = (4 + 6 + 4 + 4) / 10; S' = theta^4 / ((theta+1)(theta+2)(theta+3)(theta+4)).
      // With five sequences the folded spectrum has two classes, so D, D*
      // and F* are one statistic.
      {"five", {"AACG", "GACG", "ATCG", "ATCA", "AATG"}, 4, 3, 1.8, -0.4101746496838185,
       -3.3038656506782957, -0.4101746496838185, -0.4101746496838187, 0.1436140661634507},
      {"eight",
       {"ACGTACGTAC", "ACGTACGTAC", "ACGAACGTAC", "TCGAACGTAC", "ACGTACCTAC", "ACGTACCTAC",
        "ACGTACCTAG", "ACGTACGTAC"},
       4, 2, 41.0 / 28, -0.22174743807904992, -1.8588007264363307, -0.1763685094849452,
       -0.18929919547314367, 0.16201113671092907},
  };
  for (const HandCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Sites sites = sites_of(c.seqs);
    const neutrality::EwensTable table(sites.n);
    const neutrality::Tests t = neutrality::compute_tests(sites, table);
    EXPECT_EQ(t.segregating, c.s);
    EXPECT_EQ(t.singletons, c.singletons);
    EXPECT_NEAR(t.k, c.k, 1e-12);
    EXPECT_NEAR(t.tajima_d, c.d, 1e-12);
    EXPECT_NEAR(t.fu_fs, c.fs, 1e-10);
    EXPECT_NEAR(t.fu_li_d_star, c.d_star, 1e-12);
    EXPECT_NEAR(t.fu_li_f_star, c.f_star, 1e-12);
    EXPECT_NEAR(t.r2, c.r2, 1e-12);
  }
}

TEST(NeutralityStatistics, TestsNeedFourSequencesAndASegregatingSite) {
  const neutrality::EwensTable three(3);
  const neutrality::Tests small = neutrality::compute_tests(sites_of({"AC", "AT", "GC"}), three);
  EXPECT_TRUE(std::isnan(small.tajima_d));
  EXPECT_TRUE(std::isnan(small.r2));
  const neutrality::EwensTable four(4);
  const neutrality::Tests flat = neutrality::compute_tests(sites_of({"AC", "AC", "AC", "AC"}), four);
  EXPECT_EQ(flat.segregating, 0u);
  EXPECT_TRUE(std::isnan(flat.tajima_d));
  EXPECT_TRUE(std::isnan(flat.fu_li_f_star));
  EXPECT_TRUE(std::isinf(flat.fu_fs) && flat.fu_fs > 0);  // S' = P(K >= 1) = 1
}

TEST(NeutralityStatistics, DiversityAndItsStandardDeviations) {
  // The eight sequences above: haplotypes 3, 1, 1, 2, 1 of 8, so
  // H = 8/7 (1 - 16/64) = 6/7, V = 2/56 (12 (38/512 - 1/16) + 1/4 - 1/16).
  const neutrality::Estimate h = neutrality::haplotype_diversity({3, 1, 1, 2, 1});
  EXPECT_NEAR(h.value, 6.0 / 7, 1e-14);
  EXPECT_NEAR(h.sd, std::sqrt(0.01171875), 1e-14);
  const neutrality::Estimate k = neutrality::mean_differences(41.0 / 28, 8);
  EXPECT_NEAR(k.sd, 1.1250269946010836, 1e-13);
  const neutrality::Estimate pi = neutrality::nucleotide_diversity(41.0 / 280, 8, 10);
  EXPECT_NEAR(pi.sd, 0.11250269946010835, 1e-14);
  const neutrality::Estimate ts = neutrality::theta_s(4, 8);
  EXPECT_NEAR(ts.value, 1.5426997245179066, 1e-14);
  EXPECT_NEAR(ts.sd, 1.0630896851255078, 1e-13);
  // A single haplotype: no diversity, no spread.
  const neutrality::Estimate one = neutrality::haplotype_diversity({6});
  EXPECT_EQ(one.value, 0.0);
  EXPECT_EQ(one.sd, 0.0);
}

TEST(NeutralityStatistics, EwensTailsAgainstExactSums) {
  // Exact sums of whole-number Stirling numbers (Python integers):
  //   n = 300, theta = 7.5, P(K >= 25) = 0.800801693919877 (Fs 1.3913125017828334);
  const neutrality::EwensTable t300(300);
  double up = 0, low = 0;
  t300.log_tails(7.5, 25, up, low);
  EXPECT_NEAR(std::exp(up), 0.800801693919877, 1e-12);
  EXPECT_NEAR(neutrality::fu_fs(t300, 7.5, 25), 1.3913125017828334, 1e-10);
}

TEST(NeutralityStatistics, FsForTwoThousandSequences) {
  // |s(2000, k)| reaches about 10^5700: only logarithms hold it.  The
  // distribution must still sum to one and have the mean of the Ewens
  // sampling formula, E[K] = sum_{i=0}^{n-1} theta / (theta + i).
  const std::size_t n = 2000;
  const neutrality::EwensTable table(n);
  for (double theta : {0.5, 12.5, 200.0}) {
    SCOPED_TRACE(theta);
    double mean = 0, total = 0, previous_upper = 1;
    for (std::size_t k = 2; k <= n + 1; ++k) {
      double up = 0, low = 0;
      table.log_tails(theta, k, up, low);
      ASSERT_TRUE(std::isfinite(low));
      EXPECT_NEAR(std::exp(up) + std::exp(low), 1.0, 1e-12);
      const double p = previous_upper - std::exp(up);  // P(K = k - 1)
      mean += static_cast<double>(k - 1) * p;
      total += p;
      previous_upper = std::exp(up);
    }
    double expected = 0;
    for (std::size_t i = 0; i < n; ++i) expected += theta / (theta + static_cast<double>(i));
    EXPECT_NEAR(total, 1.0, 1e-12);
    EXPECT_NEAR(mean, expected, 1e-9 * expected);
  }
  // Exact sums of whole-number Stirling numbers (Python integers), theta =
  // 12.5: P(K >= 30) = 1 - 4.1e-8, where 1 - S' must come from its own tail.
  EXPECT_NEAR(neutrality::fu_fs(table, 12.5, 30), 17.003680228909783, 1e-8);
  EXPECT_NEAR(neutrality::fu_fs(table, 12.5, 90), -7.952116148852579, 1e-9);
  // Extreme tails stay finite: many haplotypes for a small theta.
  const double fs = neutrality::fu_fs(table, 2.0, 400);
  EXPECT_TRUE(std::isfinite(fs));
  EXPECT_LT(fs, -100);
}

// Each tail is summed from its own largest term outward and stops once the rest
// cannot change it: both tails, far on either side of the mode, against exact
// sums of whole-number Stirling numbers (Python integers, theta as a fraction)
// for a sample of 435, from one haplotype too many to every sequence its own.
TEST(NeutralityStatistics, FsTailsFarFromTheModeAgainstExactSums) {
  struct Case {
    double theta;
    std::size_t k;
    double fs;
  };
  const Case cases[] = {
      {0.3, 2, 1.7738012307486315},
      {0.3, 10, -9.427185516117333},
      {0.3, 60, -172.98312086952956},
      {0.3, 200, -912.4772248996387},
      {0.3, 435, -2730.1117148921176},
      {5, 2, 25.612148050195174},
      {5, 10, 8.720092057678357},
      {5, 60, -30.38697135324901},
      {5, 200, -376.25679274210574},
      {5, 435, -1532.7730746658885},
      {40, 2, 134.43436815937002},
      {40, 10, 101.19550724475857},
      {40, 60, 17.005105570353862},
      {40, 200, -70.98090082512317},
      {40, 435, -739.1176656860071},
      {300, 2, 492.9611030265578},
      {300, 10, 443.6352301721772},
      {300, 60, 259.1928710659913},
      {300, 200, 28.9890602445721},
      {300, 435, -223.17648963785177},
  };
  const neutrality::EwensTable table(435);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "theta " << c.theta << ", k " << c.k);
    EXPECT_NEAR(neutrality::fu_fs(table, c.theta, c.k), c.fs, 1e-11 * std::max(1.0, std::fabs(c.fs)));
  }
}

}  // namespace
