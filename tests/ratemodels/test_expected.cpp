/*
 * Tests the expected mismatch distribution after a sudden expansion, from single probabilities up
 * to the sum of squared deviations (SSD). The parameters tau, theta0 and theta1 yield a vector of
 * probabilities by number of hits; the matrix from BinProb turns hits into observed differences,
 * and the result is compared with the y values. The Rogers and Harpending variant skips the
 * matrix. Out-of-range parameters are corrected in place, so tests set them again before each new
 * case and also check what was written back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "taufit/ratemodels/expected.h"
#include "taufit/ratemodels/model_matrices.h"
#include "tests/ratemodels/model_support.h"
#include "tests/support/notes.h"
#include "tests/support/run_program.h"
#include "tests/support/scoped.h"

namespace {

using esttest::expansion_reference;
using esttest::fill_occupancy_table;
using esttest::prepare_series;

// The data of the expected distribution, as the estimation record holds it,
// with the record's member names.
struct Model : expansion_params, expansion_series {
  Ex_HNum mismatch_table;
  Model() { prepare_series(*this); }
  // The leading :: is needed because the member has the same name and hides the free function;
  // without it the call would look up the member itself.
  float expansion_probability(int i) { return ::expansion_probability(*this, i); }
  // The model is passed twice: as the parameters, which may be corrected, and as the storage for
  // the series.
  void fill_watterson_vector(float threshold, int& last) {
    ::fill_watterson_vector(*this, *this, threshold, last);
  }
  float expected_mismatch(float* x, float* y, int K) {
    return ::expected_mismatch(*this, *this, mismatch_table, x, y, K);
  }
  float expected_mismatch_rh(float* x, float* y, int K) {
    return ::expected_mismatch_rh(*this, x, y, K);
  }
  float expected_frequency(int k) { return ::expected_frequency(*this, mismatch_table, k); }
};

class Expected : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.entered()); }
  void TearDown() override { ASSERT_TRUE(dir_.restore()); }

  // Two-class matrix of m1 + m2 equal-rate sites (200 hit columns).
  static void build_matrix(Model& r, int m1, int m2) {
    Ex_HNum h1, h2;
    fill_occupancy_table(h1, m1, 300);
    fill_occupancy_table(h2, m2, 300);
    // A failed ASSERT here returns from this helper only; the calling test goes on.
    ASSERT_EQ(BinProb(r.mismatch_table, m1 + m2, m1, m2, 1.0f, h1, h2), 1);
  }
  static void set(Model& r, float tau, float theta0, float theta1) {
    r.tau = tau;
    r.theta0 = theta0;
    r.theta1 = theta1;
  }

  testsupport::InTempDir dir_;
};

TEST_F(Expected, ExpansionProbabilityAtZeroMatchesClosedForm) {
  Model r;
  struct { float tau, theta0, theta1; } cases[] = {{4, 2, 30}, {0.5f, 0.1f, 100}, {12, 3, 3}};
  for (auto c : cases) {
    set(r, c.tau, c.theta0, c.theta1);
    const double t0 = c.theta0, t1 = c.theta1, tau = c.tau;
    // This is F(theta1, 0) plus the single j = 0 term of the sum, with F(theta, 0) = 1 / (theta +
    // 1). In the case {12, 3, 3} the bracket cancels and 1/4 remains.
    const double want =
        1 / (t1 + 1) + std::exp(-tau * (t1 + 1) / t1) * (1 / (t0 + 1) - 1 / (t1 + 1));
    EXPECT_NEAR(r.expansion_probability(0), want, 1e-6 * want) << c.tau;
  }
}

TEST_F(Expected, ExpansionProbabilityIsADistribution) {
  Model r;
  // 150 exercises the range where tau^j / j! no longer fits a float.
  for (float tau : {0.3f, 5.0f, 40.0f, 80.0f, 150.0f}) {
    set(r, tau, 1.0f, 50.0f);
    double sum = 0;
    // 700 terms are enough: beyond the expansion peak the entries shrink by about 50/51 per step,
    // leaving a tail of roughly 2e-5 even for tau = 150.
    for (int i = 0; i < 700; ++i) {
      const float p = r.expansion_probability(i);
      ASSERT_TRUE(std::isfinite(p)) << "tau " << tau << " i " << i;
      sum += p;
      if (i % 37 == 0) {
        const double want = expansion_reference(tau, 1.0, 50.0, i);
        ASSERT_NEAR(p, want, 1e-5 * want + 1e-7) << "tau " << tau << " i " << i;
      }
    }
    EXPECT_NEAR(sum, 1.0, 1e-3) << "tau " << tau;
  }
}

TEST_F(Expected, ExpansionProbabilityCorrectsRange) {
  Model r;
  set(r, 3.0f, 5.0f, 2.0f);  // theta1 below theta0
  const float p = r.expansion_probability(4);
  EXPECT_EQ(r.theta1, 5.0f);
  // Raising theta1 to 5 makes the two stationary series equal, so the sum vanishes and only
  // (5/6)^4 / 6 is left.
  EXPECT_NEAR(p, std::pow(5.0 / 6.0, 4) / 6.0, 1e-7);
  EXPECT_EQ(r.tau, 3.0f);

  set(r, -1.0f, 2.0f, 8.0f);  // tau <= 0
  // With tau near 0 the population has had no time to change, so the result is the stationary
  // value for theta0 = 2, (2/3) / 3, whatever theta1 is.
  EXPECT_NEAR(r.expansion_probability(1), (2.0 / 3.0) / 3.0, 1e-7);
  EXPECT_EQ(r.tau, 1e-7f);
  EXPECT_EQ(r.theta1, 8.0f);

  set(r, 1.0f, 0.0f, 8.0f);  // theta0 <= 0
  r.expansion_probability(0);
  EXPECT_EQ(r.theta0, 1e-7f);
}

TEST_F(Expected, WattersonVectorMatchesExpansionProbability) {
  Model r;
  prepare_series(r);
  for (float tau : {5.0f, 150.0f}) {
    set(r, tau, 1.0f, 50.0f);
    int last = -1;
    testing::internal::CaptureStdout();
    r.fill_watterson_vector(5e-6f, last);
    EXPECT_EQ(testsupport::captured_notes(), "");
    ASSERT_GT(last, static_cast<int>(tau));
    // The vector ends with an entry at or below the threshold, and that entry belongs to it; the
    // one before is still above.
    EXPECT_LE(r.watterson[last], 5e-6f);
    EXPECT_GT(r.watterson[last - 1], 5e-6f);
    for (int j = 0; j <= last; ++j) {
      const double want = expansion_reference(tau, 1.0, 50.0, j);
      ASSERT_NEAR(r.watterson[j], want, 2e-5 * want + 1e-8) << "tau " << tau << " j " << j;
    }
  }
}

TEST_F(Expected, WattersonCorrectionsAreWrittenBack) {
  Model r;
  prepare_series(r);
  set(r, -2.0f, 0.0f, -1.0f);
  int last = -1;
  r.fill_watterson_vector(5e-6f, last);
  // Each non-positive parameter is replaced by 1e-7 in the model itself, so the caller sees the
  // values really used.
  EXPECT_EQ(r.tau, 1e-7f);
  EXPECT_EQ(r.theta0, 1e-7f);
  EXPECT_EQ(r.theta1, 1e-7f);
  set(r, 1.0f, 6.0f, 3.0f);
  r.fill_watterson_vector(5e-6f, last);
  EXPECT_EQ(r.theta1, 6.0f);
  // theta1 = theta0: the vector is the stationary one.
  for (int j = 0; j <= last; j += 10)
    EXPECT_NEAR(r.watterson[j], std::pow(6.0 / 7.0, j) / 7.0, 1e-6);
}

TEST_F(Expected, WattersonLengthDecidesWhetherTheMatrixIsBigEnough) {
  Model r;
  prepare_series(r);
  build_matrix(r, 30, 30);
  float x[20], y[20];
  for (int i = 0; i < 20; ++i) {
    x[i] = i - 1.0f;
    y[i] = 0.05f;
  }
  int last = -1;

  set(r, 1.0f, 25.0f, 25.0f);
  r.fill_watterson_vector(5e-6f, last);
  // Entry j is (25/26)^j / 26, which is 5.03e-6 at j = 228 and 4.83e-6 at j = 229, the first below
  // 5e-6. Index 229 lies outside the matrix's 200 hit columns, hence the penalty of 10 below.
  EXPECT_EQ(last, 229);
  testing::internal::CaptureStdout();
  EXPECT_EQ(r.expected_mismatch(x, y, 15), 10.0f);
  EXPECT_EQ(testsupport::captured_notes(), "The H matrices are not big enough  \n");

  set(r, 1.0f, 20.0f, 20.0f);
  r.fill_watterson_vector(5e-6f, last);
  // With theta = 20 the vector ends at 188, which fits into 200 columns, so a real SSD is
  // computed.
  EXPECT_EQ(last, 188);
  testing::internal::CaptureStdout();
  const float ssd = r.expected_mismatch(x, y, 15);
  EXPECT_EQ(testsupport::captured_notes(), "");
  EXPECT_LT(ssd, 1.0f);

  // Fewer rows than classes: same message.
  testing::internal::CaptureStdout();
  EXPECT_EQ(r.expected_mismatch(x, y, 63), 10.0f);
  EXPECT_EQ(testsupport::captured_notes(), "The H matrices are not big enough  \n");
}

TEST_F(Expected, SsdAgainstIndependentSum) {
  Model r;
  prepare_series(r);
  build_matrix(r, 20, 40);
  float x[30], y[30];
  for (int i = 0; i < 30; ++i) {
    x[i] = i - 1.0f;
    y[i] = i == 0 ? 0.0f : 0.2f * std::exp(-0.3f * (i - 4) * (i - 4));
  }
  set(r, 4.0f, 0.5f, 30.0f);
  const int K = 25;
  double want = 0;
  for (int i = 1; i < K; ++i) {
    const int k = i - 1;
    double e = 0;
    // j hits can produce at most j differences, so row k needs only the columns from k on.
    for (int j = k; j < 200; ++j)
      e += r.mismatch_table.table[k][j] * expansion_reference(4.0, 0.5, 30.0, j);
    want += (e - y[i]) * (e - y[i]);
  }
  EXPECT_NEAR(r.expected_mismatch(x, y, K), want, 1e-5 * want);
  EXPECT_EQ(r.expected_mismatch(x, y, 1), 0.0f);  // K = 1: no class enters

  // The Rogers and Harpending SSD uses the probabilities directly.
  double want_rh = 0;
  for (int i = 1; i < K; ++i) {
    // Class i stands for i - 1 differences, as x[i] = i - 1; slot 0 is never summed.
    const double d = expansion_reference(4.0, 0.5, 30.0, i - 1) - y[i];
    want_rh += d * d;
  }
  EXPECT_NEAR(r.expected_mismatch_rh(x, y, K), want_rh, 1e-5 * want_rh);
  EXPECT_EQ(r.expected_mismatch_rh(x, y, 1), 0.0f);
}

TEST_F(Expected, MissingStorageGivesOne) {
  Model r;
  r.watterson.clear();
  float x[3] = {0, 0, 1}, y[3] = {0, 0.5f, 0.5f};
  // No matrix is built here either, yet the answer is 1 and not the 10 of a matrix that is too
  // small.
  EXPECT_EQ(r.expected_mismatch(x, y, 3), 1.0f);
}

TEST_F(Expected, SeriesLimitAndHugeTheta) {
  Model r;
  prepare_series(r);
  build_matrix(r, 5, 5);
  float x[5] = {0, 0, 1, 2, 3}, y[5] = {0, 0.5f, 0.3f, 0.2f, 0};
  int last = -1;

  set(r, 1.0f, 1e5f, 1e5f);  // 1000 entries still above the threshold
  testing::internal::CaptureStdout();
  r.fill_watterson_vector(5e-6f, last);
  EXPECT_EQ(testsupport::captured_notes(), "Watterson vector too small\n");
  // The entries start near 1e-5 and fall by a factor of only 1 - 1e-5 per step, so entry 999 is
  // still about 9.9e-6, above 5e-6.
  EXPECT_EQ(last, 999);

  // Beyond about 2e8 the stationary series have no entry at all: no vector,
  // and the parameters score like a matrix that is too small.
  set(r, 1.0f, 3e8f, 3e8f);
  testing::internal::CaptureStdout();
  r.fill_watterson_vector(5e-6f, last);
  // The stationary terms start at about 3.3e-9, less than a thousandth of the threshold (5e-9), so
  // the series is empty and last stays -1.
  EXPECT_EQ(last, -1);
  EXPECT_EQ(r.expected_mismatch(x, y, 5), 10.0f);
  const std::string out = testsupport::captured_notes();
  EXPECT_NE(out.find("Watterson vector too small\n"), std::string::npos);
}

TEST_F(Expected, ExpectedFrequenciesSumToOne) {
  Model r;
  prepare_series(r);
  build_matrix(r, 30, 30);
  set(r, 6.0f, 1.0f, 40.0f);
  double sum = 0;
  for (int k = 0; k <= r.mismatch_table.last_diff; ++k) {
    // Each hit count spreads its probability over the rows, so adding up all rows must give back
    // nearly the whole distribution.
    const float f = r.expected_frequency(k);
    ASSERT_GE(f, 0.0f);
    sum += f;
  }
  EXPECT_NEAR(sum, 1.0, 2e-3);
  // Rows the matrix does not have give 0.
  EXPECT_EQ(r.expected_frequency(r.mismatch_table.last_diff + 1), 0.0f);
  EXPECT_EQ(r.expected_frequency(-1), 0.0f);
}

}  // namespace
