// The fast Watterson vector and SSD against a plain transcription of the
// entry-by-entry loops they replace: every entry, the last index, the SSD
// and the console text must be the same bits, for parameters across both
// forms of the formula, several thresholds and call orders that reuse kept
// work (only tau moving, a vector asked for again).

#include <gtest/gtest.h>

#include "common/status.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/console.h"
#include "numeric/log_gamma.h"
#include "taufit/ratemodels/expected.h"
#include "taufit/ratemodels/model_matrices.h"
#include "tests/ratemodels/model_support.h"

namespace {

struct Model : expansion_params, expansion_series {
  Model() { esttest::prepare_series(*this); }
};

// The loops as they were: stationary series by repeated products, then
// each entry's convolution with tau^k / k! as a running product.
struct Reference {
  std::vector<float> watterson = std::vector<float>(1005, 0.0f);
  std::vector<float> s0 = std::vector<float>(1005, 0.0f);
  std::vector<float> s1 = std::vector<float>(1005, 0.0f);
  std::string text;

  static double weighted_poisson(double tau, int j, double k1) {
    return std::exp(j * std::log(tau) - std::lgamma(j + 1.0) - tau * k1);
  }

  void fill(expansion_params& p, float threshold, int& last) {
    if (!(p.theta0 > 0.0f)) p.theta0 = 1e-7f;
    if (!(p.tau > 0.0f)) p.tau = 1e-7f;
    if (!(p.theta1 > 0.0f)) p.theta1 = 1e-7f;
    if (p.theta1 < p.theta0) p.theta1 = p.theta0;
    last = -1;
    const float ratio0 = p.theta0 / (1.0f + p.theta0);
    const float ratio1 = p.theta1 / (1.0f + p.theta1);
    const float k1 = (1.0f + p.theta1) / p.theta1;
    const float eps = static_cast<float>(0.001 * threshold);
    float a0 = 1.0f / (1.0f + p.theta0);
    float a1 = 1.0f / (1.0f + p.theta1);
    int n = 0;
    while (n < 1000 && (a1 > eps || a0 > eps)) {
      s0[n] = a0;
      s1[n] = a1;
      a0 = a0 * ratio0;
      a1 = a1 * ratio1;
      ++n;
    }
    const float h = static_cast<float>(std::exp(static_cast<double>(-p.tau * k1)));
    const bool narrow = h >= FLT_MIN;
    float f = 1.0f;
    for (int j = 0; j < n && f > threshold; ++j) {
      if (narrow) {
        float sum = 0.0f;
        float t = 1.0f;
        for (int k = 0; k <= j; ++k) {
          sum += t * (s0[j - k] - s1[j - k]);
          t = t * p.tau / static_cast<float>(k + 1);
        }
        f = s1[j] + h * sum;
      } else {
        double sum = 0.0;
        for (int k = 0; k <= j; ++k) {
          const double diff = static_cast<double>(s0[j - k]) - s1[j - k];
          sum += diff * weighted_poisson(p.tau, k, k1);
        }
        f = static_cast<float>(s1[j] + sum);
      }
      watterson[j] = f;
      last = j;
    }
    if (f > threshold) text += "Watterson vector too small\n";
  }

