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

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "common/status.h"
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
//
// The convolution sum_k tau^k / k! * [F_{j-k}(theta0) - F_{j-k}(theta1)]
// costs j products for every entry j.  It is worked out for kLanes entries
// at once, one lane per entry, each lane adding its terms in the order
// k = 0, 1, ..., j of the entry-by-entry loop, so every sum has the bits of
// that loop.  The stationary series and tau^k / k! are kept while their
// parameters stay the same (the search moves one parameter at a time), and
// a vector asked for again is copied from the last ones made.
namespace {

using reuse_state = expansion_series::reuse_state;

const int kLanes = 16;

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The slot to refill: one never used, else the least recently used.
template <class Slot, int N>
Slot& oldest(Slot (&slots)[N]) {
  Slot* pick = &slots[0];
  for (auto& slot : slots)
    if (slot.used < pick->used) pick = &slot;
  return *pick;
}

// The stationary series F_n(theta1) and the differences F_n(theta0) -
// F_n(theta1) of the thetas of p, for n below the first n where both series
// are at or below eps, as the loop of the wide form below makes them.
//
// Once F_n(theta0) is below the normal single-precision range (a factor
// theta0 / (theta0 + 1) < 1 keeps it there), its difference with an
// F_n(theta1) of at least 2^-100 rounds to -F_n(theta1): the smaller term is
// below a quarter of the larger one's unit in the last place.  With eps at
// least 2^-100 every F_n(theta1) of the loop is that large, so the rest of
// F_n(theta0), whose products of subnormal numbers are slow, is not formed.
const reuse_state::stationary_slot& stationary_series(const expansion_params& p, reuse_state& r,
                                                      float eps) {
  for (auto& slot : r.stationary)
    if (slot.used && same_bits(slot.theta0, p.theta0) && same_bits(slot.theta1, p.theta1) &&
        same_bits(slot.eps, eps)) {
      slot.used = ++r.clock;
      return slot;
    }
  reuse_state::stationary_slot& slot = oldest(r.stationary);
  slot.series1.resize(kSeriesLimit);
  // Lanes beyond n read zeros; their sums are never used.
  slot.difference.assign(static_cast<size_t>(kSeriesLimit) + kLanes, 0.0f);
  const float kSmallSeries = 0x1p-100f;
  const bool may_drop0 = eps >= kSmallSeries;
  const float ratio0 = p.theta0 / (1.0f + p.theta0);
  const float ratio1 = p.theta1 / (1.0f + p.theta1);
  float a0 = 1.0f / (1.0f + p.theta0);
  float a1 = 1.0f / (1.0f + p.theta1);
  int n = 0;
  while (n < kSeriesLimit && (a1 > eps || a0 > eps)) {
    if (may_drop0 && a0 < FLT_MIN) break;
    slot.series1[n] = a1;
    slot.difference[n] = a0 - a1;
    a0 = a0 * ratio0;
    a1 = a1 * ratio1;
    ++n;
  }
  // Here F_n(theta0) stays below eps: the series run on while F_n(theta1)
  // is above it.
  if (may_drop0 && a0 < FLT_MIN) {
    while (n < kSeriesLimit && a1 > eps) {
      slot.series1[n] = a1;
      slot.difference[n] = -a1;
      a1 = a1 * ratio1;
      ++n;
    }
  }
  slot.used = ++r.clock;
  slot.theta0 = p.theta0;
  slot.theta1 = p.theta1;
  slot.eps = eps;
  slot.n = n;
  return slot;
}

// The slot of tau^k / k! for tau: t = 1, then t = t * tau / (k + 1).
reuse_state::poisson_slot& poisson_slot_for(float tau, reuse_state& r) {
  for (auto& slot : r.poisson)
    if (slot.used && same_bits(slot.tau, tau)) {
      slot.used = ++r.clock;
      return slot;
    }
  reuse_state::poisson_slot& slot = oldest(r.poisson);
  slot.used = ++r.clock;
  slot.tau = tau;
  slot.values.assign(1, 1.0f);
  return slot;
}

// Extends the terms of the slot to count entries, or to its first zero:
// every later term is zero too.  Returns the number of terms before it.
int poisson_terms(reuse_state::poisson_slot& slot, int count) {
  int have = static_cast<int>(slot.values.size());
  if (have < count && slot.values[have - 1] != 0.0f) {
    slot.values.resize(static_cast<size_t>(count));
    float t = slot.values[have - 1];
    for (int k = have - 1; k < count - 1 && t != 0.0f; ++k) {
      t = t * slot.tau / static_cast<float>(k + 1);
      slot.values[k + 1] = t;
      have = k + 2;
    }
    slot.values.resize(static_cast<size_t>(have));
  }
  return slot.values.back() == 0.0f ? have - 1 : have;
}

// sums[l] = sum_{k=0..J+l} poisson[k] * difference[J + l - k], k ascending.
// Terms from k = nonzero on have poisson[k] = 0: their products are zeros,
// and adding a zero leaves a sum that is not -0 unchanged (these sums start
// at +0 and round to nearest, so they are never -0), so they are skipped.
void convolution_block(const float* poisson, int nonzero, const float* difference, int J,
                       float* sums) {
  float acc[kLanes];
  for (int l = 0; l < kLanes; ++l) acc[l] = 0.0f;
  // k <= J: a term of every lane.
  const int common_end = J + 1 < nonzero ? J + 1 : nonzero;
  for (int k = 0; k < common_end; ++k) {
    const float tk = poisson[k];
    const float* d = difference + (J - k);
    for (int l = 0; l < kLanes; ++l) acc[l] += tk * d[l];
  }
  // J < k <= J + l: the last terms of the later lanes.
  const int tail_end = J + kLanes < nonzero ? J + kLanes : nonzero;
  for (int k = J + 1; k < tail_end; ++k) {
    const float tk = poisson[k];
    for (int l = k - J; l < kLanes; ++l) acc[l] += tk * difference[J + l - k];
  }
  for (int l = 0; l < kLanes; ++l) sums[l] = acc[l];
}

const reuse_state::vector_slot* find_vector(reuse_state& r, const expansion_params& p,
                                            float threshold) {
  for (auto& slot : r.vectors)
    if (slot.used && same_bits(slot.tau, p.tau) && same_bits(slot.theta0, p.theta0) &&
        same_bits(slot.theta1, p.theta1) && same_bits(slot.threshold, threshold)) {
      slot.used = ++r.clock;
      return &slot;
    }
  return nullptr;
}

void keep_vector(expansion_series& s, const expansion_params& p, float threshold, int last,
                 float final_value) {
  reuse_state& r = s.reuse;
  reuse_state::vector_slot& slot = oldest(r.vectors);
  slot.used = ++r.clock;
  slot.tau = p.tau;
  slot.theta0 = p.theta0;
  slot.theta1 = p.theta1;
  slot.threshold = threshold;
  slot.last = last;
  slot.final_value = final_value;
  slot.values.assign(s.watterson.begin(), s.watterson.begin() + (last + 1));
}

}  // namespace

