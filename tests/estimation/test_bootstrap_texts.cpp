// The texts of a bootstrap, written from outcomes made up here: the console
// lines of its accounting (the share printed is dropped / attempts to one
// decimal, and the warning starts above 10%, not at it), the result file's
// sections of a range expansion (the row "M" after theta0), the summary
// line's head, and the console lines the progress events become.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "numeric/gamma_weights.h"
#include "tests/support/scoped.h"

#include "taufit/estimation/bootstrap_texts.h"

namespace {

// One row of the accounting table: the counts that report_of turns into a report, and the exact
// text write_accounting_lines must give for it. The number of attempts is no field, since it
// follows from the counts. expected only points at text, so the strings it is taken from have to
// live as long as the table.
struct Case {
  const char* what;
  int requested, accepted, not_converged, failed;
  bool refined;
  const char* expected;
};

bootstrap_report report_of(const Case& c) {
  bootstrap_report b;
  b.ran = true;
  b.requested = c.requested;
  b.accepted = c.accepted;
  b.refits_not_converged = c.not_converged;
  b.simulations_failed = c.failed;
  // An attempt here ends in one of three ways, so the sum keeps the report consistent: 89 accepted
  // + 11 not converged + 0 failed gives 100 attempts, and 11 / 100 is printed as 11.0%.
  b.attempts = c.accepted + c.not_converged + c.failed;
  b.refits_refined = c.refined;
  return b;
}

// The middle of the warning, shared by the texts that have one. It starts with a blank because the
// percentage stands before it, and has no line end because the --refine hint may still follow.
const char* const kSelection =
    " of the bootstrap's attempts were dropped: the accepted replicates are a selection of the "
    "data sets simulated under the fit, and the intervals and P-values are taken over that "
    "selection only";

TEST(AccountingLines, ShareAndWarning) {
  const std::string none = "Bootstrap: 100 of 100 replicates accepted; 0 of 100 attempts "
                           "dropped (0.0%: 0 refits that did not converge, 0 simulations that "
                           "failed)\n";
  const std::string at_ten = "Bootstrap: 90 of 90 replicates accepted; 10 of 100 attempts "
                             "dropped (10.0%: 9 refits that did not converge, 1 simulations "
                             "that failed)\n";
  // kSelection is wrapped in std::string because a literal and a const char* cannot be added. The
  // dropped attempts are refits that did not converge and refined is false, so the hint closes the
  // warning.
  const std::string above = "Bootstrap: 89 of 89 replicates accepted; 11 of 100 attempts "
                            "dropped (11.0%: 11 refits that did not converge, 0 simulations "
                            "that failed)\nWarning: 11.0%" +
                            std::string(kSelection) +
                            " (--refine keeps the refits that stop at the step limit)\n";
  // Refits kept by the optimiser: no hint; simulations that failed only: no hint.
  const std::string refined = "Bootstrap: 20 of 20 replicates accepted; 3 of 23 attempts "
                              "dropped (13.0%: 3 refits that did not converge, 0 simulations "
                              "that failed)\nWarning: 13.0%" +
                              std::string(kSelection) + "\n";
  // The same share as in the refined text, 3 / 23 = 13.04%, printed as 13.0%, but with the reasons
  // swapped: the hint depends on why attempts were dropped, not on how many were.
  const std::string failed = "Bootstrap: 20 of 20 replicates accepted; 3 of 23 attempts "
                             "dropped (13.0%: 0 refits that did not converge, 3 simulations "
                             "that failed)\nWarning: 13.0%" +
                             std::string(kSelection) + "\n";
  // A bootstrap that gave up: fewer accepted than requested.
  const std::string gave_up = "Bootstrap: 2 of 50 replicates accepted; 1000 of 1002 attempts "
                              "dropped (99.8%: 1000 refits that did not converge, 0 simulations "
                              "that failed)\nWarning: 99.8%" +
                              std::string(kSelection) +
                              " (--refine keeps the refits that stop at the step limit)\n";
  const Case cases[] = {
      {"none dropped", 100, 100, 0, 0, false, none.c_str()},
      {"exactly 10%", 90, 90, 9, 1, false, at_ten.c_str()},
      {"above 10%", 89, 89, 11, 0, false, above.c_str()},
      {"refined", 20, 20, 3, 0, true, refined.c_str()},
      {"simulations failed", 20, 20, 0, 3, false, failed.c_str()},
      {"gave up", 50, 2, 1000, 0, false, gave_up.c_str()},
      {"no replicate requested", 0, 0, 0, 0, false, ""},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    write_accounting_lines(out, report_of(c));
    EXPECT_EQ(out.str(), c.expected) << c.what;
  }
}

TEST(AccountingLines, NothingWithoutABootstrap) {
  std::ostringstream out;
  write_accounting_lines(out, bootstrap_report());
  EXPECT_EQ(out.str(), "");
}

// One block of intervals with every row's estimate e and bounds e - 1, e + 1.
// Rows tau, theta0, theta1 (table order) and, with_M, M.
interval_block block_at(float alpha, float e, bool with_M) {
  // Rows lie 10 apart, so a row written under another's label shows up as a wrong number: for e =
  // 2, tau is 2, theta1 12, theta0 22 and M 32.
  interval_block b;
  b.alpha = alpha;
  auto row = [&](float v) { return interval_row{v, v - 1.0f, v + 1.0f}; };
  b.parameters = {row(e), row(e + 20.0f), row(e + 10.0f)};
  if (with_M) b.parameters.push_back(row(e + 30.0f));
  b.theta_ratio = row(e + 40.0f);
  b.mean_differences = row(e + 50.0f);
  b.polymorphic_sites = row(e + 60.0f);
  b.classes = {row(0.5f), row(0.25f)};
  return b;
}

bootstrap_outcome made_up_outcome(bool with_M) {
  bootstrap_outcome o;
  o.replicates = 4;
  o.p_value = 0.25f;
  o.with_M = with_M;
  o.observed = {0.5f, 0.25f};
  o.simulated_mean = {0.375f, 0.125f};
  // Ordered by alpha: the summary head takes its numbers from the second block, the one at 0.05,
  // whose e is 3.
  o.intervals = {block_at(0.01f, 2.0f, with_M), block_at(0.05f, 3.0f, with_M),
                 block_at(0.1f, 4.0f, with_M)};
  o.polymorphic_sites = {{7.0, 0.5f}, {8.0, 0.5f}};
  return o;
}

// The text expected for block_at's block, put together from whole numbers so that it does not lean
// on the float formatting under test. theta1 is printed as "theta" and stands before theta0,
// although the block stores it after: for e = 2 the rows are Tau 2, theta 12, theta0 22.
std::string block_text(const char* alpha, int e, bool with_M) {
  auto row = [](const std::string& name, int v) {
    return name + "\t" + std::to_string(v) + "\t" + std::to_string(v - 1) + "\t" +
           std::to_string(v + 1) + "\n";
  };
  return std::string("\n\nConfidence intervals (Percentile method):\t alpha=\t") + alpha +
         "\n\nVariable: \t Est. val \t Low. bound \t Up. bound\n" + row("Tau", e) +
         row("theta", e + 10) + row("theta0", e + 20) + (with_M ? row("M", e + 30) : "") +
         row("theta/theta0", e + 40) + row("Mean No. of pairwise diff.", e + 50) +
         row("No. pol. sites", e + 60) + "y[1]\t0.5\t-0.5\t1.5\ny[2]\t0.25\t-0.75\t1.25\n";
}

TEST(BootstrapSections, EverySectionFromTheOutcome) {
  // The arrays count from 1: element 0 is not printed, and elements 1 and 2 give the rows for 0
  // and 1 differences, with model frequencies 0.625 and 0.3125.
  const float x[3] = {0.0f, 0.0f, 1.0f}, z[3] = {0.0f, 0.625f, 0.3125f};
  for (bool with_M : {false, true}) {
    std::ostringstream result;
    write_bootstrap_sections(result, made_up_outcome(with_M), x, z, 2);
    const std::string want =
        "\n\n Comparing observed and average of simulated distributions\n\n#Diff \t Observed \t "
        "Simulated\t Model Freq.\n0\t0.5\t0.375\t0.625\n1\t0.25\t0.125\t0.3125\n" +
        block_text("0.01", 2, with_M) + block_text("0.05", 3, with_M) +
        block_text("0.1", 4, with_M) +
        "\nDistribution of polymorphic sites\n\n7\t0.5\n8\t0.5\n\n\nTest that data follows the "
        "model:\nP=0.25\n";
    EXPECT_EQ(result.str(), want) << "with_M " << with_M;
  }
  std::ostringstream none;
  write_bootstrap_sections(none, bootstrap_outcome(), x, z, 2);
  EXPECT_EQ(none.str(), "\n\nNo bootstrap replicate could be fitted.\n");
}

TEST(BootstrapSections, SummaryHeadAtTheFivePercentBlockAndFourDigitsAfter) {
  bootstrap_outcome o = made_up_outcome(false);
  // Needs rounding in every place, to three digits for estimates and bounds: 1234.5678 becomes
  // 1.23e+03 and 98765.4 becomes 9.88e+04. The P-value below is written with four, 0.01235.
  o.intervals[1].parameters[2] = interval_row{1234.5678f, 12.34567f, 98765.4f};
  o.p_value = 0.0123456f;
  std::ostringstream summary;
  EXPECT_TRUE(write_bootstrap_summary_head(summary, "pop.txt", o));
  // The head also leaves the plus sign switched on, hence +3.142.
  summary << 3.14159265;  // the rest of the line, at the precision left
  EXPECT_EQ(summary.str(),
            "pop.txt\t3\t[2 , 4]\t1.23e+03\t[12.3 , 9.88e+04]\t23\t[22 , 24]\t0.01235\t+3.142");
  std::ostringstream nothing;
  EXPECT_FALSE(write_bootstrap_summary_head(nothing, "pop.txt", bootstrap_outcome()));
  EXPECT_EQ(nothing.str(), "");
}

TEST(BootstrapConsole, EventsBecomeTheRunsLinesAndFiles) {
  // gamma_weights_made writes a file into the working directory, so the test needs a directory of
  // its own.
  testsupport::InTempDir dir;
  ASSERT_TRUE(dir.entered());
  const float x[3] = {0.0f, 0.0f, 1.0f}, z[3] = {0.0f, 0.625f, 0.3125f};
  std::ostringstream console, result, summary;
  {
    bootstrap_console shown(console, result, summary, "pop.txt", x, z, 2);
    // No text is handed over, so the line stays open for what the steps print themselves, and
    // attempt_taken follows once they have. The next attempt brings its text along, and its line
    // is complete without that call.
    shown.attempt_begins(0, "");
    console << "steps' own text";
    shown.attempt_taken();
    shown.attempt_begins(1, "threaded text");
    shown.gamma_weights_made("a\tb\nc\td\n");
    shown.gave_up(1000, 1);
    EXPECT_FALSE(shown.summary_head_written());
    shown.replicates_done(made_up_outcome(false));
    EXPECT_TRUE(shown.summary_head_written());
    calibration_outcome c;
    // 10 inner replicates for each of 4 replicates make 40 accepted; one of the 41 attempts was
    // dropped.
    c.inner_accepted = 40;
    c.inner_attempts = 41;
    shown.calibration_begins(10, 4);
    shown.inner_bootstraps_done(c);
    shown.inversion_begins(199);
    shown.calibration_done(c);  // did not run: no lines
  }
  EXPECT_EQ(console.str(),
            "Replicate No. 0 :steps' own text\nReplicate No. 1 :threaded text\n1000 attempts in a "
            "row gave no replicate that could be fitted: the bootstrap stops after 1 replicates\n"
            "\nCalibrating: an inner bootstrap of 10 replicates for each of the 4 replicates ...\n"
            "Calibrated: 40 inner replicates from 41 attempts\nInverting the tests of held values "
            "of tau, theta0 and theta1 (up to 199 data sets each) ...\n");
  EXPECT_EQ(testsupport::read_file(kGammaCheckFile), "a\tb\nc\td\n");
  // The sections, then the summary head, then the closing empty line.
  EXPECT_EQ(result.str().rfind("\n\n Comparing observed", 0), 0u);
  // The sections themselves end in a single line end; the second one here comes from
  // bootstrap_console.
  EXPECT_EQ(result.str().substr(result.str().size() - 9), "\nP=0.25\n\n");
  EXPECT_EQ(summary.str().rfind("pop.txt\t3\t[2 , 4]\t", 0), 0u) << summary.str();
  ASSERT_TRUE(dir.restore());
}

}  // namespace
