/*
 * Runs taufit on sample2.txt with a chosen number of bootstrap replicates and reads its two output
 * files back as lines of text. Each test builds a BootstrapRun, whose constructor fills a
 * directory, runs the program and loads both files; the test then finds a section by its heading
 * with line_index and reads rows at fixed offsets below it. One replicate pins down the exact
 * layout and values, because a share can then be just 0 or 1. Twenty replicates check the order of
 * bounds, the sum of shares and the steps P can take. The timeout and exit status are asserted
 * first, since the files mean nothing after a failed run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/scoped.h"

namespace {

using testsupport::read_file;
using testsupport::run_program;
using testsupport::split;
using testsupport::TempDir;

const std::string kData = std::string(DATA_DIR) + "/estimation";

// Every line, and an empty one after a final '\n'.
std::vector<std::string> lines_of(const std::string& s) { return split(s, '\n'); }

// Runs sample2.txt (two-rate model, 15 classes read, K = 26) with B replicates.
struct BootstrapRun {
  TempDir dir;
  testsupport::RunResult r;
  std::string result;
  std::string summary;
  explicit BootstrapRun(int B) {
    testsupport::copy_files(kData, {"H10.txt", "H20.txt", "sample2.txt"}, dir.path());
    r = run_program(TAUFIT_BIN, {"sample2.txt", std::to_string(B), "2", "0.95"}, "",
                    dir.path(), 300);
    result = read_file(dir.file("sample2_res.xl"));
    summary = read_file(dir.file("glob_res.xl"));
  }
};

// Finds the first line at or after from that equals text in full. A miss gives npos, and npos + 2
// would wrap round to 1 and read an unrelated line, so callers assert on the result before adding
// an offset.
size_t line_index(const std::vector<std::string>& lines, const std::string& text, size_t from = 0) {
  for (size_t i = from; i < lines.size(); ++i)
    if (lines[i] == text) return i;
  return std::string::npos;
}

TEST(TaufitBootstrap, OneReplicateGivesPointIntervalsAndCompleteSections) {
  BootstrapRun run(1);
  ASSERT_FALSE(run.r.timed_out);
  ASSERT_EQ(run.r.exit_status, 0);
  EXPECT_NE(run.r.out.find("Replicate No. 0 :"), std::string::npos);
  EXPECT_EQ(run.r.out.find("Replicate No. 1 :"), std::string::npos);

  const auto lines = lines_of(run.result);
  // Comparison table: K rows, from 0 differences on.
  size_t cmp = line_index(lines, " Comparing observed and average of simulated distributions");
  ASSERT_NE(cmp, std::string::npos) << run.result;
  ASSERT_EQ(lines[cmp + 2], "#Diff \t Observed \t Simulated\t Model Freq.");
  size_t rows = 0;
  while (cmp + 3 + rows < lines.size() && !lines[cmp + 3 + rows].empty()) ++rows;
  // 11 count lines and a final line end: k = 12, K = 22.
  EXPECT_EQ(rows, 22u);
  EXPECT_EQ(split(lines[cmp + 3], '\t')[0], "0");
  EXPECT_EQ(split(lines[cmp + 3 + 21], '\t')[0], "21");

  // Three interval blocks; with one replicate every bound is that replicate.
  const char* alphas[] = {"0.01", "0.05", "0.1"};
  // Moving from past each heading found means the three blocks must follow the comparison table in
  // the order 0.01, 0.05, 0.1.
  size_t from = cmp;
  for (const char* a : alphas) {
    size_t head = line_index(lines,
                             std::string("Confidence intervals (Percentile method):\t alpha=\t") + a,
                             from);
    ASSERT_NE(head, std::string::npos) << a;
    EXPECT_EQ(lines[head + 2], "Variable: \t Est. val \t Low. bound \t Up. bound");
    const char* names[] = {"Tau", "theta", "theta0", "theta/theta0",
                           "Mean No. of pairwise diff.", "No. pol. sites"};
    for (int i = 0; i < 6; ++i) {
      auto f = split(lines[head + 3 + i], '\t');
      ASSERT_EQ(f.size(), 4u) << lines[head + 3 + i];
      EXPECT_EQ(f[0], names[i]);
      // The bounds are compared as printed text, so the same value must also be formatted alike in
      // both columns.
      EXPECT_EQ(f[2], f[3]) << lines[head + 3 + i];
    }
    // The six named rows fill head + 3 to head + 8, so y[1] stands at head + 9 and y[12] at head +
    // 20, which puts the closing blank line at head + 21.
    for (int i = 1; i <= 12; ++i) {
      auto f = split(lines[head + 8 + i], '\t');
      ASSERT_EQ(f.size(), 4u);
      EXPECT_EQ(f[0], "y[" + std::to_string(i) + "]");
      EXPECT_EQ(f[2], f[3]);
    }
    EXPECT_EQ(lines[head + 21], "");
    from = head + 1;
  }

  size_t pol = line_index(lines, "Distribution of polymorphic sites");
  ASSERT_NE(pol, std::string::npos);
  // One replicate: one class, holding everything.
  auto cls = split(lines[pol + 2], '\t');
  ASSERT_EQ(cls.size(), 2u);
  EXPECT_EQ(cls[1], "1");
  size_t test = line_index(lines, "Test that data follows the model:");
  ASSERT_NE(test, std::string::npos);
  // P is a share of the replicates, so a single one leaves just 0 or 1.
  EXPECT_TRUE(lines[test + 1] == "P=0" || lines[test + 1] == "P=1") << lines[test + 1];
  EXPECT_EQ(lines[test + 2], "");
  EXPECT_EQ(lines[test + 3], "After estimation: With Rogers an Harpendings model");

  // Summary line: twelve columns, point intervals, the sign of P.
  auto sl = lines_of(run.summary);
  ASSERT_GE(sl.size(), 2u);
  auto f = split(sl[1], '\t');
  ASSERT_EQ(f.size(), 12u) << sl[1];
  EXPECT_EQ(f[0], "sample2.txt");
  for (int c : {2, 4, 6}) {
    ASSERT_GE(f[c].size(), 5u);
    // Drops the enclosing brackets; the comparison below then drops one padding character on each
    // side of the comma. A cell shaped like (3 , 3) splits into "3 " and " 3", which both reduce
    // to 3. The size check above keeps the subtraction of 2 from wrapping.
    auto inner = f[c].substr(1, f[c].size() - 2);
    auto bounds = split(inner, ',');
    ASSERT_EQ(bounds.size(), 2u) << f[c];
    EXPECT_EQ(bounds[0].substr(0, bounds[0].size() - 1), bounds[1].substr(1)) << f[c];
  }
  // The sign column is + when P is printed as exactly 0 and - for any other text.
  EXPECT_EQ(f[8], f[7] == "0" ? "+" : "-");
}

TEST(TaufitBootstrap, TwentyReplicatesOrderedIntervalsAndPValue) {
  BootstrapRun run(20);
  ASSERT_FALSE(run.r.timed_out);
  ASSERT_EQ(run.r.exit_status, 0);
  for (int i = 0; i < 20; ++i)
    EXPECT_NE(run.r.out.find("Replicate No. " + std::to_string(i) + " :"), std::string::npos);

  const auto lines = lines_of(run.result);
  size_t head = line_index(lines, "Confidence intervals (Percentile method):\t alpha=\t0.05");
  ASSERT_NE(head, std::string::npos);
  for (int i = 0; i < 6; ++i) {
    auto f = split(lines[head + 3 + i], '\t');
    ASSERT_EQ(f.size(), 4u);
    EXPECT_LE(std::stod(f[2]), std::stod(f[3])) << lines[head + 3 + i];
  }
  // Relative frequencies of the polymorphic-site classes add up to 1.
  size_t pol = line_index(lines, "Distribution of polymorphic sites");
  ASSERT_NE(pol, std::string::npos);
  double total = 0;
  // Class rows start two lines below the heading and end at the first blank line; the second field
  // is the share that is summed.
  for (size_t i = pol + 2; i < lines.size() && !lines[i].empty(); ++i)
    total += std::stod(split(lines[i], '\t')[1]);
  EXPECT_NEAR(total, 1.0, 1e-5);

  size_t test = line_index(lines, "Test that data follows the model:");
  ASSERT_NE(test, std::string::npos);
  // substr(2) cuts off "P=": a line P=0.35 gives 0.35, which times 20 is 7 replicates.
  double p = std::stod(lines[test + 1].substr(2));
  EXPECT_GE(p, 0.0);
  EXPECT_LE(p, 1.0);
  // P is a count of replicates over 20.
  EXPECT_NEAR(p * 20, std::round(p * 20), 1e-4);
}

}  // namespace
