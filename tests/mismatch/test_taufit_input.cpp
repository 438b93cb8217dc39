#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mismatch/mismatch.h"

using mismatch::ModelSettings;
using mismatch::StartValues;

namespace {

// Rogers (1995) by hand: mean 6 and variance 10 give theta0 = sqrt(10 - 6)
// = 2 and tau = 6 - 2 = 4.
TEST(MomentEstimates, Cases) {
  // A theta1_start of 0 asks for a derived start, 10 theta0 but at least 50: theta0 = 2 gives 50
  // and theta0 = 6 gives 60. The second row gets past the root, sqrt(930 - 30) = 30, and is
  // refused only because tau = 30 - 30 = 0.
  const struct {
    double mean, variance, theta1_start;
    bool formed;
    double tau, theta0, theta1;
    const char* why;
  } cases[] = {
      {6, 10, 0, true, 4, 2, 50, ""},
      {30, 930, 0, false, 0, 0, 0, "tau = mean - theta0 = 0 is not above 0 (theta0 = 30, mean 30)"},
      {12, 48, 0, true, 6, 6, 60, ""},                // theta1 = 10 theta0 above 50
      {6, 10, 300, true, 4, 2, 300, ""},              // theta1 given
      {5, 5, 0, false, 0, 0, 0,
       "the variance of the pairwise differences (5) is not above their mean (5): theta0 = "
       "sqrt(variance - mean) cannot be formed"},
      {5, 3.5, 0, false, 0, 0, 0,
       "the variance of the pairwise differences (3.5) is not above their mean (5): theta0 = "
       "sqrt(variance - mean) cannot be formed"},
  };
  for (const auto& c : cases) {
    const StartValues s = mismatch::moment_estimates(c.mean, c.variance, c.theta1_start);
    const bool expect_formed = c.formed;
    EXPECT_EQ(s.formed, expect_formed) << c.mean << " " << c.variance;
    EXPECT_EQ(s.why, c.why);
    // The zeros in the refused rows are not compared, so they promise nothing about the fields
    // after a refusal.
    if (expect_formed) {
      EXPECT_DOUBLE_EQ(s.tau, c.tau);
      EXPECT_DOUBLE_EQ(s.theta0, c.theta0);
      EXPECT_DOUBLE_EQ(s.theta1, c.theta1);
    }
  }
}

ModelSettings model(int m) {
  ModelSettings s;
  s.model = m;
  s.m1 = 100;
  s.m2 = 200;
  s.m3 = 57;
  s.r = 2.5;
  s.r1 = 4;
  s.r2 = 0.5;
  return s;
}

TEST(TaufitInput, EachModelsLayout) {
  StartValues start;
  start.formed = true;
  start.tau = 4.45334;
  start.theta0 = 2.35409;
  start.theta1 = 50;
  // Counts go out one per line in index order, and the 0 must keep its line or the later counts
  // would shift.
  const std::vector<std::uint64_t> counts = {210, 199, 0, 4};
  const std::string tail = "4.45334 2.35409 50\n210\n199\n0\n4\n";
  EXPECT_EQ(mismatch::taufit_input(model(5), 357, start, counts), "357\n0.25\nGam_H357.txt\n" + tail);
  EXPECT_EQ(mismatch::taufit_input(model(2), 357, start, counts), "357\n100\n2.5\n" + tail);
  EXPECT_EQ(mismatch::taufit_input(model(3), 357, start, counts), "357\n100\n200\n2.5\n" + tail);
  EXPECT_EQ(mismatch::taufit_input(model(4), 357, start, counts), "357\n100\n200\n57\n4\n0.5\n" + tail);
}

TEST(TaufitInput, TablesNeeded) {
  using V = std::vector<std::string>;
  EXPECT_EQ(mismatch::tables_needed(model(5), 357), (V{"Gam_H357.txt"}));
  // Model 2 gives its second class the rest of the length, 357 - 100 = 257. Model 3 names no table
  // for its remaining 57 sites, while model 4 takes 57 from m3.
  EXPECT_EQ(mismatch::tables_needed(model(2), 357), (V{"H100.txt", "H257.txt"}));
  EXPECT_EQ(mismatch::tables_needed(model(3), 357), (V{"H100.txt", "H200.txt"}));
  EXPECT_EQ(mismatch::tables_needed(model(4), 357), (V{"H100.txt", "H200.txt", "H57.txt"}));
  ModelSettings same = model(2);
  same.m1 = 100;
  EXPECT_EQ(mismatch::tables_needed(same, 200), (V{"H100.txt"}));  // m2 = m1: one table
}

TEST(TaufitInput, SettingsAgainstLength) {
  EXPECT_EQ(mismatch::check_settings(model(5), 357), "");
  EXPECT_EQ(mismatch::check_settings(model(2), 357), "");
  EXPECT_EQ(mismatch::check_settings(model(2), 100),
            "--m1 100 leaves no sites for the second class (m2 = 100 sites used - m1 must be above 0)");
  EXPECT_EQ(mismatch::check_settings(model(3), 300),
            "--m1 100 and --m2 200 leave no sites for the third class (m3 = 300 sites used - m1 - m2 "
            "must be above 0)");
  // One site more than the refused 300 leaves a third class of 1, which is enough.
  EXPECT_EQ(mismatch::check_settings(model(3), 301), "");
  EXPECT_EQ(mismatch::check_settings(model(4), 10), "");  // taufit ties no length to model 4
  EXPECT_EQ(mismatch::check_settings(model(5), 0), "no sites are used, so there is no sequence length to write");
}

}  // namespace

