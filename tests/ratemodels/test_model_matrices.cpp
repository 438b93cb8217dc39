/*
 * Checks the probability tables that describe how hits split between site classes, and the
 * combined matrices built from per-class occupancy tables. Expected values come from two sources:
 * reference functions that follow the hits one at a time, and plain sums over every split, written
 * in the same precision as the builders. The references are compared within a tolerance, the plain
 * sums bit for bit. In a combined matrix the row is the number of differing sites and the column
 * the number of hits. Each builder returns 1 when it has built and 0 when the class sizes do not
 * add up to the total.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "taufit/ratemodels/model_matrices.h"
#include "tests/ratemodels/model_support.h"
#include "tests/support/notes.h"

namespace {

using esttest::fill_occupancy_table;

// Distribution of differing sites after each hit, followed hit by hit over
// the joint state of the classes (independent of the binomial/trinomial
// split the builders use).  Returns P[h][d] for h < hits.
std::vector<std::vector<double>> two_class_reference(int m1, int m2, double p1, int hits) {
  // s[a][b] is the probability that a sites of class 1 and b sites of class 2 differ after the
  // hits so far. It starts with all its weight on no differing site.
  std::vector<std::vector<double>> s(m1 + 1, std::vector<double>(m2 + 1, 0.0));
  s[0][0] = 1.0;
  std::vector<std::vector<double>> out;
  for (int h = 0; h < hits; ++h) {
    // The column is summed before the hit is applied, so out[0] describes zero hits and the last
    // step's new state is not reported.
    std::vector<double> col(m1 + m2 + 1, 0.0);
    for (int a = 0; a <= m1; ++a)
      for (int b = 0; b <= m2; ++b) col[a + b] += s[a][b];
    out.push_back(col);
    std::vector<std::vector<double>> n(m1 + 1, std::vector<double>(m2 + 1, 0.0));
    for (int a = 0; a <= m1; ++a)
      for (int b = 0; b <= m2; ++b) {
        const double v = s[a][b];
        if (v == 0.0) continue;
        // A hit on class 1 falls on a site that already differs with probability a / m1 and
        // changes nothing. With m1 = 5 and a = 2, 2/5 of the class 1 weight stays and 3/5 moves to
        // a = 3. At a = m1 everything stays, so no probability is lost at the edge.
        n[a][b] += v * p1 * a / m1;
        if (a < m1) n[a + 1][b] += v * p1 * (m1 - a) / m1;
        n[a][b] += v * (1 - p1) * b / m2;
        if (b < m2) n[a][b + 1] += v * (1 - p1) * (m2 - b) / m2;
      }
    s.swap(n);
  }
  return out;
}

// The same walk over three classes, with the state kept in one flat vector. Every m[i] must be
// positive because the step divides by it.
std::vector<std::vector<double>> three_class_reference(const int m[3], const double p[3],
                                                       int hits) {
  const int n1 = m[0] + 1, n2 = m[1] + 1, n3 = m[2] + 1;
  // The last class varies fastest. For m = {3, 4, 5} the sizes are 4, 5 and 6, and state (1, 2, 3)
  // is at (1 * 5 + 2) * 6 + 3 = 45 of 120.
  auto idx = [&](int a, int b, int c) { return (a * n2 + b) * n3 + c; };
  std::vector<double> s(n1 * n2 * n3, 0.0);
  s[0] = 1.0;
  std::vector<std::vector<double>> out;
  for (int h = 0; h < hits; ++h) {
    std::vector<double> col(m[0] + m[1] + m[2] + 1, 0.0);
    std::vector<double> n(s.size(), 0.0);
    for (int a = 0; a < n1; ++a)
      for (int b = 0; b < n2; ++b)
        for (int c = 0; c < n3; ++c) {
          const double v = s[idx(a, b, c)];
          if (v == 0.0) continue;
          col[a + b + c] += v;
          int st[3] = {a, b, c};
          for (int cl = 0; cl < 3; ++cl) {
            const double stay = p[cl] * st[cl] / m[cl];
            const double move = p[cl] * (m[cl] - st[cl]) / m[cl];
            n[idx(a, b, c)] += v * stay;
            // In a full class the move has probability 0, but its index would name another state
            // or lie past the end of the vector.
            if (st[cl] < m[cl]) {
              int t[3] = {a, b, c};
              ++t[cl];
              n[idx(t[0], t[1], t[2])] += v * move;
            }
          }
        }
    out.push_back(col);
    s.swap(n);
  }
  return out;
}

TEST(BinPr, EntriesAreBinomialAndZeroAboveDiagonal) {
  Bin_pr b;
  ASSERT_EQ(b.build(6, 0.3f), 1);
  EXPECT_EQ(b.n, 6);
  const double p = static_cast<double>(0.3f);
  // Row j is the number of hits and column k those on the first class: 2 of 5 hits can be chosen
  // in 10 ways.
  EXPECT_NEAR(b.table[5][2], 10 * p * p * std::pow(1 - p, 3), 1e-7);
  EXPECT_NEAR(b.table[0][0], 1.0, 1e-7);
  EXPECT_EQ(b.table[2][3], 0.0f);
  EXPECT_EQ(b.table[0][6], 0.0f);
  for (int j = 0; j <= 6; ++j) {
    double row = 0;
    for (int k = 0; k <= 6; ++k) row += b.table[j][k];
    EXPECT_NEAR(row, 1.0, 1e-6) << "j=" << j;
  }
  EXPECT_FLOAT_EQ(Bin_pr::entry(5, 2, 0.3f), b.table[5][2]);
  b.release();
  b.release();  // second release is harmless
  EXPECT_EQ(b.table, nullptr);
}

TEST(BinPr, CertainClassGivesDefinedValues) {
  // p = 1 puts every hit on the first class: no 0 * log(0) in the zero powers.
  Bin_pr b;
  ASSERT_EQ(b.build(4, 1.0f), 1);
  for (int j = 0; j <= 4; ++j)
    for (int k = 0; k <= j; ++k) EXPECT_EQ(b.table[j][k], k == j ? 1.0f : 0.0f);
}

TEST(MultPr, EntriesAreTrinomial) {
  MULT_pr t;
  ASSERT_EQ(t.build(4, 0.2f, 0.3f, 0.5f), 1);
  const double P1 = 0.2f, P2 = 0.3f, P3 = 0.5f;
  // The factors are the multinomial coefficients: 3! / (1! 1! 1!) = 6 here, and 3! / (2! 0! 1!) =
  // 3 on the next line.
  EXPECT_NEAR(t.at(1, 1, 1), 6 * P1 * P2 * P3, 1e-7);
  EXPECT_NEAR(t.at(2, 0, 1), 3 * P1 * P1 * P3, 1e-7);
  EXPECT_NEAR(t.at(0, 0, 0), 1.0, 1e-7);
  EXPECT_FLOAT_EQ(MULT_pr::entry(2, 0, 1, 0.2f, 0.3f, 0.5f), t.at(2, 0, 1));
  // Every total of hits is split with probability 1.
  for (int h = 0; h <= 4; ++h) {
    double sum = 0;
    for (int a = 0; a <= h; ++a)
      for (int b = 0; a + b <= h; ++b) sum += t.at(a, b, h - a - b);
    EXPECT_NEAR(sum, 1.0, 1e-6) << "h=" << h;
  }
}

// Two class sizes and the rate of a class 1 site relative to a class 2 site.
struct TwoClassCase {
  int m1, m2;
  float r;
};

class BinProbCases : public ::testing::TestWithParam<TwoClassCase> {};

TEST_P(BinProbCases, MatchesHitByHitReferenceAndHasProperShape) {
  const TwoClassCase c = GetParam();
  Ex_HNum h1, h2, out;
  fill_occupancy_table(h1, c.m1, 300);
  fill_occupancy_table(h2, c.m2, 300);
  const int total = c.m1 + c.m2;
  ASSERT_EQ(BinProb(out, total, c.m1, c.m2, c.r, h1, h2), 1);
  // The matrix has two rows beyond the largest possible difference, which must be zero. For 5 + 7
  // sites the last row is 14, and dim is max(14, 200) + 2 = 202.
  EXPECT_EQ(out.last_diff, total + 2);
  EXPECT_EQ(out.n_hits, 200);
  EXPECT_EQ(out.dim, std::max(total + 2, 200) + 2);

  // A hit picks a class by size times rate: for 5 and 7 sites with r = 2.5 this is 12.5 / 19.5,
  // about 0.641.
  const double p1 = c.m1 * static_cast<double>(c.r) / (c.m1 * static_cast<double>(c.r) + c.m2);
  auto ref = two_class_reference(c.m1, c.m2, p1, 200);
  for (int h = 0; h < 200; ++h) {
    double col = 0;
    for (int d = 0; d <= total + 2; ++d) {
      // The reference has rows 0 to total, so the two extra rows must not be looked up in it.
      const double want = d <= total ? ref[h][d] : 0.0;
      ASSERT_NEAR(out.table[d][h], want, 2e-5) << "d=" << d << " h=" << h;
      col += out.table[d][h];
    }
    EXPECT_NEAR(col, 1.0, 1e-4) << "h=" << h;
    EXPECT_EQ(out.table[total + 1][h], 0.0f);
    EXPECT_EQ(out.table[total + 2][h], 0.0f);
  }
  EXPECT_FLOAT_EQ(out.table[0][0], 1.0f);
  for (int d = 1; d <= total + 2; ++d) EXPECT_EQ(out.table[d][0], 0.0f);
}

// The shapes cover a rate above, below and equal to 1, with either class the larger.
INSTANTIATE_TEST_SUITE_P(Shapes, BinProbCases,
                         ::testing::Values(TwoClassCase{5, 7, 2.5f}, TwoClassCase{3, 9, 0.2f},
                                           TwoClassCase{20, 4, 1.0f}));

TEST(BinProb, EqualRatesGiveTheTableOfAllSites) {
  // r = 1 sends a hit to class 1 with probability m1 / total, so two equal-
  // rate classes combine into one class of m1 + m2 sites.
  Ex_HNum h1, h2, whole, out;
  fill_occupancy_table(h1, 6, 300);
  fill_occupancy_table(h2, 10, 300);
  fill_occupancy_table(whole, 16, 300);
  ASSERT_EQ(BinProb(out, 16, 6, 10, 1.0f, h1, h2), 1);
  for (int h = 0; h < 200; h += 7)
    for (int d = 0; d <= 16; ++d) ASSERT_NEAR(out.table[d][h], whole.table[d][h], 2e-5);
}

TEST(BinProb, MismatchedTotalLeavesTableUnchanged) {
  Ex_HNum h1, h2, out;
  fill_occupancy_table(h1, 5, 300);
  fill_occupancy_table(h2, 7, 300);
  ASSERT_EQ(out.allocate(4), 1);
  out.last_diff = 2;
  out.n_hits = 3;
  out.table[1][1] = 0.25f;
  // The pointer is kept to show that a refused call neither frees nor replaces the storage; the
  // sizes and the marked cell show that the contents stay too.
  float** before = out.table;
  EXPECT_EQ(BinProb(out, 13, 5, 7, 2.0f, h1, h2), 0);
  EXPECT_EQ(out.table, before);
  EXPECT_EQ(out.dim, 4);
  EXPECT_EQ(out.last_diff, 2);
  EXPECT_EQ(out.n_hits, 3);
  EXPECT_EQ(out.table[1][1], 0.25f);

  Ex_HNum h3;
  fill_occupancy_table(h3, 2, 300);
  // The class sizes add up to 14, not 15, so the three-class builder must refuse in the same way.
  EXPECT_EQ(build_three_rate(out, 15, 5, 7, 2, 2.0f, 3.0f, h1, h2, h3), 0);
  EXPECT_EQ(out.table, before);
  EXPECT_EQ(out.last_diff, 2);
  EXPECT_EQ(out.n_hits, 3);
}

TEST(BinProb, SmallClassTablesCountAsZeroBeyondTheirColumns) {
  // Tables with only 20 hit columns: the columns they cover come out as with
  // full tables, and nothing is read beyond them.
  Ex_HNum h1, h2, s1, s2, full, part;
  fill_occupancy_table(h1, 5, 300);
  fill_occupancy_table(h2, 7, 300);
  fill_occupancy_table(s1, 5, 20);
  fill_occupancy_table(s2, 7, 20);
  ASSERT_EQ(BinProb(full, 12, 5, 7, 2.0f, h1, h2), 1);
  ASSERT_EQ(BinProb(part, 12, 5, 7, 2.0f, s1, s2), 1);
  // Below 20 hits both parts of every split lie inside the short tables, so the results must be
  // identical, not just close.
  for (int h = 0; h < 20; ++h)
    for (int d = 0; d <= 14; ++d) ASSERT_EQ(part.table[d][h], full.table[d][h]);
  // Two tables of 20 columns cover at most 19 + 19 = 38 hits, so every split of 100 hits has a
  // part counted as zero.
  for (int d = 0; d <= 14; ++d) EXPECT_EQ(part.table[d][100], 0.0f);
}

TEST(BuildThreeRate, MatchesHitByHitReference) {
  const int m[3] = {3, 4, 5};
  const float r1 = 2.0f, r2 = 4.0f;
  Ex_HNum h1, h2, h3, out;
  fill_occupancy_table(h1, m[0], 300);
  fill_occupancy_table(h2, m[1], 300);
  fill_occupancy_table(h3, m[2], 300);
  testing::internal::CaptureStdout();
  ASSERT_EQ(build_three_rate(out, 12, m[0], m[1], m[2], r1, r2, h1, h2, h3), 1);
  EXPECT_EQ(testsupport::captured_notes(), "");
  EXPECT_EQ(out.last_diff, 14);
  EXPECT_EQ(out.n_hits, 100);
  EXPECT_EQ(out.dim, 102);
  // r1 multiplies the rate of class 1 and r2 divides that of class 3, relative to class 2. Here S
  // = 6 + 4 + 1.25 = 11.25 and the probabilities are about 0.533, 0.356 and 0.111. The literals
  // repeat r1 and r2 and must change with them.
  const double S = m[0] * 2.0 + m[1] + m[2] / 4.0;
  const double p[3] = {m[0] * 2.0 / S, m[1] / S, m[2] / 4.0 / S};
  auto ref = three_class_reference(m, p, 100);
  for (int h = 0; h < 100; ++h) {
    double col = 0;
    for (int d = 0; d <= 14; ++d) {
      const double want = d <= 12 ? ref[h][d] : 0.0;
      ASSERT_NEAR(out.table[d][h], want, 5e-5) << "d=" << d << " h=" << h;
      col += out.table[d][h];
    }
    EXPECT_NEAR(col, 1.0, 2e-4) << "h=" << h;
  }
  EXPECT_FLOAT_EQ(out.table[0][0], 1.0f);
  for (int d = 1; d <= 14; ++d) EXPECT_EQ(out.table[d][0], 0.0f);
}

// The builders narrow their loops and reorder the table reads for speed;
// every cell must still equal, bit for bit, the plain sums over all splits
// (two classes: double sums; three classes: float sums).
TEST(BinProb, CellsEqualThePlainDoubleSums) {
  const int m1 = 3, m2 = 4, total = 7;
  const float r = 2.5f;
  Ex_HNum h1, h2, out;
  fill_occupancy_table(h1, m1, 300);
  fill_occupancy_table(h2, m2, 300);
  ASSERT_EQ(BinProb(out, total, m1, m2, r, h1, h2), 1);
  // These float steps equal m1 * r / (m1 * r + m2) in exact arithmetic, about 0.652 here. A
  // shorter formula could round differently, and one changed bit in p1 is enough to fail the exact
  // comparison.
  const float b = total / (m1 * r + m2);
  const float r_site = r * b;
  const float p1 = m1 * r_site / total;
  Bin_pr B;
  ASSERT_EQ(B.build(out.dim, p1), 1);
  for (int d = 0; d <= total + 2; ++d)
    for (int h = 0; h < 200; ++h) {
      double outer = 0.0;
      for (int k = 0; k <= h; ++k) {
        double inner = 0.0;
        for (int d1 = 0; d1 <= std::min(d, m1); ++d1) {
          // Skips splits where a class would have more differing sites than hits, or class 2 more
          // than its size. For d = 3, h = 4 and k = 3, d1 = 1 is skipped because one hit cannot
          // make two sites differ.
          if (d1 > k || d - d1 > h - k || d - d1 > m2) continue;
          // The product is rounded to float before it joins the double sum; keeping it in double
          // would change the last bits.
          const float term = h1.table[d1][k] * h2.table[d - d1][h - k];
          inner += term;
        }
        outer += B.table[h][k] * inner;
      }
      ASSERT_EQ(out.table[d][h], static_cast<float>(outer)) << "d=" << d << " h=" << h;
    }
}

TEST(BuildThreeRate, CellsEqualThePlainFloatSums) {
  const int m1 = 3, m2 = 4, m3 = 5, total = 12;
  const float r1 = 2.0f, r2 = 3.0f;
  Ex_HNum h1, h2, h3, out;
  fill_occupancy_table(h1, m1, 300);
  fill_occupancy_table(h2, m2, 300);
  fill_occupancy_table(h3, m3, 300);
  ASSERT_EQ(build_three_rate(out, total, m1, m2, m3, r1, r2, h1, h2, h3), 1);
  // With these values l = 1 / (6 + 4 + 5/3), about 0.0857, and the three class probabilities are
  // about 0.514, 0.343 and 0.143.
  const float l = 1.0f / (m1 * r1 + m2 + m3 / r2);
  const float q1 = r1 * l, q3 = l / r2;
  MULT_pr T;
  ASSERT_EQ(T.build(102, m1 * q1, m2 * l, m3 * q3), 1);
  for (int d = 0; d <= total + 2; ++d)
    for (int h = 0; h < 100; ++h) {
      float outer = 0.0f;
      // Float addition depends on order, so the nesting of these loops is part of the expected
      // result: class 1 hits outermost, then class 2, with class 3 taking the rest.
      for (int a = 0; a <= h; ++a)
        for (int c2 = 0; c2 <= h - a; ++c2) {
          const int c3 = h - a - c2;
          float inner = 0.0f;
          for (int d1 = 0; d1 <= std::min(std::min(d, m1), a); ++d1)
            for (int d2 = 0; d2 <= std::min(std::min(d - d1, m2), c2); ++d2) {
              const int d3 = d - d1 - d2;
              // d3 cannot be negative, since d2 stops at d - d1, so just the upper limits need a
              // check.
              if (d3 > c3 || d3 > m3) continue;
              inner += h1.table[d1][a] * h2.table[d2][c2] * h3.table[d3][c3];
            }
          outer += T.at(a, c2, c3) * inner;
        }
      ASSERT_EQ(out.table[d][h], outer) << "d=" << d << " h=" << h;
    }
}

TEST(BuildThreeRate, InconsistentRatesWarnOnceAndStillBuild) {
  // r2 so small that m3 / r2 overflows: the three class probabilities no
  // longer sum to 1.
  Ex_HNum h1, h2, h3, out;
  fill_occupancy_table(h1, 2, 300);
  fill_occupancy_table(h2, 2, 300);
  fill_occupancy_table(h3, 5, 300);
  testing::internal::CaptureStdout();
  // 5 / 1e-38 is about 5e38, above the largest float of about 3.4e38, so the quotient becomes
  // infinite.
  const int ok = build_three_rate(out, 9, 2, 2, 5, 1.0f, 1e-38f, h1, h2, h3);
  EXPECT_EQ(testsupport::captured_notes(), "Error in three rate function\n");
  // The note does not turn the build into a failure: the caller still gets 1 and a filled matrix.
  EXPECT_EQ(ok, 1);
  EXPECT_FLOAT_EQ(out.table[0][0], 1.0f);
  for (int d = 0; d <= out.last_diff; ++d)
    for (int h = 0; h < 100; ++h) {
      // Leaves out the single cell for no hits and no differences, which stays 1; all other cells
      // must be exactly zero, not NaN.
      if (d + h > 0) {
        ASSERT_EQ(out.table[d][h], 0.0f) << d << "," << h;
      }
    }
}

}  // namespace
