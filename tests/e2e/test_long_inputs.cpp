// taufit on inputs of more than 99 classes, with a table of more than 959
// sites made by mutab: the expected distribution against an independent
// computation from the table file, the fit, and the refusal of an input
// that the table's hit columns cannot hold.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

using testsupport::read_file;
using testsupport::run_program;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// The table file: rows 0 .. last of C values each.
std::vector<std::vector<double>> read_table(const std::string& path) {
  std::istringstream in(read_file(path));
  int n = 0, cols = 0;
  in >> n >> cols;
  const int last = n > 959 && n >= cols ? cols - 1 : n;
  std::vector<std::vector<double>> h(static_cast<size_t>(last) + 1,
                                     std::vector<double>(static_cast<size_t>(cols)));
  std::string sep;
  for (auto& row : h) {
    for (double& v : row) in >> v;
    in >> std::ws;
    std::getline(in, sep);  // "* nb diffs:k"
  }
  EXPECT_TRUE(in) << path;
  return h;
}

// Sudden expansion (Rogers and Harpending 1992, Mol. Biol. Evol. 9:552):
// the chance of j hits between two sequences,
//   F_j = F_j(theta1) + e^(-tau (theta1 + 1) / theta1)
//         * sum_{i=0..j} tau^i / i! (F_{j-i}(theta0) - F_{j-i}(theta1)),
// with F_j(theta) = theta^j / (theta + 1)^(j + 1); then the chance of k
// differences is sum_j H[k][j] F_j.
std::vector<double> expected_classes(const std::vector<std::vector<double>>& h, double tau,
                                     double theta0, double theta1, int classes) {
  const int cols = static_cast<int>(h[0].size());
  auto stationary = [](double theta, int j) {
    return std::exp(j * std::log(theta) - (j + 1) * std::log(theta + 1));
  };
  const double decay = tau * (theta1 + 1) / theta1;
  std::vector<double> hits(static_cast<size_t>(cols));
  for (int j = 0; j < cols; ++j) {
    double s = stationary(theta1, j);
    for (int i = 0; i <= j; ++i)
      s += std::exp(-decay + i * std::log(tau) - std::lgamma(i + 1.0)) *
           (stationary(theta0, j - i) - stationary(theta1, j - i));
    hits[j] = s;
  }
  std::vector<double> e(static_cast<size_t>(classes), 0.0);
  for (int k = 0; k < classes && k < static_cast<int>(h.size()); ++k)
    for (int j = 0; j < cols; ++j) e[k] += h[k][j] * hits[j];
  return e;
}

// The value after "label:\t" in the block that follows `block`.
double value_after(const std::string& text, const std::string& block, const std::string& label) {
  const size_t at = text.find(block);
  EXPECT_NE(at, std::string::npos) << block;
  const size_t v = text.find("\t " + label + ":\t", at);
  EXPECT_NE(v, std::string::npos) << label;
  return std::atof(text.c_str() + v + label.size() + 4);
}

std::string model5_input(const std::string& table, const std::vector<double>& freq) {
  std::string text = "1200\n0\n" + table + "\n100 5 1000\n";
  for (double f : freq) text += std::to_string(std::lround(1e7 * f)) + "\n";
  return text;
}

// 150 classes (0 .. 149 differences) on 1200 equal-rate sites and 300 hit
// columns, simulated as the expected counts of 10^7 pairs for tau = 100,
// theta0 = 5, theta1 = 1000.  Started at those values the SSD is that of
// rounding, and the fit stays there.
TEST(TaufitLongInputs, FitsAnInputOf150ClassesOnATableOf1200Sites) {
  TempDir dir;
  RunResult r = run_program(MUTAB_BIN, {"--homogeneous", "1200", "--hits", "300", "--bias", "0.95"},
                            "", dir.path(), 300);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto h = read_table(dir.file("H1200.txt"));
  ASSERT_EQ(h.size(), 300u);
  const std::vector<double> e = expected_classes(h, 100, 5, 1000, 150);
  EXPECT_GT(e[149] * 1e7, 10.0);  // the last class is not empty
  write_file(dir.file("in150.txt"), model5_input("H1200.txt", e));
  r = run_program(TAUFIT_BIN, {"in150.txt", "0", "5", "0.95"}, "", dir.path(), 300);
  ASSERT_EQ(r.exit_status, 0) << r.out;
  const std::string res = read_file(dir.file("in150_res.xl"));
  EXPECT_LT(value_after(res, "Initial parameter values:", "SSd"), 1e-9) << res;
  EXPECT_NEAR(value_after(res, "After estimation:", "Tau"), 100.0, 1.0);
  EXPECT_NEAR(value_after(res, "After estimation:", "Theta0"), 5.0, 0.5);
  EXPECT_NEAR(value_after(res, "After estimation:", "Theta"), 1000.0, 100.0);
  // Every class is listed with its observed frequency.
  EXPECT_NE(res.find("\n148\t"), std::string::npos);

  // The run report compares the Rogers-Harpending fit over the model fit's
  // classes: the 150 read and 10 more, 0 .. 159 differences.
  r = run_program(TAUFIT_BIN, {"--report", "in150.txt", "0", "5", "0.95"}, "", dir.path(), 300);
  ASSERT_EQ(r.exit_status, 0) << r.out;
  const std::string report = read_file(dir.file("in150_res.xl"));
  EXPECT_NE(report.find("\nmodel fit SSD classes:\t160\tthe model fit's SSD sums 0 ... 159 "
                        "differences\n"),
            std::string::npos)
      << report;
  const size_t over = report.find("\nRogers-Harpending fit SSD over the model fit's classes:\t");
  ASSERT_NE(over, std::string::npos) << report;
  EXPECT_EQ(report.substr(report.find('\t', report.find(":\t", over) + 2),
                          std::string("\t0 ... 159 differences").size()),
            "\t0 ... 159 differences");
}

// The same input on a table of 120 hit columns: refused, naming the limit
// and the way to a larger table.
TEST(TaufitLongInputs, AnInputBeyondTheTablesHitColumnsIsRefused) {
  TempDir dir;
  RunResult r = run_program(MUTAB_BIN, {"--homogeneous", "1200", "--hits", "120", "--bias", "0.95"},
                            "", dir.path(), 300);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  write_file(dir.file("in150.txt"), model5_input("H1200.txt", std::vector<double>(150, 1e-3)));
  r = run_program(TAUFIT_BIN, {"in150.txt", "0", "5", "0.95"}, "", dir.path(), 300);
  EXPECT_NE(r.out.find("Too many count lines in input file (at most 119 for the 120 hit columns "
                       "of the model table H1200.txt; mutab --hits makes tables with more), "
                       "aborting program..."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("After estimation"), std::string::npos);
}

}  // namespace