void fill_watterson_vector(expansion_params& p, expansion_series& s, float threshold,
                           int& last) {
  // The negated comparisons also catch values that are not numbers.
  if (!(p.theta0 > 0.0f)) p.theta0 = kLowerBound;
  if (!(p.tau > 0.0f)) p.tau = kLowerBound;
  if (!(p.theta1 > 0.0f)) p.theta1 = kLowerBound;
  if (p.theta1 < p.theta0) p.theta1 = p.theta0;
  last = -1;

  reuse_state& r = s.reuse;
  if (const auto* slot = find_vector(r, p, threshold)) {
    std::copy(slot->values.begin(), slot->values.end(), s.watterson.begin());
    last = slot->last;
    if (slot->final_value > threshold) note() << "Watterson vector too small\n";
    return;
  }

  const float k1 = (1.0f + p.theta1) / p.theta1;
  const float eps = static_cast<float>(0.001 * threshold);
  const float h = static_cast<float>(std::exp(static_cast<double>(-p.tau * k1)));
  const bool narrow = single_precision_fits(h);
  float f = 1.0f;
  if (narrow) {
    const reuse_state::stationary_slot& series = stationary_series(p, r, eps);
    const int n = series.n;
    reuse_state::poisson_slot& terms = poisson_slot_for(p.tau, r);
    const float* difference = series.difference.data();
    float sums[kLanes];
    for (int J = 0; J < n && f > threshold; J += kLanes) {
      const int nonzero = poisson_terms(terms, J + kLanes);
      convolution_block(terms.values.data(), nonzero, difference, J, sums);
      for (int l = 0; l < kLanes && J + l < n && f > threshold; ++l) {
        const int j = J + l;
        f = series.series1[j] + h * sums[l];
        s.watterson[j] = f;
        last = j;
      }
    }
  } else {
    // Past the single-precision range of exp(-tau k1): rare, entry by entry.
    const float ratio0 = p.theta0 / (1.0f + p.theta0);
    const float ratio1 = p.theta1 / (1.0f + p.theta1);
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
    std::vector<double> weights(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) weights[k] = weighted_poisson(p.tau, k, k1);
    for (int j = 0; j < n && f > threshold; ++j) {
      double sum = 0.0;
      for (int k = 0; k <= j; ++k) {
        const double diff =
            static_cast<double>(s.stationary0[j - k]) - s.stationary1[j - k];
        sum += diff * weights[k];
      }
      f = static_cast<float>(s.stationary1[j] + sum);
      s.watterson[j] = f;
      last = j;
    }
  }
  keep_vector(s, p, threshold, last, f);
  if (f > threshold) note() << "Watterson vector too small\n";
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
    note() << "The H matrices are not big enough  \n";
    return 10.0f;
  }
  // Classes are taken kClassLanes at a time so that their sums, each in its
  // own order j = k .. last, advance side by side; the squares are then
  // added in class order.
  const int kClassLanes = 8;
  float ssd = 0.0f;
  for (int i0 = 1; i0 <= K - 1; i0 += kClassLanes) {
    float e[kClassLanes];
    const float* rows[kClassLanes];
    int from[kClassLanes];
    bool open[kClassLanes];
    int first = last + 1;
    for (int l = 0; l < kClassLanes; ++l) {
      e[l] = 0.0f;
      rows[l] = nullptr;
      from[l] = last + 1;
      open[l] = false;
      if (i0 + l > K - 1) continue;
      const int k = static_cast<int>(x[i0 + l]);
      if (k >= 0 && k <= m.last_diff && k < m.dim) {
        rows[l] = m.table[k];
        from[l] = k;
        open[l] = true;
        if (k < first) first = k;
      }
    }
    for (int j = first; j <= last; ++j) {
      const float w = s.watterson[j];
      for (int l = 0; l < kClassLanes; ++l) {
        if (!open[l] || j < from[l]) continue;
        e[l] += rows[l][j] * w;
        if (e[l] < 0.0f) {
          e[l] = 0.0f;
          open[l] = false;
        }
      }
    }
    for (int l = 0; l < kClassLanes && i0 + l <= K - 1; ++l) {
      const float d = e[l] - y[i0 + l];
      ssd += d * d;
    }
  }
  return ssd;
}

