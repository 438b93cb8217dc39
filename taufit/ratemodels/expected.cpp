// The sudden-expansion model (Rogers and Harpending 1992, Mol. Biol. Evol.
// 9:552, eq. 4).  A population of theta0 = 2 N0 mu grew at once to theta1 =
// 2 N1 mu, tau = 2 mu t mutational time units ago.  The chance that two
// sequences are i mutations apart is
//   F_i(tau) = F_i(theta1) + exp(-tau (theta1 + 1) / theta1)
//              * sum_{j=0..i} tau^j / j! * [F_{i-j}(theta0) - F_{i-j}(theta1)],
// where F_k(theta) = theta^k / (theta + 1)^(k+1) is the stationary (constant
// size) distribution of pairwise differences, geometric in k (Watterson
// 1975, Theor. Popul. Biol. 7:256).  Under infinitely many sites i mutations
// are i differences; under the rate models they are i *hits*, which the
// model matrix H[k][j] (probability of k differing sites after j hits)
// turns into observed differences:
//   E[frequency of k differences] = sum_j H[k][j] W[j],  W[j] = F_j(tau).
// W is the "Watterson vector".

#include "taufit/ratemodels/expected.h"

#include <cfloat>
#include <cmath>
#include <iostream>

#include "numeric/log_gamma.h"

namespace {

const float kLowerBound = 1e-7f;
const int kSeriesLimit = 1000;
const float kWattersonThreshold = 5e-6f;
const float kFrequencyThreshold = 1e-5f;

// Stationary (constant-size) probability of k differences for theta:
// F_k(theta) = (theta / (theta + 1))^k / (theta + 1).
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

// F_i(tau) by the formula at the top, tau^j / j! as exp(j ln tau - ln j!).
float expansion_probability(expansion_params& p, int i) {
  if (!(p.theta0 > 0.0f)) p.theta0 = kLowerBound;
  if (p.tau > 0.0f && p.theta1 >= p.theta0) {
    const float k1 = (p.theta1 + 1.0f) / p.theta1;
    const float arg = -p.tau * k1;
    const float c = static_cast<float>(std::exp(static_cast<double>(arg)));
    if (single_precision_fits(c)) {
      const double ln_tau = std::log(static_cast<double>(p.tau));
      float sum = 0.0f;
      for (int j = 0; j <= i; ++j) {
        const float e = static_cast<float>(std::exp(j * ln_tau - factlnl(j)));
        sum += (stationary(p.theta0, i - j) - stationary(p.theta1, i - j)) * e;
      }
      return stationary(p.theta1, i) + c * sum;
    }
    double sum = 0.0;
    for (int j = 0; j <= i; ++j) {
      const double diff = static_cast<double>(stationary(p.theta0, i - j)) -
                          stationary(p.theta1, i - j);
      sum += diff * weighted_poisson(p.tau, j, k1);
    }
    return static_cast<float>(stationary(p.theta1, i) + sum);
  }
  if (p.tau <= 0.0f) p.tau = kLowerBound;
  if (p.theta1 < p.theta0) p.theta1 = p.theta0;
  return stationary(p.theta0, i);
}

// W[j] = F_j(tau) for j = 0, 1, ... until it falls to threshold, by the
// formula at the top with the series kept in tables: stationary0[n] =
// F_n(theta0) and stationary1[n] = F_n(theta1) by repeated multiplication
// with theta / (theta + 1), and tau^k / k! as a running product.
void fill_watterson_vector(expansion_params& p, expansion_series& s, float threshold,
                           int& last) {
  // The negated comparisons also catch values that are not numbers.
  if (!(p.theta0 > 0.0f)) p.theta0 = kLowerBound;
  if (!(p.tau > 0.0f)) p.tau = kLowerBound;
  if (!(p.theta1 > 0.0f)) p.theta1 = kLowerBound;
  if (p.theta1 < p.theta0) p.theta1 = p.theta0;
  last = -1;

  const float ratio0 = p.theta0 / (1.0f + p.theta0);
  const float ratio1 = p.theta1 / (1.0f + p.theta1);
  const float k1 = (1.0f + p.theta1) / p.theta1;
  const float eps = static_cast<float>(0.001 * threshold);

  float a0 = 1.0f / (1.0f + p.theta0);
  float a1 = 1.0f / (1.0f + p.theta1);
  int n = 0;
  while (n < kSeriesLimit && (a1 > eps || a0 > eps)) {
    s.stationary0[n] = a0;
    s.stationary1[n] = a1;
    a0 = a0 * ratio0;
    a1 = a1 * ratio1;
    ++n;
  }

  const float h = static_cast<float>(std::exp(static_cast<double>(-p.tau * k1)));
  const bool narrow = single_precision_fits(h);
  float f = 1.0f;
  for (int j = 0; j < n && f > threshold; ++j) {
    if (narrow) {
      float sum = 0.0f;
      float t = 1.0f;
      for (int k = 0; k <= j; ++k) {
        sum += t * (s.stationary0[j - k] - s.stationary1[j - k]);
        t = t * p.tau / static_cast<float>(k + 1);
      }
      f = s.stationary1[j] + h * sum;
    } else {
      double sum = 0.0;
      for (int k = 0; k <= j; ++k) {
        const double diff =
            static_cast<double>(s.stationary0[j - k]) - s.stationary1[j - k];
        sum += diff * weighted_poisson(p.tau, k, k1);
      }
      f = static_cast<float>(s.stationary1[j] + sum);
    }
    s.watterson[j] = f;
    last = j;
  }
  if (f > threshold) std::cout << "Watterson vector too small" << "\n";
}

// SSD = sum_{i=1..K-1} (sum_{j=k..last} H[k][j] W[j] - y[i])^2, k = x[i]:
// hits below k cannot give k differences, so the inner sum starts at j = k.
float expected_mismatch(expansion_params& p, expansion_series& s, const Ex_HNum& matrix,
                        const float* x, const float* y, int K) {
  if (s.watterson.size() < static_cast<size_t>(kSeriesLimit) ||
      s.stationary0.size() < static_cast<size_t>(kSeriesLimit) ||
      s.stationary1.size() < static_cast<size_t>(kSeriesLimit))
    return 1.0f;
  int last = -1;
  fill_watterson_vector(p, s, kWattersonThreshold, last);
  // No entry at all: theta so large that the stationary series are below
  // their threshold from the start.  Scored like a matrix that is too small.
  if (last < 0) return 10.0f;
  const Ex_HNum& m = matrix;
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
        e += row[j] * s.watterson[j];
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

float expected_mismatch_rh(expansion_params& p, const float* x, const float* y, int K) {
  float ssd = 0.0f;
  for (int i = 1; i <= K - 1; ++i) {
    const int k = static_cast<int>(x[i]);
    const float d = expansion_probability(p, k) - y[i];
    ssd += d * d;
  }
  return ssd;
}

// sum_{j>=k} H[k][j] F_j(tau), stopping after the first F_j at or below 1e-5.
float expected_frequency(expansion_params& p, const Ex_HNum& matrix, int k) {
  const Ex_HNum& m = matrix;
  if (!m.table || k < 0 || k > m.last_diff || k >= m.dim) return 0.0f;
  const int end = m.n_hits < m.dim ? m.n_hits : m.dim;
  float sum = 0.0f;
  float prob = 1.0f;
  for (int j = k; prob > kFrequencyThreshold && j < end && sum >= 0.0f; ++j) {
    prob = expansion_probability(p, j);
    sum += m.table[k][j] * prob;
  }
  return sum < 0.0f ? 0.0f : sum;
}
