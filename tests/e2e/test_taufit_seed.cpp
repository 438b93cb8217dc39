// Seeded runs of taufit: --seed repeats a bootstrap to the byte, the run
// report sits at the end of the result file, and without a new option
// nothing changes.  The expected files are checked independently of the
// program by tests/data/estimation/check_bootstrap.py (registered in CTest).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/summary_header.h"

namespace {

using testsupport::copy_files;
using testsupport::read_file;
using testsupport::run_program;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string kData = std::string(DATA_DIR) + "/estimation/";
const std::string kHeader = testsupport::kSummaryHeader;

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The part of a result file before its run report.
std::string before_report(const std::string& result) {
  return result.substr(0, result.find("\nRun report\n"));
}

struct SeededCase {
  std::string name;  // expected_<name>_{res.xl,attempts.txt,glob.xl}
  std::string input;
  int model;
  std::vector<std::string> tables;
  std::string seed;
  std::string replicates;
};

class SeededBootstrap : public ::testing::TestWithParam<SeededCase> {};

// The same seed twice, once with the attempt dump and once without: the
// result file and the summary line are the expected ones both times.
TEST_P(SeededBootstrap, RepeatsToTheByte) {
  const SeededCase c = GetParam();
  const std::string result = c.input.substr(0, c.input.find('.')) + "_res.xl";
  const std::string expected_result = read_file(kData + "expected_" + c.name + "_res.xl");
  const std::string expected_glob = read_file(kData + "expected_" + c.name + "_glob.xl");
  const std::string line = expected_glob.substr(kHeader.size());
  TempDir dir;
  copy_files(kData, c.tables, dir.path());
  copy_files(kData, {c.input}, dir.path());
  const std::string model = std::to_string(c.model);

  RunResult r = run_program(TAUFIT_BIN,
                            {"--seed", c.seed, "--dump-replicates", "attempts.txt", c.input,
                             c.replicates, model, "0.95"},
                            "", dir.path(), 300);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(dir.file(result)), expected_result);
  EXPECT_EQ(read_file(dir.file("attempts.txt")),
            read_file(kData + "expected_" + c.name + "_attempts.txt"));
  EXPECT_EQ(read_file(dir.file("glob_res.xl")), expected_glob);
  EXPECT_TRUE(contains(r.out, "Seed value: " + c.seed + " (--seed " + c.seed +
                                  " repeats this run)\n"))
      << r.out;

  r = run_program(TAUFIT_BIN, {"--seed", c.seed, c.input, c.replicates, model, "0.95"}, "",
                  dir.path(), 300);
  ASSERT_EQ(r.exit_status, 0);
  EXPECT_EQ(read_file(dir.file(result)), expected_result);
  EXPECT_EQ(read_file(dir.file("glob_res.xl")), kHeader + line + line);
}

INSTANTIATE_TEST_SUITE_P(
    Models, SeededBootstrap,
    ::testing::Values(
        SeededCase{"sample2_seed5", "sample2.txt", 2, {"H10.txt", "H20.txt"}, "5", "20"},
        SeededCase{"sample3_seed5", "sample3.txt", 3, {"H10.txt", "H20.txt"}, "5", "20"},
        SeededCase{"sample4_seed5", "sample4.txt", 4, {"H5.txt", "H10.txt", "H8.txt"}, "5", "20"},
        SeededCase{"sample5_seed5", "sample5.txt", 5, {"Hom_H30.txt"}, "5", "20"},
        // A Poisson-shaped distribution (no expansion signal): the model fit
        // stops at its step limit, refits are dropped, and replicates end at
        // the search's reach.
        SeededCase{"poisson30_seed1", "poisson30.txt", 5, {"Hom_H30.txt"}, "1", "30"}),
    [](const ::testing::TestParamInfo<SeededCase>& info) { return info.param.name; });