namespace {

// The same sums as expansion_probability class by class, with the factors
// that depend on j or n alone (tau^j / j! and F_n(theta)) formed once for
// all classes instead of once per class and term: each is the same
// expression of the same values, and every sum adds its terms in the same
// order, so the result has the same bits.  Only for parameters that
// expansion_probability leaves as they are (in range) and classes 0 ...
// kSeriesLimit; otherwise class by class.
bool expected_mismatch_rh_tabled(const expansion_params& p, const float* x, const float* y, int K,
                                 float& ssd) {
  if (!(p.theta0 > 0.0f) || !(p.tau > 0.0f) || !(p.theta1 >= p.theta0)) return false;
  int top = 0;
  for (int i = 1; i <= K - 1; ++i) {
    const int k = static_cast<int>(x[i]);
    if (k < 0 || k > kSeriesLimit) return false;
    top = std::max(top, k);
  }
  const float k1 = (p.theta1 + 1.0f) / p.theta1;
  const float arg = -p.tau * k1;
  const float c = static_cast<float>(std::exp(static_cast<double>(arg)));
  const bool narrow = single_precision_fits(c);
  const std::size_t size = static_cast<std::size_t>(top) + 1;
  std::vector<float> s0(size), s1(size), e(narrow ? size : 0);
  std::vector<double> weights(narrow ? 0 : size);
  const double ln_tau = std::log(static_cast<double>(p.tau));
  for (int n = 0; n <= top; ++n) {
    s0[n] = stationary(p.theta0, n);
    s1[n] = stationary(p.theta1, n);
    if (narrow)
      e[n] = static_cast<float>(std::exp(n * ln_tau - factlnl(n)));
    else
      weights[n] = weighted_poisson(p.tau, n, k1);
  }
  ssd = 0.0f;
  for (int i = 1; i <= K - 1; ++i) {
    const int k = static_cast<int>(x[i]);
    float prob;
    if (narrow) {
      float sum = 0.0f;
      for (int j = 0; j <= k; ++j) sum += (s0[k - j] - s1[k - j]) * e[j];
      prob = s1[k] + c * sum;
    } else {
      double sum = 0.0;
      for (int j = 0; j <= k; ++j) {
        const double diff = static_cast<double>(s0[k - j]) - s1[k - j];
        sum += diff * weights[j];
      }
      prob = static_cast<float>(s1[k] + sum);
    }
    const float d = prob - y[i];
    ssd += d * d;
  }
  return true;
}

}  // namespace

float expected_mismatch_rh(expansion_params& p, const float* x, const float* y, int K) {
  float ssd = 0.0f;
  if (expected_mismatch_rh_tabled(p, x, y, K, ssd)) return ssd;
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
