// The spatial expansion's hit distribution is the model layer's two-phase
// closed form (taufit/model/hits.cpp); the expected frequencies through the
// model matrix and the SSD are here.
#include "taufit/ratemodels/spatial.h"

#include <algorithm>
#include <cmath>

#include "taufit/model/demography.h"

void clamp_spatial(spatial_params& p) {
  // The tests are negated because any ordered comparison with NaN is false: NaN < floor would let
  // it through, while !(NaN >= floor) catches it.
  if (!(p.tau >= kSpatialFloor)) p.tau = kSpatialFloor;
  if (!(p.theta0 >= kSpatialFloor)) p.theta0 = kSpatialFloor;
  if (!(p.theta1 >= kSpatialFloor)) p.theta1 = kSpatialFloor;
  if (!(p.M >= 0.0)) p.M = 0.0;
}

std::vector<double> spatial_hit_distribution(const spatial_params& p, int n) {
  return demography_model::two_phase_hits(p.tau, p.theta0, p.theta1, p.M, n);
}

int spatial_hit_count(const spatial_params& p, double tail, int limit) {
  // Blocks of growing length until the mass held leaves at most tail.
  int n = 64;
  for (;;) {
    // Each round computes the distribution afresh and sums it from class 0. With limit 200 the
    // lengths tried are 64, 128 and 200, and reaching limit ends the loop.
    const int m = std::min(n, limit);
    const std::vector<double> h = spatial_hit_distribution(p, m);
    double sum = 0.0;
    for (int j = 0; j < m; ++j) {
      sum += h[j];
      if (1.0 - sum <= tail) return j + 1;
    }
    if (m == limit) return limit + 1;
    n *= 2;
  }
}

std::vector<double> spatial_expected(const spatial_params& p, const Ex_HNum& matrix,
                                     int k_count) {
  std::vector<double> e;
  if (!matrix.table) return e;
  const int columns = std::min(matrix.n_hits, matrix.dim);
  const int n = spatial_hit_count(p, 1e-8, columns);
  // A count of columns + 1 means the matrix is too narrow; e is still empty here, which is the
  // caller's signal.
  if (n > columns) return e;
  const std::vector<double> h = spatial_hit_distribution(p, n);
  e.assign(static_cast<size_t>(std::max(k_count, 0)), 0.0);
  for (int k = 0; k < k_count; ++k) {
    if (k > matrix.last_diff || k >= matrix.dim) continue;
    double sum = 0.0;
    // The sum starts at j = k because k differences need at least k hits.
    for (int j = k; j < n; ++j) sum += static_cast<double>(matrix.table[k][j]) * h[j];
    e[k] = sum;
  }
  return e;
}

double spatial_ssd(spatial_params& p, const Ex_HNum* matrix, const float* x, const float* y,
                   int K) {
  clamp_spatial(p);
  int k_count = 0;
  // Entry 0 of x and y is not read. Classes 0, 1 and 4 give k_count 5, so that e can be indexed by
  // class value.
  for (int i = 1; i <= K - 1; ++i) k_count = std::max(k_count, static_cast<int>(x[i]) + 1);
  std::vector<double> e;
  if (matrix) {
    e = spatial_expected(p, *matrix, k_count);
    // With k_count 0 an empty result is no failure, since no class needs a frequency.
    if (e.empty() && k_count > 0) return 10.0;
  } else {
    e = spatial_hit_distribution(p, k_count);
  }
  double ssd = 0.0;
  for (int i = 1; i <= K - 1; ++i) {
    const int k = static_cast<int>(x[i]);
    const double d = (k >= 0 && k < k_count ? e[k] : 0.0) - y[i];
    ssd += d * d;
  }
  return ssd;
}