// -5 and 5 + 161803399 are the same seed value as 5; the dialogue takes
// --seed as the argument form does.
TEST(SeedValue, SameSeedValueSameRun) {
  const std::string expected = read_file(kData + "expected_sample2_seed5_res.xl");
  struct Form {
    std::vector<std::string> args;
    std::string input;
  } forms[] = {
      {{"--seed", "-5", "sample2.txt", "20", "2", "0.95"}, ""},
      {{"--seed=161803404", "sample2.txt", "20", "2", "0.95"}, ""},
      {{"--seed", "5"}, "sample2.txt\n20\n2\n0.95\n"},
  };
  for (const Form& f : forms) {
    TempDir dir;
    copy_files(kData, {"H10.txt", "H20.txt", "sample2.txt"}, dir.path());
    const RunResult r = run_program(TAUFIT_BIN, f.args, f.input, dir.path(), 300);
    ASSERT_EQ(r.exit_status, 0) << f.args[1];
    EXPECT_EQ(read_file(dir.file("sample2_res.xl")), expected) << f.args[1];
    // The Rogers-Harpending search of this sample stops short of a minimum;
    // the bootstrap's accounting follows (19 of the 39 attempts of
    // expected_sample2_seed5_attempts.txt are not accepted).
    EXPECT_TRUE(ends_with(r.out,
                          "Seed value: 5 (--seed 5 repeats this run)\n"
                          "Warning: the Rogers-Harpending fit is not at a minimum: its SSD "
                          "1.47226e-05 goes down to 1.30175e-05 nearby (see the run report; "
                          "--refine goes on to the optimum)\n"
                          "Bootstrap: 20 of 20 replicates accepted; 19 of 39 attempts dropped "
                          "(48.7%: 19 refits that did not converge, 0 simulations that failed)\n"
                          "Warning: 48.7% of the bootstrap's attempts were dropped: the accepted "
                          "replicates are a selection of the data sets simulated under the fit, "
                          "and the intervals and P-values are taken over that selection only "
                          "(--refine keeps the refits that stop at the step limit)\n"))
        << r.out;
  }
}

TEST(RunReport, NonConvergingFitIsReportedInTheFileAndOnTheConsole) {
  TempDir dir;
  copy_files(kData, {"Hom_H30.txt", "poisson30.txt"}, dir.path());
  const RunResult r =
      run_program(TAUFIT_BIN, {"--seed", "1", "poisson30.txt", "30", "5", "0.95"}, "",
                  dir.path(), 300);
  ASSERT_EQ(r.exit_status, 0);
  EXPECT_TRUE(contains(r.out,
                       "Seed value: 1 (--seed 1 repeats this run)\n"
                       "Warning: the model fit did not converge in 900 steps; its estimates are "
                       "where the search stopped (see the run report)\n"))
      << r.out;
  const std::string result = read_file(dir.file("poisson30_res.xl"));
  for (const char* line : {
           "\nmodel fit:\tnot converged\tstopped at its step limit: the estimates are where the "
           "search stopped, not a minimum of the SSD\n",
           "\nmodel fit steps:\t900\n",
           "\nbootstrap attempts:\t95\n",
           "\nbootstrap refits dropped for non-convergence:\t65\n",
           "\ntheta1 replicates at the search's reach:\t2\t",
           "\ntheta1 upper bound at alpha 0.05:\tset by the search, not by the data\n",
       })
    EXPECT_TRUE(contains(result, line)) << line;
}

