/*
 * Turns a demography's hit distribution into expected mismatch frequencies through a matrix, and
 * scores them against observed classes as a sum of squares. Everything rests on one rule: the
 * matrix's columns must hold all but 1e-8 of the hits, otherwise held_hits comes back empty and
 * the score becomes a flat 10. held_hits and model_expected take the parameters as given, so the
 * scoring functions clamp them first. model_objective_table repeats the model_ssd calculation for
 * many points, carrying the last accepted length from call to call.
 */
#include "taufit/ratemodels/model_expected.h"

#include <algorithm>
#include <cmath>

std::vector<double> held_hits(const demography_model::demography& model,
                              const std::vector<double>& p, int columns) {
  // Blocks of growing length until the mass held leaves at most 1e-8.
  for (int n = 64;; n *= 2) {
    const int m = std::min(n, columns);
    // Each pass recomputes the distribution from hit 0. With 100 columns the lengths tried are 64,
    // then 100, then it gives up.
    std::vector<double> h = model.hit_distribution(p, m);
    double sum = 0.0;
    for (int j = 0; j < m; ++j) {
      sum += h[j];
      if (1.0 - sum <= 1e-8) {
        h.resize(static_cast<size_t>(j) + 1);
        return h;
      }
    }
    if (m == columns) return {};
  }
}

bool matrix_holds(const demography_model::demography& model, const std::vector<double>& p,
                  const Ex_HNum& matrix) {
  if (!matrix.table) return false;
  // The clamp works on a copy, so the caller's parameters stay as they were.
  std::vector<double> q = p;
  model.clamp(q);
  return !held_hits(model, q, std::min(matrix.n_hits, matrix.dim)).empty();
}

double table_reach(const demography_model::demography& model, const std::vector<double>& p,
                   size_t i, const Ex_HNum& matrix, double limit) {
  if (i >= p.size()) return 0.0;
  std::vector<double> q = p;
  auto holds_at = [&](double v) {
    q[i] = v;
    return matrix_holds(model, q, matrix);
  };
  if (!holds_at(p[i])) return p[i];
  if (holds_at(limit)) return 0.0;
  // Doubling up from p[i] to the first value not held, then bisection.
  double lo = std::max(p[i], 1e-7), hi = lo;
  // The limit itself is already known not to be held, so this ends with lo as the held side and hi
  // as the failing side.
  while (hi < limit) {
    hi = std::min(2.0 * hi, limit);
    if (!holds_at(hi)) break;
    lo = hi;
  }
  while (hi > lo * (1.0 + 1e-6)) {
    // The geometric mean halves the interval on a log scale; from a ratio of 2, about 20 steps
    // reach 1e-6.
    const double mid = std::sqrt(lo * hi);
    if (holds_at(mid))
      lo = mid;
    else
      hi = mid;
  }
  return hi;
}

std::vector<double> model_expected(const demography_model::demography& model,
                                   const std::vector<double>& p, const Ex_HNum& matrix,
                                   int k_count) {
  std::vector<double> e;
  if (!matrix.table) return e;
  const int columns = std::min(matrix.n_hits, matrix.dim);
  const std::vector<double> h = held_hits(model, p, columns);
  if (h.empty()) return e;
  const int n = static_cast<int>(h.size());
  e.assign(static_cast<size_t>(std::max(k_count, 0)), 0.0);
  for (int k = 0; k < k_count; ++k) {
    // Rows the matrix does not have leave their frequency at 0.
    if (k > matrix.last_diff || k >= matrix.dim) continue;
    double sum = 0.0;
    // Starts at j = k because fewer than k hits cannot give k differences.
    for (int j = k; j < n; ++j) sum += static_cast<double>(matrix.table[k][j]) * h[j];
    e[k] = sum;
  }
  return e;
}

double model_ssd(const demography_model::demography& model, std::vector<double>& p,
                 const Ex_HNum* matrix, const float* x, const float* y, int K) {
  model.clamp(p);
  int k_count = 0;
  for (int i = 1; i <= K - 1; ++i) k_count = std::max(k_count, static_cast<int>(x[i]) + 1);
  std::vector<double> e;
  if (matrix) {
    e = model_expected(model, p, *matrix, k_count);
    // With k_count 0 an empty result is normal, not a sign of a matrix that is too small.
    if (e.empty() && k_count > 0) return 10.0;
  } else {
    e = model.hit_distribution(p, k_count);
  }
  double ssd = 0.0;
  for (int i = 1; i <= K - 1; ++i) {
    const int k = static_cast<int>(x[i]);
    const double d = (k >= 0 && k < k_count ? e[k] : 0.0) - y[i];
    ssd += d * d;
  }
  return ssd;
}

model_objective_table::model_objective_table(const Ex_HNum* matrix, const float* x,
                                             const float* y, int K)
    : matrix_(matrix), x_(x, x + std::max(K, 1)), y_(y, y + std::max(K, 1)), K_(K) {
  classes_ = std::max(0, K - 1);
  for (int i = 1; i <= K - 1; ++i) k_count_ = std::max(k_count_, static_cast<int>(x[i]) + 1);
  if (matrix) table_ = make_hit_class_table(matrix, x, y, K);
}

double model_objective_table::ssd(const demography_model::demography& model,
                                  std::vector<double>& p, std::vector<double>* residuals) {
  model.clamp(p);
  if (residuals) residuals->assign(static_cast<size_t>(classes_), 0.0);
  auto wall = [&]() {
    if (residuals && classes_ > 0)
      std::fill(residuals->begin(), residuals->end(), std::sqrt(10.0 / classes_));
    return 10.0;
  };
  std::vector<double> e;
  if (matrix_ && table_.usable) {
    // held_hits' rule (all but 1e-8 of the hits within the table's columns),
    // from the last point's length.
    const int columns = table_.hits;
    std::vector<double>& h = w_.w;
    // Starts a quarter above the last accepted length, so a nearby point usually needs one pass:
    // 64 gives 80, then 160.
    for (int n = std::max(16, length_ + length_ / 4);; n *= 2) {
      const int m = std::min(n, columns);
      h = model.hit_distribution(p, m);
      double sum = 0.0;
      int held = 0;
      for (int j = 0; j < m; ++j) {
        sum += h[j];
        if (1.0 - sum <= 1e-8) {
          held = j + 1;
          break;
        }
      }
      if (held > 0) {
        h.resize(static_cast<size_t>(held));
        break;
      }
      if (m == columns) return wall();
    }
    // Reached only when the hits were held; a point that hits the wall leaves the previous length
    // in place.
    length_ = static_cast<int>(h.size());
    w_.count = w_.stored = length_;
    std::vector<double> r(static_cast<size_t>(classes_));
    const double ssd = class_ssd(table_, w_, r.data(), nullptr);
    // Caps the score at the wall value and keeps the residuals consistent with it.
    if (ssd >= 10.0) return wall();
    if (residuals) residuals->swap(r);
    return ssd;
  }
  if (matrix_) {
    if (!matrix_->table) return wall();
    e = model_expected(model, p, *matrix_, k_count_);
    if (e.empty() && k_count_ > 0) return wall();
  } else {
    e = model.hit_distribution(p, k_count_);
  }
  double ssd = 0.0;
  for (int i = 1; i <= K_ - 1; ++i) {
    const int k = static_cast<int>(x_[i]);
    const double d = (k >= 0 && k < k_count_ ? e[k] : 0.0) - y_[i];
    if (residuals) (*residuals)[i - 1] = d;
    ssd += d * d;
  }
  return ssd;
}
