/*
 * Runs the fit on a synthetic sample and compares the text it leaves in the result stream and in
 * glob_res.xl with strings built here. The fixture moves into a temporary directory, because the
 * summary file is opened by relative name, and fills a record and the x, y and z arrays that the
 * tests pass to the fit. A summary line is written in two halves, the fit's own values first and
 * the Rogers-Harpending values after them, and the tests cover both halves together and the second
 * alone. A last test bounds the clock seed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "taufit/simulator/simulate_replicate.h"
#include "taufit/estimation/ann_missmatch.h"
#include "taufit/estimation/results.h"
#include "taufit/ratemodels/model_matrices.h"
#include "tests/estimation/test_fit_support.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped.h"
#include "tests/support/summary_header.h"

namespace {

using esttest::expansion_reference;
using esttest::fill_occupancy_table;
using esttest::prepare_record;
using testsupport::split;

// Formats as a default stream does, with precision counting significant digits: 3.14159 at 4 gives
// 3.142.
std::string g(float v, int precision = 6) {
  std::ostringstream s;
  s.precision(precision);
  s << v;
  return s.str();
}

class Results : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.entered()); }
  void TearDown() override { ASSERT_TRUE(dir_.restore()); }

  // A record as the run leaves it just before the fit: two-class matrix of
  // 20 + 30 sites and an observed distribution from tau 4, theta0 0.5,
  // theta1 30 (k = 20 classes, used over K = 30).
  void prepare(ann_missmatch& r, int model) {
    prepare_record(r);
    Ex_HNum h1, h2;
    fill_occupancy_table(h1, 20, 300);
    fill_occupancy_table(h2, 30, 300);
    ASSERT_EQ(BinProb(r.mismatch_table, 50, 20, 30, 2.0f, h1, h2), 1);
    run_settings settings;
    settings.model = model;
    settings.input_name = "sample.txt";
    r.use_settings(settings);
    r.m1 = 20;
    r.m2 = 30;
    // The mismatch table stays the two-class one for every model; m3 and alpha vary only so that
    // the printed lines differ.
    r.m3 = model == 4 ? 7 : 0;
    r.rate_ratio = 2.0f;
    r.rate_ratio1 = 1.5f;
    r.rate_ratio2 = 3.0f;
    r.gamma_alpha = model == 5 ? 0.25f : -1.0f;
    r.h_file_name = "Gam_H50.txt";
    r.sample_size = 14;
    // The order is theta0, theta1, tau, then the rate ratio.
    r.set_initial_values(0.5f, 20.0f, 2.0f, r.rate_ratio);
    // Arrays are used from index 1, so x_[1] = 0 is the class of no differences.
    for (int i = 0; i < 110; ++i) x_[i] = i - 1.0f;
    double total = 0;
    for (int i = 1; i <= 20; ++i) {
      double e = 0;
      // Sums over the number of mutations j, starting at i - 1 because i - 1 differing sites need
      // at least that many.
      for (int j = i - 1; j < 200; ++j)
        e += r.mismatch_table.table[i - 1][j] * expansion_reference(4, 0.5, 30, j);
      // Rounding to whole counts out of about 5000 keeps the sample from being an exact fit; the
      // total is taken after rounding so that the shares add up to 1.
      y_[i] = static_cast<float>(std::round(e * 5000));
      total += y_[i];
    }
    for (int i = 1; i <= 20; ++i) y_[i] = static_cast<float>(y_[i] / total);
  }

  testsupport::InTempDir dir_;
  float x_[kRunArraySize] = {};
  float y_[kRunArraySize] = {};
  float z_[kRunArraySize] = {};
};

TEST_F(Results, ResultBlocksAndSummaryHeadOfARunWithoutBootstrap) {
  ann_missmatch r;
  prepare(r, 2);
  const int K = 30;
  // Taken before the fit, which overwrites the starting values in the record.
  const std::string ssd0 = g(r.expected_mismatch(x_, y_, K));
  std::ostringstream result;
  testing::internal::CaptureStdout();
  r.fit_and_report(x_, y_, z_, K, result);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("ok! "), std::string::npos) << console;

  // Only the three estimates differ between the blocks before and after the fit. The mu shown is
  // 20 / (2 x 4000000) = 2.5e-06. The text has no final line end, since the two callers continue
  // it differently.
  auto block = [&](const std::string& t0, const std::string& t1, const std::string& tau) {
    return "\t m1:\t20\n\t m2:\t30\n\t m3:\t0\n\t r:\t2\n\t alpha:\t-1\n"
           "\t Transition rate:\t0.95\n\t mu:\t2.5e-06\n\t n:\t14\n\t N:\t4000000\n"
           "\t Tau:\t" + tau + "\n\t Theta0:\t" + t0 + "\n\t Theta:\t" + t1;
  };
  // Kept as text now, because the record's values are replaced below while the summary's first
  // half must still show these.
  const std::string tau = g(r.tau), t0 = g(r.theta0), t1 = g(r.theta1);
  const std::string want =
      "We used the 2-rate model\nInitial parameter values:\n" + block("0.5", "20", "2") +
      "\n\t SSd:\t" + ssd0 + "\n\nAfter estimation:\n" + block(t0, t1, tau) + "\n\n\t SSd:\t" +
      g(r.ssd) + "\n\nEstimated parameters:\n\tTau=\t" + tau + "\n\tTheta_0=\t" + t0 +
      "\n\tTheta=\t" + t1 + "\n\n";
  EXPECT_EQ(result.str(), want);
  // The fit moved away from the start towards the generating values.
  EXPECT_NEAR(r.tau, 4.0f, 0.1f);
  EXPECT_EQ(r.observed_ssd, r.ssd);
  // Exact equality holds only if the record is left at the very point whose SSD is reported.
  EXPECT_EQ(r.ssd, r.expected_mismatch(x_, y_, K));
  for (int i = 1; i <= K; ++i) EXPECT_EQ(z_[i], r.expected_frequency(i - 1)) << i;

  // Summary line: file name and estimates, empty intervals, P and sign;
  // the Rogers and Harpending part completes the twelve columns.
  r.tau = 3.14159f;
  r.theta1 = 27.18281f;
  r.theta0 = 0.123456f;
  // The tail prints whatever tau, theta1 and theta0 the record holds at this call, so the values
  // just set stand for the Rogers-Harpending estimates.
  write_summary_tail(r);
  EXPECT_FALSE(r.summary_head_written);
  const std::vector<std::string> lines = split(testsupport::read_file("glob_res.xl"), '\n');
  ASSERT_EQ(lines.size(), 3u);  // header, the run's line, nothing after the last line end
  EXPECT_EQ(lines[2], "");
  const std::vector<std::string> f = split(lines[1], '\t');
  ASSERT_EQ(f.size(), 12u) << lines[1];
  EXPECT_EQ(split(lines[0], '\t').size(), 12u);
  // The first half has 3 significant digits and the second 4, both in the order tau, theta1,
  // theta0.
  const std::vector<std::string> want_fields = {
      "sample.txt", g(std::stof(tau), 3), "", g(std::stof(t1), 3), "", g(std::stof(t0), 3), "",
      "", "", "3.142", "27.18", "0.1235"};
  EXPECT_EQ(f, want_fields);
}

TEST_F(Results, ModelLineAndRateLinesFollowTheModel) {
  struct Case {
    int model;
    std::string head;
  } cases[] = {
      {3, "We used the 3-rate model\nInitial parameter values:\n\t m1:\t20\n\t m2:\t30\n"
          "\t m3:\t0\n\t r:\t2\n\t alpha:\t-1\n"},
      {4, "We used the 4-rate model\nInitial parameter values:\n\t m1:\t20\n\t m2:\t30\n"
          "\t m3:\t7\n\t r1:\t1.5\n\t r2:\t3\n\t alpha:\t-1\n"},
      {5, "We used the gamarate-rate model with following H-file: Gam_H50.txt\n"
          "Initial parameter values:\n\t m1:\t20\n\t m2:\t30\n\t m3:\t0\n\t r:\t2\n"
          "\t alpha:\t0.25\n"},
  };
  for (const Case& c : cases) {
    ann_missmatch r;
    prepare(r, c.model);
    std::ostringstream result;
    testing::internal::CaptureStdout();
    r.fit_and_report(x_, y_, z_, 30, result);
    testing::internal::GetCapturedStdout();
    // Only the opening lines are compared, as the later ones depend on the fitted values.
    EXPECT_EQ(result.str().substr(0, c.head.size()), c.head) << c.model;
    // mu is computed once from the starting theta1 and shown twice.
    const std::string mu = "\t mu:\t2.5e-06\n";
    const size_t first = result.str().find(mu);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(result.str().find(mu, first + 1), std::string::npos);
    r.summary_out.flush();
  }
}

TEST_F(Results, LineOfARunThatStoppedBeforeTheFit) {
  // A table that did not load: nothing wrote the first part, so the line
  // gets the file name and eight empty fields before the R-H values.
  run_settings settings;
  settings.input_name = "missing_table.txt";
  ann_missmatch r(settings);
  r.tau = 6.5f;
  r.theta1 = 123.456f;
  r.theta0 = 0.5f;
  write_summary_tail(r);
  settings.input_name = "second.txt";
  r.use_settings(settings);
  // At 3 digits 1234.5 turns into 1.23e+03, while 0.000123456 stays in plain notation as 0.000123.
  write_summary_head(r, true, 5.12345f, 1234.5f, 0.000123456f);
  write_summary_tail(r);
  const std::string text = testsupport::read_file("glob_res.xl");
  const std::string& header = testsupport::kSummaryHeader;
  // The header appears once although two lines were written, and the second line has its own first
  // half, so nothing carries over from the first.
  EXPECT_EQ(text, header + "missing_table.txt\t\t\t\t\t\t\t\t\t6.5\t123.5\t0.5\n" +
                      "second.txt\t5.12\t\t1.23e+03\t\t0.000123\t\t\t\t6.5\t123.5\t0.5\n");
}

TEST(ClockSeed, NegativeAndWithinTheGeneratorRange) {
  // The value depends on the clock, so only its bounds are checked; zero is accepted.
  const long s = clock_seed();
  EXPECT_LE(s, 0);
  EXPECT_GE(s, -161803398L);
}

}  // namespace
