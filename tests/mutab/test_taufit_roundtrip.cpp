/*
 * Checks that the loader in taufit reads back what print_H writes. Each test grows an engine,
 * prints its table into a temporary directory, loads it by length or by file name, and hands both
 * sides to expect_loaded. That helper walks through the file in step with the loaded table and
 * compares each cell with the printed text and with the generator's double.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "mutab/mutabn.h"
#include "taufit/ratemodels/h_table_loader.h"
#include "tests/mutab/engine_util.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped.h"

using mutabtest::grow_quietly;
using mutabtest::make_engine;
using testsupport::CoutCapture;

namespace {

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.entered()); }
  void TearDown() override { ASSERT_TRUE(dir_.restore()); }
  // Every value the reader holds is the single-precision reading of the
  // printed text, and that text is the generator's value to 6 digits.
  void expect_loaded(const Ex_HNum& t, const mutabn& e, int n, const std::string& file) {
    ASSERT_EQ(t.last_diff, n);
    ASSERT_EQ(t.n_hits, e.n_cols);
    std::istringstream in(testsupport::read_file(file));
    std::string line;
    std::getline(in, line);
    // The two reads pass over the length and the column count.
    std::getline(in, line);
    for (int k = 0; k <= n; ++k) {
      for (int j = 0; j < e.n_cols; ++j) {
        ASSERT_TRUE(static_cast<bool>(std::getline(in, line)));
        ASSERT_EQ(t.table[k][j], std::strtof(line.c_str(), nullptr)) << k << " " << j;
        const double v = e.H.H[k][j];
        // Rounding to six digits is off by at most 5e-6 of the value. The 1e-37 covers values too
        // small for a normal float: 1e-60, for one, is read as 0.
        ASSERT_LE(std::fabs(t.table[k][j] - v), 1e-5 * v + 1e-37) << k << " " << j;
      }
      // Passes over the line that closes each row.
      std::getline(in, line);
    }
  }
  testsupport::InTempDir dir_;
};

TEST_F(RoundTrip, ClassTableOfHomogeneousRates) {
  auto e = make_engine(std::vector<double>(3, 1.0), 0.95f);
  grow_quietly(*e, 3);
  print_H(*e, 3, "H3.txt");
  Ex_HNum t;
  // Capturing starts after print_H, so the empty text below speaks for the loader alone.
  CoutCapture out;
  ASSERT_TRUE(load_h_table(t, 3, "").ok);
  EXPECT_EQ(out.str(), "");
  expect_loaded(t, *e, 3, "H3.txt");
  // A fatal failure inside expect_loaded returns only from that helper, so the table is still
  // released.
  t.release();
}

TEST_F(RoundTrip, NamedTableWithMoreThan300ColumnsAndTinyTails) {
  std::vector<double> rates;
  // The rates rise from 1 to about 1240.
  for (int i = 0; i < 242; ++i) rates.push_back(std::pow(1.03, i));
  auto e = make_engine(rates, 0.95f);
  grow_quietly(*e, 242);
  print_H(*e, 242, "Arb_H242.txt");
  Ex_HNum t;
  ASSERT_TRUE(load_h_table(t, "Arb_H242.txt", "").ok);
  EXPECT_EQ(t.n_hits, 302);
  expect_loaded(t, *e, 242, "Arb_H242.txt");
  t.release();
}

}  // namespace