  float ssd(expansion_params& p, const Ex_HNum& m, const float* x, const float* y, int K) {
    int last = -1;
    fill(p, 5e-6f, last);
    if (last < 0) return 10.0f;
    if (!m.table || last >= m.n_hits || last >= m.dim || m.last_diff < K) {
      text += "The H matrices are not big enough  \n";
      return 10.0f;
    }
    float total = 0.0f;
    for (int i = 1; i <= K - 1; ++i) {
      const int k = static_cast<int>(x[i]);
      float e = 0.0f;
      if (k >= 0 && k <= m.last_diff && k < m.dim) {
        for (int j = k; j <= last; ++j) {
          e += m.table[k][j] * watterson[j];
          if (e < 0.0f) {
            e = 0.0f;
            break;
          }
        }
      }
      const float d = e - y[i];
      total += d * d;
    }
    return total;
  }
};

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// One call of each on the same parameters; the model keeps its reuse state
// from call to call, the reference starts afresh.
void expect_same_vector(Model& m, float tau, float theta0, float theta1, float threshold) {
  Reference ref;
  expansion_params rp{tau, theta0, theta1};
  m.tau = tau;
  m.theta0 = theta0;
  m.theta1 = theta1;
  int want_last = -1, last = -2;
  ref.fill(rp, threshold, want_last);
  std::ostringstream text;
  {
    console_redirect to(text);
    fill_watterson_vector(m, m, threshold, last);
  }
  const std::string where = "tau " + std::to_string(tau) + " theta0 " + std::to_string(theta0) +
                            " theta1 " + std::to_string(theta1) + " threshold " +
                            std::to_string(threshold);
  ASSERT_EQ(last, want_last) << where;
  EXPECT_EQ(text.str(), "") << where;
  EXPECT_EQ(take_notes(), ref.text) << where;
  EXPECT_TRUE(same_bits(m.tau, rp.tau) && same_bits(m.theta0, rp.theta0) &&
              same_bits(m.theta1, rp.theta1))
      << where;
  for (int j = 0; j <= last; ++j)
    ASSERT_TRUE(same_bits(m.watterson[j], ref.watterson[j]))
        << where << " entry " << j << ": " << m.watterson[j] << " vs " << ref.watterson[j];
}

TEST(ExpectedSameBits, WattersonVectorOverAGridOfParameters) {
  const float taus[] = {1e-7f, 0.3f, 2.0f, 6.81641f, 30.0f, 80.0f, 95.0f, 400.0f};
  const float theta0s[] = {1e-7f, 0.5f, 2.79199f, 12.0f};
  const float theta1s[] = {0.0f, 3.0f, 22.5793f, 150.0f, 2500.0f, 1e6f};
  const float thresholds[] = {5e-6f, 1e-3f, 1e-33f};
  Model m;  // one model for all: its kept work must never leak into a result
  for (float threshold : thresholds)
    for (float tau : taus)
      for (float theta0 : theta0s)
        for (float theta1 : theta1s) expect_same_vector(m, tau, theta0, theta1, threshold);
}

TEST(ExpectedSameBits, WattersonVectorInTheOrderOfASearch) {
  // Moves of one parameter at a time and returns to earlier points, as the
  // coordinate search makes them, plus values that are not numbers.
  Model m;
  const float path[][3] = {{6, 1, 50},      {6, 1, 55},      {6, 1, 45},   {6, 1, 50},
                           {6, 2, 50},      {6, 0.5f, 50},   {7, 1, 50},   {5, 1, 50},
                           {6, 1, 50},      {6.5f, 1, 50},   {6.5f, 1, 50}, {6.5f, 1, 47.5f},
                           {NAN, 1, 50},    {6, NAN, 50},    {6, 1, NAN},  {6, 1, 0.5f},
                           {1e-7f, 1e-7f, 1e-7f}, {6, 1, 50}};
  for (const auto& p : path) expect_same_vector(m, p[0], p[1], p[2], 5e-6f);
}

TEST(ExpectedSameBits, SsdOfTheRateMatrixIncludingNegativeSums) {
  // A matrix of 60 equal-rate sites, then a copy with negative entries in
  // some rows so that a running sum drops below 0 (it is then 0 for good).
  Ex_HNum h1, h2;
  esttest::fill_occupancy_table(h1, 30, 300);
  esttest::fill_occupancy_table(h2, 30, 300);
  Ex_HNum matrix;
  ASSERT_TRUE(BinProb(matrix, 60, 30, 30, 1.0f, h1, h2));
  const int K = 40;
  float x[K + 1], y[K + 1];
  for (int i = 1; i <= K; ++i) {
    x[i] = static_cast<float>(i - 1);
    y[i] = 0.02f + 0.001f * static_cast<float>((i * 7) % 11);
  }
  x[5] = 70.0f;  // a class beyond the table's rows
  x[6] = 3.0f;   // the same row twice
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1)
      for (int k = 2; k < 40; k += 5)
        for (int j = k; j < matrix.n_hits && j < matrix.dim; j += 3) matrix.table[k][j] = -0.3f;
    Model m;
    const float points[][3] = {{6, 1, 20}, {2, 0.1f, 8}, {12, 3, 60}, {6, 1, 20}, {0.5f, 0.2f, 3}};
    for (const auto& p : points) {
      Reference ref;
      expansion_params rp{p[0], p[1], p[2]};
      const float want = ref.ssd(rp, matrix, x, y, K);
      m.tau = p[0];
      m.theta0 = p[1];
      m.theta1 = p[2];
      std::ostringstream text;
      float got;
      {
        console_redirect to(text);
        got = expected_mismatch(m, m, matrix, x, y, K);
      }
      EXPECT_TRUE(same_bits(got, want)) << pass << " " << p[0] << ": " << got << " vs " << want;
      EXPECT_EQ(text.str(), ref.text);
    }
  }
}

}  // namespace

namespace {

// The Rogers-Harpending SSD as it was: class by class, each class's
// probability from expansion_probability, which may also move p into range.
float rh_ssd_class_by_class(expansion_params& p, const float* x, const float* y, int K) {
  float ssd = 0.0f;
  for (int i = 1; i <= K - 1; ++i) {
    const float d = expansion_probability(p, static_cast<int>(x[i])) - y[i];
    ssd += d * d;
  }
  return ssd;
}

}  // namespace

// The SSD without a matrix forms tau^j / j! and the stationary series once
// for all classes: the same bits as class by class, for parameters of both
// forms (exp(-tau k1) within and below single precision), out of range (the
// first class then moves them) and classes past 100 (ln j! not cached).
TEST(ExpectedSameBits, RogersHarpendingSsdOverAGridOfParameters) {
  const int K = 160;
  float x[K + 1], y[K + 1];
  for (int i = 1; i <= K; ++i) {
    x[i] = static_cast<float>(i - 1);
    y[i] = 0.004f + 0.0005f * static_cast<float>((i * 7) % 13);
  }
  x[7] = 3.0f;  // a class twice, out of order
  const float taus[] = {-1.0f, 1e-7f, 0.3f, 6.81641f, 30.0f, 80.0f, 95.0f, 140.0f};
  const float theta0s[] = {0.0f, 1e-7f, 2.79199f, 12.0f};
  const float theta1s[] = {0.5f, 3.0f, 22.5793f, 1e4f};
  int compared = 0;
  for (int k : {12, 60, K})
    for (float tau : taus)
      for (float theta0 : theta0s)
        for (float theta1 : theta1s) {
          expansion_params a{tau, theta0, theta1}, b{tau, theta0, theta1};
          const float want = rh_ssd_class_by_class(a, x, y, k);
          const float got = expected_mismatch_rh(b, x, y, k);
          ASSERT_TRUE(same_bits(got, want)) << tau << " " << theta0 << " " << theta1 << " K " << k << ": "
                                            << got << " vs " << want;
          ASSERT_TRUE(same_bits(a.tau, b.tau) && same_bits(a.theta0, b.theta0) && same_bits(a.theta1, b.theta1));
          ++compared;
        }
  EXPECT_EQ(compared, 3 * 8 * 4 * 4);
}
