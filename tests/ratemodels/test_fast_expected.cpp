// The optimiser paths' objective: the hit distribution by its recurrence and
// its derivatives against the sudden-expansion formula summed term by term in
// long double, and the class product against a plain sum over the table.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "taufit/ratemodels/fast_expected.h"

namespace {

// W_j = F_j(theta1) + e^{-tau k1} sum_{k<=j} tau^k/k! [F_{j-k}(theta0) - F_{j-k}(theta1)],
// every term from its own powers and log-gamma.
long double reference_w(long double tau, long double th0, long double th1, int j) {
  auto F = [](long double th, int m) { return std::pow(th / (th + 1), m) / (th + 1); };
  const long double k1 = (th1 + 1) / th1;
  long double sum = 0;
  for (int k = 0; k <= j; ++k)
    sum += std::exp(k * std::log(tau) - std::lgamma(k + 1.0L) - tau * k1) *
           (F(th0, j - k) - F(th1, j - k));
  return F(th1, j) + sum;
}

struct Point {
  double tau, theta0, theta1;
};

// From a star-like expansion to a nearly constant size, and tau far past the
// single-precision range of e^{-tau k1} (89: a whole mitogenome; 800: past
// the double range, where the terms start from their mode).
const Point kPoints[] = {{6.8, 0.01, 40.0},  {3.0, 1.5, 2.0},    {0.2, 0.5, 900.0},
                         {20.0, 3.0, 200.0}, {89.0, 2.0, 500.0}, {800.0, 0.5, 5000.0}};

TEST(FastExpected, HitDistributionAndDerivativesAgainstTheTermByTermFormula) {
  for (const Point& q : kPoints) {
    SCOPED_TRACE(testing::Message() << q.tau << " " << q.theta0 << " " << q.theta1);
    const int n = std::min(1000, static_cast<int>(q.tau * 1.5) + 40);
    hit_probabilities w;
    expansion_hits(q.tau, q.theta0, q.theta1, 0.0, n, true, w);
    ASSERT_EQ(w.count, n);
    for (int j = 0; j < n; j += 1 + n / 60) {
      const long double ref = reference_w(q.tau, q.theta0, q.theta1, j);
      EXPECT_NEAR(w.w[j], static_cast<double>(ref),
                  1e-13 + 1e-10 * std::fabs(static_cast<double>(ref)))
          << j;
      // Central differences in ln parameter, in long double.
      const long double h = 1e-5L;
      for (int c = 0; c < 3; ++c) {
        long double up[3] = {q.tau, q.theta0, q.theta1}, down[3] = {q.tau, q.theta0, q.theta1};
        up[c] *= std::exp(h);
        down[c] *= std::exp(-h);
        const long double fd =
            (reference_w(up[0], up[1], up[2], j) - reference_w(down[0], down[1], down[2], j)) /
            (2 * h);
        EXPECT_NEAR(w.d[c][j], static_cast<double>(fd),
                    1e-9 + 1e-6 * std::fabs(static_cast<double>(fd)))
            << "j " << j << " parameter " << c;
      }
    }
  }
}

// With a threshold the vector ends at its first entry at or below it, as the
// default path's does.
TEST(FastExpected, VectorEndsAtTheFirstEntryBelowTheThreshold) {
  hit_probabilities w;
  expansion_hits(6.8, 0.01, 40.0, 5e-6, 1000, false, w);
  ASSERT_GT(w.count, 10);
  EXPECT_TRUE(w.complete);
  EXPECT_LE(w.w[w.count - 1], 5e-6);
  for (int j = 0; j + 1 < w.count; ++j) EXPECT_GT(w.w[j], 5e-6) << j;
  // A series limit too short for the hump: incomplete.
  expansion_hits(6.8, 0.01, 40.0, 5e-6, 5, false, w);
  EXPECT_EQ(w.count, 5);
  EXPECT_FALSE(w.complete);
}

// E_i = sum_j H[k_i][j] W_j against the plain double sum over a made table;
// the Jacobian of the SSD's residuals from the derivatives of W; 10 for a
// vector longer than the table.
TEST(FastExpected, ClassProductAgainstAPlainSum) {
  Ex_HNum m;
  ASSERT_EQ(m.allocate(60), 1);
  m.n_hits = 60;
  m.last_diff = 40;
  for (int d = 0; d < 60; ++d)
    for (int h = 0; h < 60; ++h) m.table[d][h] = h >= d ? 1.0f / (1.0f + d + 0.37f * h) : 0.0f;
  const int K = 30;
  std::vector<float> x(K + 1), y(K + 1);
  for (int i = 1; i <= K; ++i) {
    x[i] = static_cast<float>(i - 1);
    y[i] = 0.01f * static_cast<float>(i % 7);
  }
  const hit_class_table t = make_hit_class_table(&m, x.data(), y.data(), K);
  ASSERT_TRUE(t.usable);
  hit_probabilities w;
  expansion_hits(5.0, 0.5, 30.0, 5e-6, 1000, true, w);
  ASSERT_LT(w.count, 60);
  std::vector<double> r(K - 1), jac(3 * (K - 1));
  const double ssd = class_ssd(t, w, r.data(), jac.data());
  double expected_ssd = 0;
  for (int i = 1; i <= K - 1; ++i) {
    double e = 0, de[3] = {0, 0, 0};
    for (int j = 0; j < w.count; ++j) {
      e += m.table[i - 1][j] * w.w[j];
      for (int c = 0; c < 3; ++c) de[c] += m.table[i - 1][j] * w.d[c][j];
    }
    EXPECT_NEAR(r[i - 1], e - y[i], 1e-15);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(jac[c * (K - 1) + i - 1], de[c], 1e-15);
    expected_ssd += (e - y[i]) * (e - y[i]);
  }
  EXPECT_NEAR(ssd, expected_ssd, 1e-15);
  EXPECT_EQ(class_ssd(t, w, nullptr, nullptr), ssd);

  expansion_hits(40.0, 0.5, 300.0, 5e-6, 1000, false, w);
  ASSERT_GT(w.count, 60);
  EXPECT_EQ(class_ssd(t, w, nullptr, nullptr), 10.0);

  // Infinitely many sites: E_i = W[k_i].
  const hit_class_table id = make_hit_class_table(nullptr, x.data(), y.data(), K);
  expansion_hits(5.0, 0.5, 30.0, 0.0, id.hits, false, w);
  double plain = 0;
  for (int i = 1; i <= K - 1; ++i) plain += (w.w[i - 1] - y[i]) * (w.w[i - 1] - y[i]);
  EXPECT_NEAR(class_ssd(id, w, nullptr, nullptr), plain, 1e-16);
}

}  // namespace
