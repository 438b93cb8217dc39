// The AMOVA and pairwise Phi_ST: cases worked by hand, the permutation tests'
// P-values against their exact values and their null distribution, and the
// independence of the thread count.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "mismatch/distance.h"
#include "mismatch/mismatch.h"
#include "structure/amova.h"

using structure::AmovaResult;
using structure::Design;
using structure::DistanceMatrix;
using structure::PermutationSettings;

namespace {

// Points on a line, d_ij = (x_i - x_j)^2: the SSD of a set is then its sum of
// squared deviations from its mean, as in a nested analysis of variance.
DistanceMatrix line_distances(const std::vector<double>& x) {
  DistanceMatrix m;
  m.n = x.size();
  m.d.resize(m.n * m.n);
  for (std::size_t i = 0; i < m.n; ++i)
    for (std::size_t j = 0; j < m.n; ++j) m.d[i * m.n + j] = (x[i] - x[j]) * (x[i] - x[j]);
  return m;
}

PermutationSettings no_tests() {
  PermutationSettings p;
  p.permutations = 0;
  return p;
}

struct HandCase {
  const char* what;
  std::vector<double> x;
  std::vector<std::size_t> group_of;
  std::size_t groups;
  std::vector<std::size_t> region_of_group;
  std::size_t regions;
  std::vector<long> df;
  std::vector<double> ss, sigma;  // sources, then (ss) the total
  double phi_ct, phi_sc, phi_st;
};

// Worked by hand.
//
// Balanced, x = 0 2 | 4 6 || 10 12 | 14 16 (two regions of two groups of two):
//   mean 8, SST = 64+36+16+4+4+16+36+64 = 240; within groups 4 x 2 = 8;
//   regions' means 3 and 13, within regions 20 + 20 = 40: among regions
//   240 - 40 = 200, groups in regions 40 - 8 = 32; df 1, 2, 4; MS 200, 16, 2.
//   n = (8 - (4+4)/4 - (4+4)/4) / 2 = 2, n' = (4 - 16/8) / 1 = 2,
//   n'' = (8 - 32/8) / 1 = 4: s2_c = 2, s2_b = (16 - 2)/2 = 7,
//   s2_a = (200 - 2 - 2 x 7)/4 = 46; total 55.
// Unbalanced, x = 0 2 | 5 || 10 12 14 (regions {g1, g2}, {g3}):
//   sum 43, SST = 469 - 43^2/6 = 965/6; within 2 + 0 + 8 = 10; region A
//   {0, 2, 5} 29 - 49/3 = 38/3, region B 8: groups in regions 62/3 - 10 = 32/3,
//   among regions 965/6 - 62/3 = 841/6; df 1, 1, 3.
//   sum_r sum n_g^2 / N_r = 5/3 + 3 = 14/3, sum n_g^2 / N = 14/6:
//   n = (6 - 14/3) = 4/3, n' = 14/3 - 7/3 = 7/3, n'' = 6 - 18/6 = 3;
//   s2_c = 10/3, s2_b = (32/3 - 10/3)/(4/3) = 11/2,
//   s2_a = (841/6 - 10/3 - 7/3 x 11/2)/3 = 124/3; total 301/6.
//   Phi_CT = 248/301, Phi_SC = 33/53, Phi_ST = 281/301.
// The same points in two levels (groups g1, g2, g3):
//   SSW = 10, among = 965/6 - 10 = 905/6, df 2, 3; n0 = (6 - 14/6)/2 = 11/6;
//   s2_w = 10/3, s2_a = (905/12 - 10/3)/(11/6) = 865/22; Phi_ST = 519/563.
const HandCase kHandCases[] = {
    {"balanced, three levels",
     {0, 2, 4, 6, 10, 12, 14, 16},
     {0, 0, 1, 1, 2, 2, 3, 3},
     4,
     {0, 0, 1, 1},
     2,
     {1, 2, 4, 7},
     {200, 32, 8, 240},
     {46, 7, 2},
     46.0 / 55,
     7.0 / 9,
     53.0 / 55},
    {"unbalanced, three levels",
     {0, 2, 5, 10, 12, 14},
     {0, 0, 1, 2, 2, 2},
     3,
     {0, 0, 1},
     2,
     {1, 1, 3, 5},
     {841.0 / 6, 32.0 / 3, 10, 965.0 / 6},
     {124.0 / 3, 5.5, 10.0 / 3},
     248.0 / 301,
     33.0 / 53,
     281.0 / 301},
    {"unbalanced, two levels",
     {0, 2, 5, 10, 12, 14},
     {0, 0, 1, 2, 2, 2},
     3,
     {},
     0,
     {2, 3, 5},
     {905.0 / 6, 10, 965.0 / 6},
     {865.0 / 22, 10.0 / 3},
     NAN,
     NAN,
     519.0 / 563},
    // Regions given out of order, groups listed across them: the same numbers.
    {"unbalanced, regions interleaved",
     {12, 0, 5, 10, 2, 14},
     {2, 0, 1, 2, 0, 2},
     3,
     {1, 1, 0},
     2,
     {1, 1, 3, 5},
     {841.0 / 6, 32.0 / 3, 10, 965.0 / 6},
     {124.0 / 3, 5.5, 10.0 / 3},
     248.0 / 301,
     33.0 / 53,
     281.0 / 301},
};

TEST(Amova, CasesWorkedByHand) {
  for (const HandCase& c : kHandCases) {
    SCOPED_TRACE(c.what);
    Design d{c.group_of, c.groups, c.region_of_group, c.regions};
    const AmovaResult r = structure::amova(line_distances(c.x), d, no_tests());
    ASSERT_TRUE(r.error.ok) << r.error.message;
    ASSERT_EQ(r.rows.size(), c.df.size());
    double total_sigma = 0;
    for (std::size_t k = 0; k < c.df.size(); ++k) {
      EXPECT_EQ(r.rows[k].df, c.df[k]) << k;
      EXPECT_NEAR(r.rows[k].ss, c.ss[k], 1e-10 * c.ss.back()) << k;
      EXPECT_NEAR(r.rows[k].ms, c.ss[k] / c.df[k], 1e-10 * c.ss.back()) << k;
      if (k < c.sigma.size()) {
        EXPECT_NEAR(r.rows[k].sigma2, c.sigma[k], 1e-10 * c.ss.back()) << k;
        total_sigma += c.sigma[k];
      }
    }
    EXPECT_NEAR(r.sigma2_total, total_sigma, 1e-10 * total_sigma);
    EXPECT_NEAR(r.rows[0].percent, 100 * c.sigma[0] / total_sigma, 1e-9);
    if (c.region_of_group.empty()) {
      EXPECT_EQ(r.levels, 2);
      EXPECT_EQ(r.rows[0].phi_name, "Phi_ST");
      EXPECT_NEAR(r.rows[0].phi, c.phi_st, 1e-12);
    } else {
      EXPECT_EQ(r.levels, 3);
      EXPECT_EQ(r.rows[0].phi_name, "Phi_CT");
      EXPECT_EQ(r.rows[1].phi_name, "Phi_SC");
      EXPECT_EQ(r.rows[2].phi_name, "Phi_ST");
      EXPECT_NEAR(r.rows[0].phi, c.phi_ct, 1e-12);
      EXPECT_NEAR(r.rows[1].phi, c.phi_sc, 1e-12);
      EXPECT_NEAR(r.rows[2].phi, c.phi_st, 1e-12);
    }
    EXPECT_TRUE(std::isnan(r.rows[0].phi_p));  // no permutations
  }
}

TEST(Amova, DesignsItCannotTake) {
  const DistanceMatrix m = line_distances({0, 1, 2, 3});
  struct Bad {
    Design design;
    const char* message;
  };
  const Bad bad[] = {
      {{{0, 0, 0, 0}, 1, {}, 0}, "the AMOVA needs two groups or more"},
      {{{0, 1, 2, 3}, 4, {}, 0},
       "the AMOVA needs more sequences than groups (no variation within groups)"},
      {{{0, 0, 1, 1}, 2, {0, 0}, 1}, "the three-level AMOVA needs two regions or more"},
      {{{0, 0, 1, 1}, 2, {0, 1}, 2},
       "the three-level AMOVA needs more groups than regions (no variation among groups within "
       "regions)"},
      {{{0, 0, 2, 2}, 3, {}, 0}, "a group has no sequence"},
  };
  for (const Bad& b : bad) {
    const status e = structure::amova(m, b.design, no_tests()).error;
    EXPECT_EQ(e.kind, status_kind::bad_input) << b.message;
    EXPECT_EQ(e.message, b.message);
  }
  // The pairwise comparison refuses the same way.
  const Bad pairs_bad[] = {
      {{{0, 0, 0, 0}, 1, {}, 0}, "pairwise Phi_ST needs two groups or more"},
      {{{0, 0, 2, 2}, 3, {}, 0}, "a group has no sequence"},
  };
  for (const Bad& b : pairs_bad) {
    const status e = structure::pairwise(m, b.design, no_tests()).error;
    EXPECT_EQ(e.kind, status_kind::bad_input) << b.message;
    EXPECT_EQ(e.message, b.message);
  }
  EXPECT_TRUE(structure::pairwise(m, Design{{0, 0, 1, 1}, 2, {}, 0}, no_tests()).error.ok);
}

// Two groups of two, points 0 1 | 10 11: of the six equally likely ways of
// putting two sequences in the first group, two ({0, 1} or {10, 11}) are as
// extreme as the observed one, so P tends to 1/3; with groups of groups the
// same holds for four groups in two regions of two.
TEST(Amova, PermutationPValuesTendToTheirExactValues) {
  PermutationSettings p;
  p.permutations = 30000;
  p.seed = 11;
  const double se = std::sqrt(1.0 / 3 * 2.0 / 3 / 30000);
  {
    const AmovaResult r =
        structure::amova(line_distances({0, 1, 10, 11}), Design{{0, 0, 1, 1}, 2, {}, 0}, p);
    ASSERT_TRUE(r.error.ok) << r.error.message;
    EXPECT_NEAR(r.rows[0].phi_p, 1.0 / 3, 5 * se);
    EXPECT_NEAR(r.rows[0].sigma2_p, 1.0 / 3, 5 * se);
    EXPECT_NEAR(r.rows[1].sigma2_p, 1.0 / 3, 5 * se);
  }
  {
    // Groups {0, 1}, {2, 3}, {20, 21}, {22, 23}; regions {g1, g2}, {g3, g4}.
    const AmovaResult r = structure::amova(line_distances({0, 1, 2, 3, 20, 21, 22, 23}),
                                           Design{{0, 0, 1, 1, 2, 2, 3, 3}, 4, {0, 0, 1, 1}, 2}, p);
    ASSERT_TRUE(r.error.ok) << r.error.message;
    EXPECT_NEAR(r.rows[0].phi_p, 1.0 / 3, 5 * se);
    EXPECT_NEAR(r.rows[0].sigma2_p, 1.0 / 3, 5 * se);
  }
  // Pairwise: the same two groups of two.
  const structure::PairwiseResult pw =
      structure::pairwise(line_distances({0, 1, 10, 11}), Design{{0, 0, 1, 1}, 2, {}, 0}, p);
  ASSERT_EQ(pw.pairs.size(), 1u);
  EXPECT_NEAR(pw.pairs[0].p_value, 1.0 / 3, 5 * se);
  EXPECT_DOUBLE_EQ(pw.pairs[0].mean_between, (100 + 121 + 81 + 100) / 4.0);
  EXPECT_DOUBLE_EQ(pw.pairs[0].mean_within_a, 1);
  EXPECT_DOUBLE_EQ(pw.pairs[0].corrected, 100.5 - 1);
}

const mismatch::Alignment& tishkoff() {
  static const mismatch::Alignment a = mismatch::read_alignment(
      std::string(DATA_DIR) + "/structure/tishkoff2007_control_region.fasta.gz",
      mismatch::Format::Detect);
  return a;
}

std::vector<std::size_t> population(const std::string& name) {
  std::vector<std::string> unassigned;
  for (const mismatch::Group& g : mismatch::read_groups(
           std::string(DATA_DIR) + "/structure/tishkoff2007_groups.txt", tishkoff(), unassigned))
    if (g.name == name) return g.members;
  return {};
}

// Under the null hypothesis (groups drawn at random from one population) P
// is uniform: the mean of 60 P-values of independent random splits of the
// 76 Hadza into four groups lies within 3.5 standard errors (0.29 / sqrt 60)
// of 1/2; a test that counted the wrong tail, or compared permuted values
// with the wrong observed one, would give a mean near 0 or 1.
TEST(Amova, PValuesAreUniformOnGroupsDrawnFromOnePopulation) {
  const std::vector<std::size_t> hadza = population("Hadza");
  ASSERT_EQ(hadza.size(), 76u);
  mismatch::AnalysisOptions options;
  const DistanceMatrix d =
      mismatch::distance_matrix(tishkoff(), hadza, options, mismatch::DistanceKind::Differences)
          .matrix;
  std::mt19937 rng(2024);
  PermutationSettings p;
  p.permutations = 199;
  const int splits = 60;
  double phi_st = 0, phi_sc = 0, phi_ct = 0, pair = 0;
  int small = 0;
  for (int k = 0; k < splits; ++k) {
    std::vector<std::size_t> label(hadza.size());
    for (std::size_t i = 0; i < label.size(); ++i) label[i] = i % 4;
    std::shuffle(label.begin(), label.end(), rng);
    p.seed = 100 + k;
    const AmovaResult two = structure::amova(d, Design{label, 4, {}, 0}, p);
    ASSERT_TRUE(two.error.ok) << two.error.message;
    phi_st += two.rows[0].phi_p;
    small += two.rows[0].phi_p <= 0.1;
    const AmovaResult three = structure::amova(d, Design{label, 4, {0, 0, 1, 1}, 2}, p);
    phi_sc += three.rows[1].phi_p;
    phi_ct += three.rows[0].phi_p;
    pair += structure::pairwise(d, Design{label, 4, {}, 0}, p).pairs[0].p_value;
  }
  const double bound = 3.5 * std::sqrt(1.0 / 12 / splits);
  EXPECT_NEAR(phi_st / splits, 0.5, bound);
  EXPECT_NEAR(phi_sc / splits, 0.5, bound);
  EXPECT_NEAR(pair / splits, 0.5, bound);
  // Four groups in two regions of two pair up in three ways only: P is
  // about 1/3, 2/3 or 1 with equal chances (the observed pairing the most,
  // middle or least extreme), mean 2/3, standard deviation 0.27.
  EXPECT_NEAR(phi_ct / splits, 2.0 / 3, bound);
  // About a tenth at or below 0.1 (binomial, 60 draws: 6 +- 2.3).
  EXPECT_LE(small, 15);
}

// Clearly different populations (the Bakola and the Xun-Khwe, Phi_ST 0.63):
// no permutation comes near, P = 1 / (N + 1).
TEST(Amova, DifferentPopulationsGiveTheSmallestP) {
  std::vector<std::size_t> rows = population("Bakola");
  const std::vector<std::size_t> xun = population("Xun-Khwe");
  std::vector<std::size_t> label(rows.size(), 0);
  rows.insert(rows.end(), xun.begin(), xun.end());
  label.resize(rows.size(), 1);
  mismatch::AnalysisOptions options;
  const DistanceMatrix d =
      mismatch::distance_matrix(tishkoff(), rows, options, mismatch::DistanceKind::Differences)
          .matrix;
  PermutationSettings p;
  p.permutations = 999;
  p.seed = 3;
  const AmovaResult r = structure::amova(d, Design{label, 2, {}, 0}, p);
  EXPECT_GT(r.rows[0].phi, 0.5);
  EXPECT_DOUBLE_EQ(r.rows[0].phi_p, 1.0 / 1000);
  EXPECT_DOUBLE_EQ(structure::pairwise(d, Design{label, 2, {}, 0}, p).pairs[0].p_value, 1.0 / 1000);
}

// The same P-values for any number of threads, and another seed gives others.
TEST(Amova, ThreadCountDoesNotChangeTheResults) {
  std::vector<std::string> unassigned;
  const std::vector<mismatch::Group> groups = mismatch::read_groups(
      std::string(DATA_DIR) + "/structure/tishkoff2007_groups.txt", tishkoff(), unassigned);
  std::vector<std::size_t> rows, label;
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (std::size_t i : groups[g].members) {
      rows.push_back(i);
      label.push_back(g);
    }
  mismatch::AnalysisOptions options;
  const DistanceMatrix d =
      mismatch::distance_matrix(tishkoff(), rows, options, mismatch::DistanceKind::Differences)
          .matrix;
  // Groups 0 ... 7 in four regions, two each.
  const Design design{label, groups.size(), {0, 0, 1, 1, 2, 2, 3, 3}, 4};
  auto ps = [&](unsigned threads, std::uint64_t seed) {
    PermutationSettings p;
    p.permutations = 300;  // not a multiple of the block of permutations
    p.seed = seed;
    p.threads = threads;
    std::vector<double> out;
    for (const structure::Component& c : structure::amova(d, design, p).rows)
      out.insert(out.end(), {c.sigma2_p, c.phi_p});
    for (const structure::PairResult& r : structure::pairwise(d, design, p).pairs)
      out.push_back(r.p_value);
    return out;
  };
  const std::vector<double> one = ps(1, 7);
  for (unsigned t : {2u, 3u, 8u}) {
    const std::vector<double> other = ps(t, 7);
    ASSERT_EQ(one.size(), other.size());
    for (std::size_t k = 0; k < one.size(); ++k)
      if (!std::isnan(one[k])) {
        EXPECT_EQ(one[k], other[k]) << t << " threads, value " << k;
      }
  }
  EXPECT_NE(ps(2, 8), one);
}

}  // namespace
