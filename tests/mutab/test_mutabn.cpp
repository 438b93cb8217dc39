/*
 * Pins down the mutabn engine, whose H.H[k][j] is the probability that k sites differ after j
 * hits. The tests load rates and a transition bias with make_engine, then let p_val add sites one
 * at a time through grow_quietly, and read H together with n_cur and n_cols. One matrix is updated
 * in place and never shrinks, so a test asks for rising lengths and copies any rows it needs
 * later. Small cases are checked against values worked out by hand, larger ones by column sums.
 * The last tests cover the capacity limit and the reading of rate files.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mutab/mutabn.h"
#include "tests/mutab/engine_util.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped.h"

using mutabtest::grow_quietly;
using mutabtest::make_engine;
using testsupport::CoutCapture;

namespace {

// create(5) makes indices 0 to 5 usable, hence dim 6. delete_H has to leave H null, since that is
// how the second call can find nothing to free.
TEST(MyHNum, CreateZeroesAndDeleteTwiceIsSafe) {
  My_HNum m;
  ASSERT_EQ(m.create(5), 1);
  ASSERT_EQ(m.dim, 6);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_EQ(m.H[i][j], 0.0);
  m.delete_H();
  EXPECT_EQ(m.H, nullptr);
  m.delete_H();
  EXPECT_EQ(m.H, nullptr);
}

TEST(InitAlph, MatchesTheClosedFormAndItsSpecialCases) {
  for (float tb : {0.95f, 0.5f, 0.2f}) {
    auto e = make_engine({1.0}, tb);
    // R is formed from the two stored floats, so it is 2 tb - 1 only up to
    // single-precision rounding.
    EXPECT_EQ(e->alph[0], 0.0);
    EXPECT_NEAR(e->alph[1], 1.0, 1e-8);
    const double t = tb;
    // alph[m] is the chance that a site differs from its first base after m hits. For tb = 0.95
    // and m = 2 the form gives 0.75 - 0.25 * 0.81 - 0.5 * 0.9025 = 0.09625, which is 1 minus the
    // chance of returning, 0.95^2 + 2 * 0.025^2 = 0.90375.
    for (int m = 1; m <= 1000; ++m)
      ASSERT_NEAR(e->alph[m], 0.75 - 0.25 * std::pow(2 * t - 1, m) - 0.5 * std::pow(-t, m), 1e-8)
          << "tb " << tb << " m " << m;
  }
  // At tb = 1/3 both 2 tb - 1 and -tb equal -1/3, so the two powers merge into one term.
  auto jc = make_engine({1.0}, 1.0f / 3);  // equal chances: Jukes-Cantor
  for (int m = 1; m <= 50; ++m)
    EXPECT_NEAR(jc->alph[m], 0.75 * (1 - std::pow(-1.0 / 3, m)), 1e-7) << m;
  auto tb1 = make_engine({1.0}, 1.0f);  // transitions only: odd hits differ
  for (int m = 1; m <= 1000; ++m) ASSERT_EQ(tb1->alph[m], m % 2 ? 1.0 : 0.0) << m;
}

TEST(BinProb, BinomialProbabilitiesAndDegenerateShares) {
  auto e = make_engine({1.0}, 0.95f);
  struct Case { int j, m; double p; };
  const Case cases[] = {{1, 0, 0.5}, {2, 1, 0.5}, {10, 3, 0.2}, {150, 2, 0.01},
                        {300, 150, 0.5}, {1000, 5, 0.001}};
  for (const Case& c : cases) {
    // The reference works in logarithms because 300! and 1000! overflow a double. Dividing by it
    // makes the tolerance relative, so small probabilities are held as tightly as large ones.
    const double exact = std::exp(std::lgamma(c.j + 1.0) - std::lgamma(c.j - c.m + 1.0) -
                                  std::lgamma(c.m + 1.0) + c.m * std::log(c.p) +
                                  (c.j - c.m) * std::log1p(-c.p));
    EXPECT_NEAR(static_cast<double>(e->bin_prob(c.j, c.m, c.p)) / exact, 1.0, 1e-8)
        << c.j << " " << c.m << " " << c.p;
  }
  // With share 0 no hit can fall on the site and with share 1 every hit must. The logarithms above
  // would meet log(0) here, so the exact values are asked for instead.
  for (int m = 0; m <= 5; ++m) {
    EXPECT_EQ(e->bin_prob(5, m, 0.0), m == 0 ? 1.0L : 0.0L);
    EXPECT_EQ(e->bin_prob(5, m, 1.0), m == 5 ? 1.0L : 0.0L);
  }
}

TEST(Recursion, FirstStepComesFromAlphAlone) {
  auto e = make_engine({3.0, 1.0}, 0.95f);
  grow_quietly(*e, 1);
  EXPECT_EQ(e->n_cur, 1);
  EXPECT_EQ(e->n_cols, 300);
  EXPECT_EQ(e->H.H[0][0], 1.0);
  EXPECT_EQ(e->H.H[1][0], 0.0);
  EXPECT_NEAR(e->H.H[1][1], 1.0, 1e-15);
  // A single site takes all the hits, so row 1 is alph itself and the second rate plays no part
  // yet. The loop includes column n_cols, which is filled too.
  for (int j = 0; j <= 300; ++j) {
    EXPECT_NEAR(e->H.H[0][j] + e->H.H[1][j], 1.0, 1e-15) << j;
    EXPECT_EQ(e->H.H[1][j], e->alph[j]) << j;
  }
}

TEST(Recursion, TwoHitsOnTwoEqualSitesDifferAtBothHalfTheTime) {
  auto e = make_engine({1.0, 1.0}, 0.95f);
  grow_quietly(*e, 2);
  // Both sites are hit once with probability 1/2, and a single hit always changes a site (alph[1]
  // = 1), which gives 0.5. One hit cannot reach two sites, so H[2][1] is exactly 0.
  EXPECT_NEAR(e->H.H[2][2], 0.5, 1e-14);
  EXPECT_NEAR(e->H.H[1][1], 1.0, 1e-14);
  EXPECT_EQ(e->H.H[2][1], 0.0);
}

TEST(Recursion, TransitionsOnlyAlternate) {
  auto e = make_engine({1.0, 1.0}, 1.0f);
  grow_quietly(*e, 1);
  for (int j = 1; j <= 300; ++j) EXPECT_EQ(e->H.H[1][j], j % 2 ? 1.0 : 0.0) << j;
  grow_quietly(*e, 2);
  // Two hits: on the same site (1/2) nothing differs, on two sites both do.
  EXPECT_NEAR(e->H.H[0][2], 0.5, 1e-14);
  EXPECT_NEAR(e->H.H[2][2], 0.5, 1e-14);
  EXPECT_NEAR(e->H.H[1][2], 0.0, 1e-14);
  // An odd number of hits always leaves an odd number of differing sites.
  for (int j = 1; j < 300; j += 2) EXPECT_EQ(e->H.H[0][j] + e->H.H[2][j], 0.0) << j;
}

// Columns are distributions over k (up to n = 240, where C stays 300), and
// no more sites differ than hits fell.
TEST(Recursion, ColumnsSumToOneAndNoMoreDifferencesThanHits) {
  auto e = make_engine(std::vector<double>(240, 1.0), 0.95f);
  // The lengths must rise, because the same engine is grown on from one to the next.
  for (int n : {1, 2, 3, 10, 60, 150, 240}) {
    grow_quietly(*e, n);
    ASSERT_EQ(e->n_cols, 300);
    for (int j = 0; j < 300; ++j) {
      double sum = 0;
      for (int k = 0; k <= n; ++k) {
        sum += e->H.H[k][j];
        if (k > j) {
          ASSERT_EQ(e->H.H[k][j], 0.0) << n << " " << k << " " << j;
        }
        ASSERT_GE(e->H.H[k][j], 0.0);
      }
      ASSERT_NEAR(sum, 1.0, 1e-9) << "n " << n << " j " << j;
    }
  }
}

TEST(Recursion, UnequalRatesKeepColumnsDistributions) {
  std::vector<double> rates;
  // With rates growing by 1.15 a new site keeps a share near 0.15 / 1.15 = 0.13 of the total,
  // however many came before; with equal rates the 40th site would have only 1/40.
  for (int i = 0; i < 40; ++i) rates.push_back(0.01 + std::pow(1.15, i));
  auto e = make_engine(rates, 0.8f);
  grow_quietly(*e, 40);
  for (int j = 0; j < 300; ++j) {
    double sum = 0;
    for (int k = 0; k <= 40; ++k) sum += e->H.H[k][j];
    ASSERT_NEAR(sum, 1.0, 1e-9) << j;
  }
}

TEST(Recursion, NewSiteOfRateZeroChangesNothing) {
  auto e = make_engine({1.0, 2.0, 0.0}, 0.95f);
  grow_quietly(*e, 2);
  // The old rows are copied first because growing overwrites them in place. There are 301 columns,
  // 0 to n_cols.
  std::vector<std::vector<double>> before(3, std::vector<double>(301));
  for (int k = 0; k <= 2; ++k)
    for (int j = 0; j <= 300; ++j) before[k][j] = e->H.H[k][j];
  grow_quietly(*e, 3);
  for (int j = 0; j <= 300; ++j) {
    // A share of 0 leaves only the term with no hits on the new site, at weight exactly 1, so the
    // old rows must come back bit for bit.
    for (int k = 0; k <= 2; ++k) ASSERT_EQ(e->H.H[k][j], before[k][j]) << k << " " << j;
    ASSERT_EQ(e->H.H[3][j], 0.0) << j;
  }
}

// 0/0 for the first sites: they take no hits, and the first site of positive
// rate starts the table afresh; everything stays finite.
TEST(Recursion, FirstSitesOfRateZeroGiveFiniteValues) {
  auto zeros = make_engine({0.0, 0.0, 1.0, 2.0}, 0.95f);
  auto plain = make_engine({1.0, 2.0}, 0.95f);
  grow_quietly(*zeros, 4);
  grow_quietly(*plain, 2);
  for (int j = 0; j <= 300; ++j) {
    for (int k = 0; k <= 4; ++k) ASSERT_TRUE(std::isfinite(zeros->H.H[k][j])) << k << " " << j;
    // Two sites that take no hits add nothing to the count, so length 4 here equals length 2 of
    // the plain engine and rows 3 and 4 stay empty.
    for (int k = 0; k <= 2; ++k) ASSERT_NEAR(zeros->H.H[k][j], plain->H.H[k][j], 1e-14);
    ASSERT_EQ(zeros->H.H[3][j], 0.0);
    ASSERT_EQ(zeros->H.H[4][j], 0.0);
  }
  auto all_zero = make_engine({0.0, 0.0, 0.0}, 0.95f);
  grow_quietly(*all_zero, 3);
  for (int k = 0; k <= 3; ++k)
    for (int j = 0; j <= 300; ++j) ASSERT_TRUE(std::isfinite(all_zero->H.H[k][j]));
}

// The count is n + 60 but at least 300, so 240 is the last length with 300 columns and 241 gives
// 301.
TEST(Recursion, ColumnCountFollowsTheLength) {
  auto e = make_engine(std::vector<double>(245, 1.0), 0.95f);
  grow_quietly(*e, 240);
  EXPECT_EQ(e->n_cols, 300);
  grow_quietly(*e, 241);
  EXPECT_EQ(e->n_cols, 301);
  grow_quietly(*e, 245);
  EXPECT_EQ(e->n_cols, 305);
}

TEST(PVal, ProgressLinesAndRefusalToShrink) {
  auto e = make_engine(std::vector<double>(5, 1.0), 0.95f);
  grow_quietly(*e, 2);
  {
    CoutCapture out;
    // Asking for the current length takes no step: nothing is printed and the stored entry comes
    // back.
    const double v = e->p_val(2, 2, 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(v, e->H.H[2][2]);
  }
  {
    CoutCapture out;
    e->p_val(5, 0, 0);
    EXPECT_EQ(out.str(),
              "We did iterate from n=2... to 3\n"
              "We did iterate from n=3... to 4\n"
              "We did iterate from n=4... to 5\n");
  }
  {
    CoutCapture out;
    // This 0.0 marks a refusal, not a probability, and the matrix stays at length 5.
    EXPECT_EQ(e->p_val(4, 1, 1), 0.0);
    EXPECT_EQ(out.str(), "IMPOSSILE TO UPDATE THE MATRIX\n");
    EXPECT_EQ(e->n_cur, 5);
  }
}

TEST(PVal, VerifyBringsTheMatrixUpToTheLength) {
  auto e = make_engine(std::vector<double>(3, 1.0), 0.95f);
  CoutCapture out;
  EXPECT_EQ(verify_H(*e, 3), 1);
  EXPECT_EQ(e->n_cur, 3);
  EXPECT_EQ(out.str(),
            "We did iterate from n=0... to 1\n"
            "We did iterate from n=1... to 2\n"
            "We did iterate from n=2... to 3\n");
}

TEST(IterateDeathTest, CapacityEndsTheProgramAfter959Sites) {
  auto e = make_engine(std::vector<double>(999, 1.0), 0.95f);
  // The matrix content does not matter for the capacity rule.
  e->n_cur = 958;
  // By the n + 60 rule 959 sites would want 1019 columns, but the count is held at 1000.
  e->n_cols = 1000;
  // The second iterate() has to end the process with status 0. The closing "\n$" allows no output
  // after the first report, and had the process gone on, exit status 3 would fail the test as
  // well.
  EXPECT_EXIT(
      {
        e->iterate();
        std::cerr << "reached " << e->n_cur << " columns " << e->n_cols << std::endl;
        e->iterate();
        std::cerr << "went on" << std::endl;
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "reached 959 columns 1000\n$");
}

// Gives each test its own temporary directory as the working directory, so that relative names
// such as "mut_rates.txt" meet only files the test wrote. The engine starts without rates, and
// read_mut_rates or mutab fills them in.
class RateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // This comes first: if it fails, GoogleTest skips the test body, which would otherwise use a
    // null e_ and write into the wrong directory.
    ASSERT_TRUE(dir_.entered());
    e_ = make_engine({}, 0.95f);
  }
  void TearDown() override { ASSERT_TRUE(dir_.restore()); }
  testsupport::InTempDir dir_;
  std::unique_ptr<mutabn> e_;
};

TEST_F(RateFiles, ReadsOneRatePerLineAndNormalises) {
  // Empty lines, including one with only a carriage return, are not sites, and text after a number
  // is ignored. Five sites remain and their sum, 3.5, is the divisor.
  testsupport::write_file("r.txt", "1\n\n2.0 extra text\r\n\r\n0.5\nabc\n   \n");
  ASSERT_EQ(e_->read_mut_rates("r.txt"), 1);
  ASSERT_EQ(e_->n_rates, 5);  // "abc" and "   " are sites of rate 0
  const double expected[] = {1 / 3.5, 2 / 3.5, 0.5 / 3.5, 0.0, 0.0};
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(e_->rates[i], expected[i]) << i;
}

TEST_F(RateFiles, LastLineWithoutLineBreakAndLongLinesCount) {
  // The first line is longer than 300 characters and must still count as one site, giving 4/5 and
  // 1/5.
  testsupport::write_file("r.txt", std::string(300, ' ') + "4\n1");
  ASSERT_EQ(e_->read_mut_rates("r.txt"), 1);
  ASSERT_EQ(e_->n_rates, 2);
  EXPECT_DOUBLE_EQ(e_->rates[0], 0.8);
  EXPECT_DOUBLE_EQ(e_->rates[1], 0.2);
}

TEST_F(RateFiles, LimitsAndRejections) {
  std::string lines999, lines1000;
  for (int i = 0; i < 999; ++i) lines999 += "1\n";
  lines1000 = lines999 + "\n1\n";
  testsupport::write_file("ok.txt", lines999);
  ASSERT_EQ(e_->read_mut_rates("ok.txt"), 1);
  EXPECT_EQ(e_->n_rates, 999);
  EXPECT_DOUBLE_EQ(e_->rates[998], 1.0 / 999);

  // The file holds 1002 sites, as its empty line does not count. Reading stops at 1000, one more
  // than the 999 that are accepted.
  testsupport::write_file("big.txt", lines1000 + "1\n1\n");
  EXPECT_EQ(e_->read_mut_rates("big.txt"), 0);
  EXPECT_EQ(e_->n_rates, 1000);  // left as read, unnormalised
  EXPECT_EQ(e_->rates[999], 1.0);

  // Both rates are positive, but their sum of 0.000003 is too small to be accepted. They stay as
  // read, not as 1/3 and 2/3.
  testsupport::write_file("small.txt", "0.000001\n0.000002\n");
  EXPECT_EQ(e_->read_mut_rates("small.txt"), 0);
  EXPECT_EQ(e_->n_rates, 2);
  EXPECT_EQ(e_->rates[1], 0.000002);

  testsupport::write_file("empty.txt", "\n\n");
  EXPECT_EQ(e_->read_mut_rates("empty.txt"), 0);
  EXPECT_EQ(e_->n_rates, 0);
}

TEST_F(RateFiles, MissingFileChangesNothing) {
  testsupport::write_file("r.txt", "1\n3\n");
  ASSERT_EQ(e_->read_mut_rates("r.txt"), 1);
  // A refused file replaces the rates, as the test above shows, but one that cannot be opened
  // leaves the earlier set in place, here 3/4 for the second site.
  EXPECT_EQ(e_->read_mut_rates("absent.txt"), 0);
  EXPECT_EQ(e_->n_rates, 2);
  EXPECT_DOUBLE_EQ(e_->rates[1], 0.75);
}

TEST_F(RateFiles, MutRatesReloadSetsTheLength) {
  int n = 7;
  // mutab reads the fixed name mut_rates.txt from the working directory and sets n, passed by
  // reference, to the number of rates loaded.
  mutab(*e_, n);
  EXPECT_EQ(n, 7);  // no file: nothing changes
  testsupport::write_file("mut_rates.txt", "1\n1\n2\n");
  mutab(*e_, n);
  EXPECT_EQ(n, 3);
  EXPECT_DOUBLE_EQ(e_->rates[2], 0.5);
}

}  // namespace
