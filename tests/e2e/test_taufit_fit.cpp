/*
 * Runs taufit with zero bootstraps and compares its result file, console text and summary file
 * with stored expectations. Each parameterised case copies one sample and the H tables of its
 * model into a temporary directory, so the relative names in the sample resolve there. A last test
 * leaves the tables out and checks that the Rogers-Harpending fit still produces its part of both
 * files.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/summary_header.h"

namespace {

using testsupport::copy_files;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::TempDir;

const std::string kData = std::string(DATA_DIR) + "/estimation/";
const std::string kHeader = testsupport::kSummaryHeader;

struct ModelCase {
  int model;
  std::vector<std::string> tables;
  std::string summary_line;  // main estimates to 3 digits, R-H to 4
  // Steps the console reports for the model's own fit; the Rogers-Harpending fit takes 226 in
  // every case, so that number is fixed in the test.
  std::string fit_steps;
};

class TaufitFit : public ::testing::TestWithParam<ModelCase> {};

TEST_P(TaufitFit, ResultFileAndSummaryWithoutBootstrap) {
  const ModelCase c = GetParam();
  const std::string input = "sample" + std::to_string(c.model) + ".txt";
  const std::string result = "sample" + std::to_string(c.model) + "_res.xl";
  TempDir dir;
  copy_files(kData, c.tables, dir.path());
  copy_files(kData, {input}, dir.path());

  // The second run in the same directory shows that the result file is replaced, while the summary
  // file gains a line under its single header.
  for (int run = 1; run <= 2; ++run) {
    auto r = run_program(TAUFIT_BIN, {input, "0", std::to_string(c.model), "0.95"}, "",
                         dir.path());
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(read_file(dir.file(result)), read_file(kData + "expected_" + result));
    // The newline right after the dots keeps this search from matching the Rogers-Harpending
    // heading, which continues differently on the same line.
    const size_t main_fit = r.out.find("Solving least squares ...\nStep:");
    const size_t rh_fit = r.out.find("Solving least squares (Rogers and Harpending model...\nStep:");
    ASSERT_NE(main_fit, std::string::npos) << r.out;
    ASSERT_NE(rh_fit, std::string::npos) << r.out;
    EXPECT_LT(main_fit, rh_fit);
    EXPECT_NE(r.out.find("ok! " + c.fit_steps + " steps done.\n", main_fit), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("ok! 226 steps done.\n", rh_fit), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not big enough"), std::string::npos);

    std::string want = kHeader;
    for (int i = 0; i < run; ++i) want += c.summary_line + "\n";
    EXPECT_EQ(read_file(dir.file("glob_res.xl")), want) << "after run " << run;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Models, TaufitFit,
    ::testing::Values(
        ModelCase{2, {"H10.txt", "H20.txt"},
                  "sample2.txt\t3.28\t\t123\t\t1.04\t\t\t\t3.603\t310.7\t0.3029", "70"},
        ModelCase{3, {"H10.txt", "H20.txt"},
                  "sample3.txt\t3.28\t\t123\t\t1.04\t\t\t\t3.603\t310.7\t0.3029", "70"},
        ModelCase{4, {"H5.txt", "H10.txt", "H8.txt"},
                  "sample4.txt\t3.17\t\t105\t\t1.4\t\t\t\t3.603\t310.7\t0.3029", "90"},
        ModelCase{5, {"Hom_H30.txt"},
                  "sample5.txt\t3.36\t\t106\t\t0.881\t\t\t\t3.603\t310.7\t0.3029", "164"}),
    [](const ::testing::TestParamInfo<ModelCase>& info) {
      return "model" + std::to_string(info.param.model);
    });

TEST(TaufitFitMissingTable, OnlyTheRogersHarpendingPartIsWritten) {
  // No H files: the main run stops at the table, the second run still fits.
  TempDir dir;
  copy_files(kData, {"sample2.txt"}, dir.path());
  auto r = run_program(TAUFIT_BIN, {"sample2.txt", "0", "2", "0.95"}, "", dir.path());
  ASSERT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("Hn input data file not found for n=10\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Solving least squares ...\n"), std::string::npos);
  const std::string expected = read_file(kData + "expected_sample2_res.xl");
  // The expected text is the tail of the full run's file; substr throws if the heading is absent.
  const std::string section_j =
      expected.substr(expected.find("After estimation: With Rogers an Harpendings model\n"));
  EXPECT_EQ(read_file(dir.file("sample2_res.xl")), section_j);
  // Nine tabs keep the Rogers-Harpending values in their usual columns although the model's
  // estimates are blank.
  EXPECT_EQ(read_file(dir.file("glob_res.xl")),
            kHeader + "sample2.txt\t\t\t\t\t\t\t\t\t3.603\t310.7\t0.3029\n");
}

}  // namespace