// Without a new option the run writes and prints as it always has; --report
// adds the section at the very end of the file and a seed line on the
// console, and nothing else.
TEST(RunReport, OnlyWithANewOption) {
  TempDir plain, reported;
  for (const TempDir* d : {&plain, &reported})
    copy_files(kData, {"H10.txt", "H20.txt", "sample2.txt"}, d->path());
  const RunResult a =
      run_program(TAUFIT_BIN, {"sample2.txt", "0", "2", "0.95"}, "", plain.path());
  const RunResult b =
      run_program(TAUFIT_BIN, {"--report", "sample2.txt", "0", "2", "0.95"}, "", reported.path());
  ASSERT_EQ(a.exit_status, 0);
  ASSERT_EQ(b.exit_status, 0);
  const std::string expected = read_file(kData + "expected_sample2_res.xl");
  EXPECT_EQ(read_file(plain.file("sample2_res.xl")), expected);
  EXPECT_FALSE(contains(a.out, "Seed value"));
  const std::string with_report = read_file(reported.file("sample2_res.xl"));
  ASSERT_EQ(with_report.substr(0, expected.size()), expected);
  const std::string report = with_report.substr(expected.size());
  EXPECT_EQ(report.rfind("\nRun report\nseed:\t", 0), 0u) << report;
  EXPECT_TRUE(contains(report, "\tfrom the clock; --seed ")) << report;
  EXPECT_TRUE(contains(report, "\nmodel fit:\tconverged\nmodel fit steps:\t70\n")) << report;
  EXPECT_TRUE(contains(report, "\nRogers-Harpending fit steps:\t226\n")) << report;
  EXPECT_TRUE(ends_with(report, "\nbootstrap:\tnone\n")) << report;
  EXPECT_EQ(b.out.substr(0, a.out.size()), a.out);
  EXPECT_EQ(b.out.substr(a.out.size()).rfind("Seed value: ", 0), 0u) << b.out;
  EXPECT_EQ(read_file(plain.file("glob_res.xl")), read_file(reported.file("glob_res.xl")));
}

// A clock seed is shown, and --seed with it repeats the run.
TEST(RunReport, ClockSeedRepeatsWithSeedOption) {
  TempDir dir;
  copy_files(kData, {"H10.txt", "H20.txt", "sample2.txt"}, dir.path());
  const RunResult first =
      run_program(TAUFIT_BIN, {"--report", "sample2.txt", "3", "2", "0.95"}, "", dir.path(), 300);
  ASSERT_EQ(first.exit_status, 0);
  const size_t at = first.out.find("Seed value: ");
  ASSERT_NE(at, std::string::npos) << first.out;
  const std::string seed =
      first.out.substr(at + 12, first.out.find(' ', at + 12) - (at + 12));
  const std::string result1 = read_file(dir.file("sample2_res.xl"));
  EXPECT_TRUE(contains(result1, "\nseed:\t" + seed + "\tfrom the clock; --seed " + seed +
                                    " repeats this run\n"))
      << result1;

  const RunResult second = run_program(
      TAUFIT_BIN, {"--seed", seed, "sample2.txt", "3", "2", "0.95"}, "", dir.path(), 300);
  ASSERT_EQ(second.exit_status, 0);
  const std::string result2 = read_file(dir.file("sample2_res.xl"));
  EXPECT_EQ(before_report(result2), before_report(result1));
  EXPECT_TRUE(contains(result2, "\nseed:\t" + seed + "\tgiven by --seed\n"));
  const std::string glob = read_file(dir.file("glob_res.xl"));
  const std::string lines = glob.substr(kHeader.size());
  const size_t half = lines.find('\n') + 1;
  EXPECT_EQ(lines.substr(0, half), lines.substr(half));
}

TEST(RunReport, FitNotRunWhenTheTablesAreMissing) {
  TempDir dir;
  copy_files(kData, {"sample2.txt"}, dir.path());
  const RunResult r =
      run_program(TAUFIT_BIN, {"--seed", "3", "sample2.txt", "5", "2", "0.95"}, "", dir.path());
  // With an option, the fit that could not run is an error of the run.
  ASSERT_EQ(r.exit_status, 3);
  EXPECT_TRUE(contains(r.out, "Seed value: not used (the run stopped before the fit)\n"))
      << r.out;
  EXPECT_TRUE(ends_with(r.out,
                        "Error: the H table H10.txt could not be read: the model fit did not run\n"))
      << r.out;
  const std::string result = read_file(dir.file("sample2_res.xl"));
  EXPECT_TRUE(contains(result,
                       "\nRun report\n"
                       "seed:\tnot used\tthe run stopped before the fit\n"
                       "model fit:\tnot run\tthe run stopped before this fit\n"
                       "Rogers-Harpending fit:\tnot at a minimum\t"))
      << result;
  EXPECT_TRUE(ends_with(result, "\nbootstrap:\tnone\n")) << result;
}

}  // namespace
