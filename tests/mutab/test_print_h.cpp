/*
 * Checks the text that print_H writes for a grown matrix, cell by cell. Each test builds an
 * engine, grows it to some length, prints the table into a temporary directory and reads it back
 * as lines. The expected file holds the length, the column count, then for each number of
 * differences k one line per column, closed by a line naming k. Cells are compared as %g text, so
 * a change of number format fails here even when the values are right.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "mutab/mutabn.h"
#include "tests/mutab/engine_util.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped.h"

using mutabtest::grow_quietly;
using mutabtest::make_engine;
using testsupport::CoutCapture;
using testsupport::lines_of;

namespace {

std::string g(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

class PrintH : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes googletest skip the test body, so nothing is written outside
  // the temporary directory.
  void SetUp() override { ASSERT_TRUE(dir_.entered()); }
  void TearDown() override { ASSERT_TRUE(dir_.restore()); }
  testsupport::InTempDir dir_;
};

TEST_F(PrintH, OneSiteFileLineByLine) {
  auto e = make_engine({1.0}, 0.95f);
  {
    CoutCapture out;
    print_H(*e, 1, "H1.txt");
    EXPECT_EQ(out.str(), "We did iterate from n=0... to 1\n");
  }
  const std::string text = testsupport::read_file("H1.txt");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = lines_of(text);
  // Two header lines, then two rows of 300 cells plus a closing line: row 0 starts at index 2 and
  // row 1 at 2 + 301 = 303.
  ASSERT_EQ(lines.size(), 2u + 2u * 301u);
  EXPECT_EQ(lines[0], "1");
  EXPECT_EQ(lines[1], "300");
  EXPECT_EQ(lines[2], "1");  // H_1[0][0]
  for (int j = 1; j < 300; ++j) EXPECT_EQ(lines[2 + j], g(1 - e->alph[j])) << j;
  EXPECT_EQ(lines[302], "* nb diffs:0");
  EXPECT_EQ(lines[303], "0");  // H_1[1][0]
  EXPECT_EQ(lines[304], "1");  // one hit: the site differs
  for (int j = 1; j < 300; ++j) EXPECT_EQ(lines[303 + j], g(e->alph[j])) << j;
  EXPECT_EQ(lines[603], "* nb diffs:1");
}

TEST_F(PrintH, LayoutOfALongerTableAndItsTinyValues) {
  auto e = make_engine(std::vector<double>(242, 1.0), 0.95f);
  grow_quietly(*e, 242);
  print_H(*e, 242, "H242.txt");
  const std::vector<std::string> lines = lines_of(testsupport::read_file("H242.txt"));
  const int C = 302;
  ASSERT_EQ(lines.size(), static_cast<size_t>(2 + 243 * (C + 1)));
  EXPECT_EQ(lines[0], "242");
  EXPECT_EQ(lines[1], "302");
  bool tiny_seen = false;
  for (int k = 0; k <= 242; ++k) {
    // With 302 columns a row takes 303 lines, so row k = 2 starts at 2 + 2 * 303 = 608.
    const size_t row = 2 + static_cast<size_t>(k) * (C + 1);
    for (int j = 0; j < C; ++j) {
      ASSERT_EQ(lines[row + j], g(e->H.H[k][j])) << k << " " << j;
      if (e->H.H[k][j] > 0 && e->H.H[k][j] < 1e-100) tiny_seen = true;
    }
    ASSERT_EQ(lines[row + C], "* nb diffs:" + std::to_string(k));
  }
  EXPECT_TRUE(tiny_seen);  // three-digit exponents, far below single precision
}

TEST_F(PrintH, ShorterLengthThanTheMatrixWritesZeros) {
  auto e = make_engine({1.0, 1.0, 1.0}, 0.95f);
  grow_quietly(*e, 3);
  CoutCapture out;
  print_H(*e, 1, "H1.txt");
  const std::vector<std::string> lines = lines_of(testsupport::read_file("H1.txt"));
  ASSERT_EQ(lines.size(), 2u + 2u * 301u);
  // A table grown for one site has 1 in this cell, as the first test shows; here the matrix was
  // grown to 3.
  EXPECT_EQ(lines[2], "0");
  EXPECT_EQ(lines[603], "* nb diffs:1");
  // 600 is 2 rows of 300 cells, which fits one message per cell.
  EXPECT_EQ(lines_of(out.str()).size(), 600u);
  EXPECT_EQ(lines_of(out.str())[0], "IMPOSSILE TO UPDATE THE MATRIX");
}

}  // namespace
