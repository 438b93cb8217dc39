#include <cfloat>
#include <cmath>
#include <iostream>

#include "numeric/log_gamma.h"
#include "taufit/estimation/ann_missmatch.h"

namespace {

const float kLowerBound = 1e-7f;
const int kSeriesLimit = 1000;
const float kWattersonThreshold = 5e-6f;
const float kFrequencyThreshold = 1e-5f;

// Stationary (constant-size) probability of k differences for theta.
float stationary(float theta, int k) {
  const float denom = theta + 1.0f;
  if (k == 0) return 1.0f / denom;
  const float ratio = theta / denom;
  return static_cast<float>(std::pow(static_cast<double>(ratio), k)) / denom;
}

// exp(-tau * k1) in single precision.  Below the normal single-precision
// range (tau beyond about 87) it has lost its digits and tau^j / j! soon
// overflows, so such tau values are evaluated by the wide form below.
bool single_precision_fits(float decay) { return decay >= FLT_MIN; }

// tau^j / j! * exp(-tau * k1), combined in logarithms so neither factor
// overflows nor underflows on its own.
double weighted_poisson(double tau, int j, double k1) {
  return std::exp(j * std::log(tau) - std::lgamma(j + 1.0) - tau * k1);
}

}  // namespace

float ann_missmatch::expansion_probability(int i) {
  if (!(theta0 > 0.0f)) theta0 = kLowerBound;
  if (tau > 0.0f && theta1 >= theta0) {
    const float k1 = (theta1 + 1.0f) / theta1;
    const float arg = -tau * k1;
    const float c = static_cast<float>(std::exp(static_cast<double>(arg)));
    if (single_precision_fits(c)) {
      const double ln_tau = std::log(static_cast<double>(tau));
      float sum = 0.0f;
      for (int j = 0; j <= i; ++j) {
        const float e = static_cast<float>(std::exp(j * ln_tau - factlnl(j)));
        sum += (stationary(theta0, i - j) - stationary(theta1, i - j)) * e;
      }
      return stationary(theta1, i) + c * sum;
    }
    double sum = 0.0;
    for (int j = 0; j <= i; ++j) {
      const double diff = static_cast<double>(stationary(theta0, i - j)) -
                          stationary(theta1, i - j);
      sum += diff * weighted_poisson(tau, j, k1);
    }
    return static_cast<float>(stationary(theta1, i) + sum);
  }
  if (tau <= 0.0f) tau = kLowerBound;
  if (theta1 < theta0) theta1 = theta0;
  return stationary(theta0, i);
}

void ann_missmatch::fill_watterson_vector(float threshold, int& last) {
  // The negated comparisons also catch values that are not numbers.
  if (!(theta0 > 0.0f)) theta0 = kLowerBound;
  if (!(tau > 0.0f)) tau = kLowerBound;
  if (!(theta1 > 0.0f)) theta1 = kLowerBound;
  if (theta1 < theta0) theta1 = theta0;
  last = -1;

  const float ratio0 = theta0 / (1.0f + theta0);
  const float ratio1 = theta1 / (1.0f + theta1);
  const float k1 = (1.0f + theta1) / theta1;
  const float eps = static_cast<float>(0.001 * threshold);

  float a0 = 1.0f / (1.0f + theta0);
  float a1 = 1.0f / (1.0f + theta1);
  int n = 0;
  while (n < kSeriesLimit && (a1 > eps || a0 > eps)) {
    stationary0[n] = a0;
    stationary1[n] = a1;
    a0 = a0 * ratio0;
    a1 = a1 * ratio1;
    ++n;
  }

  const float h = static_cast<float>(std::exp(static_cast<double>(-tau * k1)));
  const bool narrow = single_precision_fits(h);
  float f = 1.0f;
  for (int j = 0; j < n && f > threshold; ++j) {
    if (narrow) {
      float sum = 0.0f;
      float t = 1.0f;
      for (int k = 0; k <= j; ++k) {
        sum += t * (stationary0[j - k] - stationary1[j - k]);
        t = t * tau / static_cast<float>(k + 1);
      }
      f = stationary1[j] + h * sum;
    } else {
      double sum = 0.0;
      for (int k = 0; k <= j; ++k) {
        const double diff =
            static_cast<double>(stationary0[j - k]) - stationary1[j - k];
        sum += diff * weighted_poisson(tau, k, k1);
      }
      f = static_cast<float>(stationary1[j] + sum);
    }
    watterson[j] = f;
    last = j;
  }
  if (f > threshold) std::cout << "Watterson vector too small" << "\n";
}

float ann_missmatch::expected_mismatch(float* x, float* y, int K) {
  if (watterson.size() < static_cast<size_t>(kSeriesLimit) ||
      stationary0.size() < static_cast<size_t>(kSeriesLimit) ||
      stationary1.size() < static_cast<size_t>(kSeriesLimit))
    return 1.0f;
  int last = -1;
  fill_watterson_vector(kWattersonThreshold, last);
  // No entry at all: theta so large that the stationary series are below
  // their threshold from the start.  Scored like a matrix that is too small.
  if (last < 0) return 10.0f;
  const Ex_HNum& m = mismatch_table;
  if (!m.table || last >= m.n_hits || last >= m.dim || m.last_diff < K) {
    std::cout << "The H matrices are not big enough  " << "\n";
    return 10.0f;
  }
  float ssd = 0.0f;
  for (int i = 1; i <= K - 1; ++i) {
    const int k = static_cast<int>(x[i]);
    float e = 0.0f;
    if (k >= 0 && k <= m.last_diff && k < m.dim) {
      const float* row = m.table[k];
      for (int j = k; j <= last; ++j) {
        e += row[j] * watterson[j];
        if (e < 0.0f) {
          e = 0.0f;
          break;
        }
      }
    }
    const float d = e - y[i];
    ssd += d * d;
  }
  return ssd;
}

float ann_missmatch::expected_mismatch_rh(float* x, float* y, int K) {
  float ssd = 0.0f;
  for (int i = 1; i <= K - 1; ++i) {
    const int k = static_cast<int>(x[i]);
    const float d = expansion_probability(k) - y[i];
    ssd += d * d;
  }
  return ssd;
}

float ann_missmatch::expected_frequency(int k) {
  const Ex_HNum& m = mismatch_table;
  if (!m.table || k < 0 || k > m.last_diff || k >= m.dim) return 0.0f;
  const int end = m.n_hits < m.dim ? m.n_hits : m.dim;
  float sum = 0.0f;
  float p = 1.0f;
  for (int j = k; p > kFrequencyThreshold && j < end && sum >= 0.0f; ++j) {
    p = expansion_probability(j);
    sum += m.table[k][j] * p;
  }
  return sum < 0.0f ? 0.0f : sum;
}