namespace {

// What taufit takes: a fit that sums each count line, never past the rows of
// its model matrix (class tables: sites + 2; an n-rate table of L sites: L),
// and counts that sum to an int.  mismatch wrote inputs taufit then refused
// (more lines than a three-rate matrix or an n-rate table reach; the pairs
// of 70,000 sequences) with status 0.
TEST(TaufitInput, InputsTaufitCannotTakeAreRefused) {
  ModelSettings three = model(3);  // of 40 sites: m1 10, m2 20, a matrix of 30 sites (rows 0 ... 32)
  three.m1 = 10;
  three.m2 = 20;
  ModelSettings four = model(4);  // 5, 10 and 8 sites: rows 0 ... 25
  four.m1 = 5;
  four.m2 = 10;
  four.m3 = 8;
  struct Case {
    const char* what;
    ModelSettings settings;
    std::size_t length, lines;
    std::uint64_t pairs;
    const char* why;  // part of the refusal; "" when the input can be written
  } cases[] = {
      {"n-rate, one line short of the table's last row", model(5), 60, 59, 1000, ""},
      {"n-rate, as many lines as the table's last row", model(5), 60, 60, 1000,
       "taufit's table for these sites takes at most 59"},
      {"three-rate, the matrix's last row - 1", three, 40, 31, 1000, ""},
      {"three-rate, the matrix's last row", three, 40, 32, 1000,
       "taufit's model matrix for these sites takes at most 31"},
      {"four-rate, the matrix's last row - 1", four, 23, 24, 1000, ""},
      {"pairs of 65536 sequences", model(5), 357, 20, 2147450880, ""},
      {"one pair more than an int", model(5), 357, 20, 2147483648ULL,
       "the sample's 2147483648 pairs are more than taufit takes (its counts sum to at most 2147483647"},
      {"the pairs of 70000 sequences", model(2), 357, 20, 2449965000ULL, "draw fewer with --subsample N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const mismatch::TableNeeds t = mismatch::table_needs(c.settings, c.length, c.lines, c.pairs);
    if (std::string(c.why).empty())
      EXPECT_EQ(t.why, "");
    else
      EXPECT_NE(t.why.find(c.why), std::string::npos) << t.why;
  }
}

}  // namespace
