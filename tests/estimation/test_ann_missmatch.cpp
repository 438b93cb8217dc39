// The record's construction (summary header), set-up, and the reading and
// table stage of estimate.

#include "taufit/estimation/ann_missmatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/run_exit.h"
#include "tests/support/run_program.h"
#include "tests/support/summary_header.h"
#include "tests/support/scoped.h"

namespace {

using testsupport::read_file;
using testsupport::write_file;

const std::string kHeader = testsupport::kSummaryHeader;

// Records open glob_res.xl by its bare name in the working directory, so each test enters a
// directory of its own; otherwise one test's summary file would decide whether the next one gets a
// header.
class Record : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test writes its files into
  // the directory it was started from.
  void SetUp() override { ASSERT_TRUE(dir_.entered()); }
  void TearDown() override { ASSERT_TRUE(dir_.restore()); }
  // Copies a file of the frontend test data into the working directory.
  static void copy_fixture(const std::string& name) {
    testsupport::copy_files(std::string(DATA_DIR) + "/frontend", {name}, ".");
  }

  testsupport::InTempDir dir_;
  // Text piles up here until a test empties buf, so a test that compares output run by run has to
  // clear it between runs.
  testsupport::CoutCapture console_;
};

TEST_F(Record, HeaderOnlyWhenSummaryFileIsNew) {
  { ann_missmatch r; }
  // Read only after the record's scope has closed, because the last text reaches the file when the
  // record is destroyed.
  EXPECT_EQ(read_file("glob_res.xl"), kHeader);
  {
    // The second record finds the file already there and appends: the header appears once,
    // followed by the new line.
    ann_missmatch r;
    r.summary_out << "line";
  }
  // An unfinished line gets its line end, so that the next run's line,
  // perhaps of a parallel run, starts on a line of its own.
  EXPECT_EQ(read_file("glob_res.xl"), std::string(kHeader) + "line\n");
  write_file("glob_res.xl", "");  // an existing empty file gets no header
  { ann_missmatch r; }
  EXPECT_EQ(read_file("glob_res.xl"), "");
  // A record that only checks an input file writes no summary file.
  unlink("glob_res.xl");
  {
    ann_missmatch r(ann_missmatch::summary_file::none);
    EXPECT_TRUE(r.close_summary());
  }
  EXPECT_FALSE(testsupport::file_exists("glob_res.xl"));
}

TEST_F(Record, ConstructionAndInitialValues) {
  ann_missmatch r;
  EXPECT_EQ(r.theta0, 0.0f);
  EXPECT_EQ(r.theta1, 0.0f);
  EXPECT_EQ(r.tau, 0.0f);
  EXPECT_EQ(r.rate_ratio, 0.0f);
  EXPECT_EQ(r.settings().transition_rate, 0.95f);
  EXPECT_EQ(r.watterson.size(), 1005u);
  EXPECT_EQ(r.stationary0.size(), 1005u);
  EXPECT_EQ(r.stationary1.size(), 1005u);
  // There is no table yet although n_hits is already 1000, so n_hits does not tell whether a table
  // is allocated.
  EXPECT_EQ(r.mismatch_table.table, nullptr);
  EXPECT_EQ(r.mismatch_table.n_hits, 1000);
  // Four different values, each exact in binary, so that two swapped arguments would show up in
  // the plain comparisons below.
  r.set_initial_values(1.5f, 2.5f, 3.5f, 4.5f);
  EXPECT_EQ(r.theta0, 1.5f);
  EXPECT_EQ(r.theta1, 2.5f);
  EXPECT_EQ(r.tau, 3.5f);
  EXPECT_EQ(r.rate_ratio, 4.5f);
  EXPECT_EQ(r.pop_size, 4000000);
  EXPECT_EQ(r.max_steps, 900);
  EXPECT_EQ(r.tolerance, 0.0001f);
}

struct StopCase {
  int model;
  std::string input;
  std::string files;  // fixture tables copied into the directory, blank-separated
  std::string console;
};

TEST_F(Record, RunStopsWhenATableIsMissingOrTooSmall) {
  write_file("Small.txt", "3\n1\n1\n* 0\n0\n* 1\n0\n* 2\n0\n* 3\n");
  const StopCase cases[] = {
      {2, "5\n2\n2.5\n1 5 50\n12\n30\n55\n", "", "Hn input data file not found for n=2\n"},
      {2, "5\n2\n2.5\n1 5 50\n12\n30\n55\n", "H2.txt", "Hn input data file not found for n=3\n"},
      {3, "9\n2\n3\n2.5\n1 5 50\n12\n", "H3.txt", "Hn input data file not found for n=2\n"},
      {4, "9\n2\n3\n4\n2\n3\n1 5 50\n12\n", "H2.txt H3.txt",
       "Hn input data file not found for n=4\n"},
      {5, "9\n0.5\nGam_H9.txt\r\n1 5 50\n12\n", "", "Hn input data file not found: Gam_H9.txt\n"},
      // Three counts and a line end: k = 4, K = 14 rows needed.
      {5, "9\n0.5\nSmall.txt\n1 5 50\n12\n30\n55\n", "",
       "Hn: the matrix in Small.txt is too small for the model (last row 3, 1 hit columns; "
       "needs last row 4 and 1 hit columns)\n"},
  };
  for (const auto& c : cases) {
    std::istringstream files(c.files);
    std::string f;
    while (files >> f) copy_fixture(f);
    {
      run_settings settings;
      settings.model = c.model;
      settings.bootstraps = 17;
      ann_missmatch r(settings);
      r.set_initial_values(0, 0, 0, 1);
      std::istringstream input(c.input);
      std::ostringstream result;
      r.estimate(input, result);
      EXPECT_EQ(console_.str(), c.console) << c.input;
      EXPECT_EQ(result.str(), "") << c.input;
      EXPECT_EQ(r.mismatch_table.table, nullptr);
      EXPECT_EQ(r.class_table1.table, nullptr);
      EXPECT_EQ(r.class_table2.table, nullptr);
      if (c.model <= 4) {
        EXPECT_EQ(r.gamma_alpha, -1.0f);
      }
      if (c.model <= 3 || c.model == 5) {
        EXPECT_EQ(r.m3, 0);
      }
      if (c.model == 5) {
        EXPECT_EQ(r.m1, 9);
        EXPECT_EQ(r.m2, 0);
        EXPECT_EQ(r.gamma_alpha, 0.5f);
      }
    }
    console_.buf.str("");
    for (const char* name : {"H2.txt", "H3.txt"}) unlink(name);
  }
}

TEST_F(Record, TwoRateMatrixIsBuiltAndReleased) {
  copy_fixture("H2.txt");
  copy_fixture("H3.txt");
  for (int model : {2, 3}) {
    run_settings settings;
    settings.model = model;
    ann_missmatch r(settings);
    r.set_initial_values(0, 0, 0, 1);
    // Model 2 derives m2 as 5 - 2 = 3 while model 3 reads 2 and 3 directly, so both announce the
    // same sizes.
    std::istringstream input(model == 2 ? "5\n2\n2.5\n1 5 50\n12\n30\n55\n"
                                        : "9\n2\n3\n2.5\n1 5 50\n12\n30\n55\n");
    std::ostringstream result;
    r.estimate(input, result);
    const std::string announce = model == 2 ? "\nBuilding the two-rate matrix with:"
                                            : "\nBuilding the tree-rate matrix with:";
    // rfind from position 0 tests for a prefix only; what estimate prints after building the
    // matrix is left open.
    EXPECT_EQ(console_.str().rfind(announce + "\n\tm1=2\n\tm2=3\n\tr=2.5...done!\n", 0), 0u)
        << console_.str();
    EXPECT_EQ(r.m3, 0);
    EXPECT_EQ(r.mismatch_table.table, nullptr);
    EXPECT_EQ(r.class_table1.table, nullptr);
    EXPECT_EQ(r.class_table2.table, nullptr);
    console_.buf.str("");
  }
}

TEST_F(Record, EndingTheProgramKeepsWhatWasWritten) {
  // A reading fault in the second run, returned, on which the program ends
  // (as the front end does): the result stream (registered by the front
  // end) and the unfinished summary line reach their files.
  EXPECT_EXIT(
      {
        std::ofstream result("pop_res.xl");
        register_exit_flush(&result);
        run_settings settings;
        settings.model = 2;
        ann_missmatch r(settings);
        r.summary_out << "pop.txt\t1.23";
        result << "sections A to D";
        std::istringstream input("1000\n0\n");
        std::ostringstream unused;
        const status read = r.estimate_rh(input, unused);
        if (!read.ok && read.kind == status_kind::bad_input) end_program();
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file("pop_res.xl"), "sections A to D");
  EXPECT_EQ(read_file("glob_res.xl"), std::string(kHeader) + "pop.txt\t1.23\n");
}

}  // namespace
