// Rejection, local-linear regression adjustment and the model choice.
//
// Beaumont, Zhang and Balding (2002), Genetics 162:2025: keep the
// simulations nearest the data (Euclidean distance on statistics scaled by
// their median absolute deviation), weight them with the Epanechnikov
// kernel K = 1 - (d / delta)^2 (delta the largest distance kept), fit
//   y_i = a + (s_i - s_obs)' b + e_i
// by weighted least squares and take y_i* = y_i - (s_i - s_obs)' b as
// draws from the posterior.  y is the parameter's log, mapped onto its
// prior range by a logit, y = logit((ln x - ln low) / (ln high - ln low)), so
// that adjusted values stay inside the prior (Hamilton et al. 2005).
//
// Beaumont (2008), in Simulation, Genetics and Human Prehistory: the model
// probabilities are those of a multinomial logistic regression of the model
// on (s_i - s_obs), with the same kernel weights, at s_obs (the
// intercepts), fitted by Newton's method.

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "abcfit/abcfit.h"

namespace abcfit {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  const std::size_t h = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + h, v.end());
  double m = v[h];
  if (v.size() % 2 == 0) m = (m + *std::max_element(v.begin(), v.begin() + h)) / 2;
  return m;
}

// The weighted quantile q of values (weights summing to > 0), linear
// between the midpoints of the cumulated weights.
double weighted_quantile(const std::vector<std::pair<double, double>>& sorted, double total, double q) {
  const double target = q * total;
  double cumulative = 0, previous_mid = -kInf, previous_value = sorted.front().first;
  for (const auto& [value, weight] : sorted) {
    const double mid = cumulative + weight / 2;
    if (mid >= target) {
      if (previous_mid == -kInf) return value;
      const double f = (target - previous_mid) / (mid - previous_mid);
      return previous_value + f * (value - previous_value);
    }
    cumulative += weight;
    previous_mid = mid;
    previous_value = value;
  }
  return sorted.back().first;
}

struct Kept {
  std::vector<std::size_t> rows;
  std::vector<double> weights;
};

// The `count` rows of `candidates` nearest the data, with their kernel
// weights; rows at an infinite distance are never kept.
Kept nearest(const std::vector<std::size_t>& candidates, const std::vector<double>& distance,
             std::size_t count) {
  std::vector<std::size_t> order;
  order.reserve(candidates.size());
  for (std::size_t r : candidates)
    if (distance[r] < kInf) order.push_back(r);
  count = std::min(count, order.size());
  Kept k;
  if (count == 0) return k;
  auto closer = [&](std::size_t a, std::size_t b) {
    return distance[a] < distance[b] || (distance[a] == distance[b] && a < b);
  };
  std::nth_element(order.begin(), order.begin() + (count - 1), order.end(), closer);
  order.resize(count);
  std::sort(order.begin(), order.end(), closer);
  const double delta = distance[order.back()];
  k.rows = order;
  for (std::size_t r : order) {
    const double u = delta > 0 ? distance[r] / delta : 0.0;
    k.weights.push_back(delta > 0 ? 1 - u * u : 1.0);
  }
  // The farthest row weighs 0 by the kernel; when every row weighs 0 (all
  // at one distance) they weigh alike.
  if (std::accumulate(k.weights.begin(), k.weights.end(), 0.0) <= 0)
    std::fill(k.weights.begin(), k.weights.end(), 1.0);
  return k;
}

// Design matrix of the kept rows: 1, then the used statistics' scaled
// differences from the data.
Eigen::MatrixXd design(const Table& t, const Kept& k, const std::vector<int>& used,
                       const std::vector<double>& observed, const std::vector<double>& scales) {
  Eigen::MatrixXd X(k.rows.size(), used.size() + 1);
  for (std::size_t i = 0; i < k.rows.size(); ++i) {
    const double* s = t.stats_of(k.rows[i]);
    X(i, 0) = 1;
    for (std::size_t j = 0; j < used.size(); ++j)
      X(i, j + 1) = (s[used[j]] - observed[used[j]]) / scales[j];
  }
  return X;
}

// Multinomial logistic regression of the class (0 ... M-1) on X with row
// weights, at x = 0: returns the M probabilities, or an empty vector when
// the fit fails.  Classes absent from the rows get probability 0 and are
// left out of the fit.  A small ridge on the slopes keeps the fit finite
// when the classes are separated.
std::vector<double> logistic_at_zero(const Eigen::MatrixXd& X, const std::vector<std::size_t>& cls,
                                     const std::vector<double>& w, std::size_t M) {
  std::vector<double> present_weight(M, 0);
  for (std::size_t i = 0; i < cls.size(); ++i) present_weight[cls[i]] += w[i];
  std::vector<std::size_t> present;
  for (std::size_t m = 0; m < M; ++m)
    if (present_weight[m] > 0) present.push_back(m);
  std::vector<double> result(M, 0.0);
  if (present.size() <= 1) {
    if (present.size() == 1) result[present[0]] = 1;
    return result;
  }
  const std::size_t J = present.size() - 1;  // free classes (the first present is the reference)
  std::vector<int> index_of(M, -1);
  for (std::size_t j = 0; j < present.size(); ++j) index_of[present[j]] = static_cast<int>(j);
  const Eigen::Index n = X.rows(), p = X.cols();
  Eigen::VectorXd weights(n);
  for (Eigen::Index i = 0; i < n; ++i) weights(i) = w[i];
  const double total = weights.sum();
  // Start: intercepts at the log share of each class, slopes 0.
  Eigen::MatrixXd B = Eigen::MatrixXd::Zero(p, J);
  for (std::size_t j = 0; j < J; ++j)
    B(0, j) = std::log(present_weight[present[j + 1]] / present_weight[present[0]]);
  const double ridge = 1e-3 * total;
  auto objective = [&](const Eigen::MatrixXd& b, Eigen::MatrixXd* prob) {
    Eigen::MatrixXd eta(n, J + 1);
    eta.col(0).setZero();
    eta.rightCols(J) = X * b;
    double ll = 0;
    if (prob) prob->resize(n, J + 1);
    for (Eigen::Index i = 0; i < n; ++i) {
      const double mx = eta.row(i).maxCoeff();
      double z = 0;
      for (Eigen::Index j = 0; j <= static_cast<Eigen::Index>(J); ++j) z += std::exp(eta(i, j) - mx);
      const double lz = mx + std::log(z);
      const int c = index_of[cls[static_cast<std::size_t>(i)]];
      ll += weights(i) * (eta(i, c) - lz);
      if (prob)
        for (Eigen::Index j = 0; j <= static_cast<Eigen::Index>(J); ++j) (*prob)(i, j) = std::exp(eta(i, j) - lz);
    }
    const double penalty = 0.5 * ridge * b.bottomRows(p - 1).squaredNorm();
    return ll - penalty;
  };
  Eigen::MatrixXd P;
  double current = objective(B, &P);
  bool converged = false;
  for (int iteration = 0; iteration < 100 && !converged; ++iteration) {
    // Gradient and Hessian of the penalised log-likelihood, class blocks.
    const Eigen::Index D = p * static_cast<Eigen::Index>(J);
    Eigen::VectorXd g(D);
    Eigen::MatrixXd H(D, D);
    for (std::size_t a = 0; a < J; ++a) {
      Eigen::VectorXd r(n);
      for (Eigen::Index i = 0; i < n; ++i) {
        const double y = index_of[cls[static_cast<std::size_t>(i)]] == static_cast<int>(a + 1) ? 1.0 : 0.0;
        r(i) = weights(i) * (y - P(i, a + 1));
      }
      g.segment(a * p, p) = X.transpose() * r;
      for (std::size_t b = a; b < J; ++b) {
        Eigen::VectorXd d(n);
        for (Eigen::Index i = 0; i < n; ++i)
          d(i) = weights(i) * P(i, a + 1) * ((a == b ? 1.0 : 0.0) - P(i, b + 1));
        const Eigen::MatrixXd block = X.transpose() * d.asDiagonal() * X;
        H.block(a * p, b * p, p, p) = block;
        if (b != a) H.block(b * p, a * p, p, p) = block.transpose();
      }
      g.segment(a * p + 1, p - 1) -= ridge * B.col(a).tail(p - 1);
      for (Eigen::Index k = 1; k < p; ++k) H(a * p + k, a * p + k) += ridge;
    }
    const Eigen::VectorXd step = H.ldlt().solve(g);
    if (!step.allFinite()) return {};
    double scale = 1;
    bool improved = false;
    for (int half = 0; half < 30; ++half, scale /= 2) {
      Eigen::MatrixXd trial = B;
      for (std::size_t a = 0; a < J; ++a) trial.col(a) += scale * step.segment(a * p, p);
      Eigen::MatrixXd Pt;
      const double value = objective(trial, &Pt);
      if (std::isfinite(value) && value >= current - 1e-12 * std::fabs(current)) {
        converged = value - current < 1e-9 * (1 + std::fabs(current));
        B = trial;
        P = Pt;
        current = value;
        improved = true;
        break;
      }
    }
    if (!improved) converged = true;
  }
  // At x = 0 only the intercepts remain.
  std::vector<double> eta(J + 1, 0.0);
  for (std::size_t j = 0; j < J; ++j) eta[j + 1] = B(0, j);
  const double mx = *std::max_element(eta.begin(), eta.end());
  double z = 0;
  for (double e : eta) z += std::exp(e - mx);
  for (std::size_t j = 0; j <= J; ++j) result[present[j]] = std::exp(eta[j] - mx) / z;
  for (double v : result)
    if (!std::isfinite(v)) return {};
  return result;
}

double to_unit(double x, double low, double high) {
  return (std::log(x) - std::log(low)) / (std::log(high) - std::log(low));
}

double logit(double u) {
  u = std::min(std::max(u, 1e-12), 1 - 1e-12);
  return std::log(u / (1 - u));
}

double from_logit(double y, double low, double high) {
  const double u = 1 / (1 + std::exp(-y));
  return std::exp(std::log(low) + u * (std::log(high) - std::log(low)));
}

}  // namespace

double edge_density_threshold(int level) {
  // z of the two-sided level: 0.6745, 1.6449, 1.9600.
  static const double z[kIntervalLevels] = {0.6744897501960817, 1.6448536269514722,
                                            1.959963984540054};
  return std::exp(-0.5 * z[level] * z[level]);
}

bool ParameterPosterior::any_at_edge() const {
  for (int l = 0; l < kIntervalLevels; ++l)
    if (low_at_edge[l] || high_at_edge[l]) return true;
  return false;
}

void assess_prior_edges(ParameterPosterior& p, const std::vector<double>& values,
                        const std::vector<double>& weights) {
  const double low = p.prior_low, high = p.prior_high;
  if (!(low > 0) || !(high > low) || values.empty() || values.size() != weights.size()) return;
  std::vector<double> bins(kEdgeBins, 0.0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double u = to_unit(values[i], low, high);
    if (!std::isfinite(u)) continue;
    const int b = std::min(kEdgeBins - 1, std::max(0, static_cast<int>(u * kEdgeBins)));
    bins[b] += weights[i];
  }
  const double peak = *std::max_element(bins.begin(), bins.end());
  if (!(peak > 0)) return;
  p.low_edge_density = bins.front() / peak;
  p.high_edge_density = bins.back() / peak;
  const double lows[kIntervalLevels] = {p.low50, p.low90, p.low95};
  const double highs[kIntervalLevels] = {p.high50, p.high90, p.high95};
  for (int l = 0; l < kIntervalLevels; ++l) {
    const double t = edge_density_threshold(l);
    p.low_at_edge[l] = p.low_edge_density >= t || to_unit(lows[l], low, high) <= kEdgeNear;
    p.high_at_edge[l] = p.high_edge_density >= t || to_unit(highs[l], low, high) >= 1 - kEdgeNear;
  }
}

std::vector<int> default_statistics() {
  std::vector<int> used;
  for (const char* name : {"mean", "variance", "p0", "p1", "p2", "raggedness", "S", "haplotypes", "H",
                           "singletons", "tajima_d", "fu_fs", "r2"})
    used.push_back(statistic_index(name));
  return used;
}

std::vector<double> statistic_scales(const Table& t, const std::vector<int>& used) {
  std::vector<double> scales;
  for (int j : used) {
    std::vector<double> v;
    v.reserve(t.rows());
    for (std::size_t r = 0; r < t.rows(); ++r) {
      const double x = t.stats_of(r)[j];
      if (std::isfinite(x)) v.push_back(x);
    }
    const double med = median_of(v);
    std::vector<double> dev;
    dev.reserve(v.size());
    for (double x : v) dev.push_back(std::fabs(x - med));
    double scale = 1.4826 * median_of(dev);
    if (!(scale > 0) && v.size() > 1) {
      double mean = 0, ss = 0;
      for (double x : v) mean += x;
      mean /= v.size();
      for (double x : v) ss += (x - mean) * (x - mean);
      scale = std::sqrt(ss / (v.size() - 1));
    }
    scales.push_back(scale > 0 ? scale : 0.0);
  }
  return scales;
}

Inference infer(const Table& t, const std::vector<double>& observed, const InferenceSettings& s,
                const std::vector<double>& given_scales, long exclude) {
  Inference out;
  out.observed = observed;
  const std::vector<int> all_used = s.statistics.empty() ? default_statistics() : s.statistics;
  // The statistics that take part: known for the data and with a scale.
  std::vector<int> used;
  std::vector<double> scales;
  for (std::size_t j = 0; j < all_used.size(); ++j)
    if (std::isfinite(observed[all_used[j]]) && given_scales[j] > 0) {
      used.push_back(all_used[j]);
      scales.push_back(given_scales[j]);
    }
  for (int j : used) out.statistics_used.push_back(statistics()[j].name);

  const std::size_t rows = t.rows(), M = t.settings.models.size();
  std::vector<double> distance(rows, kInf);
  for (std::size_t r = 0; r < rows; ++r) {
    if (static_cast<long>(r) == exclude) continue;
    const double* v = t.stats_of(r);
    double d = 0;
    for (std::size_t j = 0; j < used.size(); ++j) {
      const double x = (v[used[j]] - observed[used[j]]) / scales[j];
      d += x * x;
    }
    if (std::isfinite(d)) distance[r] = std::sqrt(d);
  }

  // The model choice over all rows.
  std::vector<std::size_t> everything(rows);
  std::iota(everything.begin(), everything.end(), 0);
  const std::size_t keep = std::max<std::size_t>(
      static_cast<std::size_t>(std::llround(s.tolerance * static_cast<double>(rows))), 2 * (used.size() + 2));
  const Kept pooled = nearest(everything, distance, keep);
  out.kept = pooled.rows.size();
  out.models.resize(M);
  std::vector<std::size_t> cls;
  for (std::size_t r : pooled.rows) cls.push_back(t.model_of[r]);
  for (std::size_t m = 0; m < M; ++m) {
    out.models[m].name = t.settings.models[m];
    out.models[m].raw_share =
        pooled.rows.empty() ? 0.0 : static_cast<double>(std::count(cls.begin(), cls.end(), m)) / pooled.rows.size();
  }
  std::vector<double> prob;
  if (!pooled.rows.empty()) prob = logistic_at_zero(design(t, pooled, used, observed, scales), cls, pooled.weights, M);
  out.logistic_ok = !prob.empty();
  for (std::size_t m = 0; m < M; ++m) out.models[m].probability = out.logistic_ok ? prob[m] : out.models[m].raw_share;
  out.chosen = 0;
  for (std::size_t m = 1; m < M; ++m)
    if (out.models[m].probability > out.models[out.chosen].probability) out.chosen = m;

  // Each model's parameters from its own rows.
  std::vector<std::vector<std::size_t>> rows_of(M);
  for (std::size_t r = 0; r < rows; ++r) rows_of[t.model_of[r]].push_back(r);
  for (std::size_t m = 0; m < M; ++m) {
    ModelPosterior& mp = out.models[m];
    const std::size_t own = std::max<std::size_t>(
        static_cast<std::size_t>(std::llround(s.tolerance * static_cast<double>(rows_of[m].size()))),
        2 * (used.size() + 2));
    const Kept k = nearest(rows_of[m], distance, own);
    mp.kept = k.rows.size();
    const std::vector<std::string> names = parameter_names(t, m);
    if (k.rows.empty()) continue;
    const Eigen::MatrixXd X = design(t, k, used, observed, scales);
    Eigen::VectorXd W(k.rows.size());
    for (std::size_t i = 0; i < k.rows.size(); ++i) W(i) = k.weights[i];
    const Eigen::MatrixXd XtW = X.transpose() * W.asDiagonal();
    Eigen::MatrixXd XtWX = XtW * X;
    // A tiny ridge on the slopes keeps collinear statistics solvable.
    for (Eigen::Index j = 1; j < XtWX.rows(); ++j) XtWX(j, j) += 1e-8 * (1 + XtWX(j, j));
    const Eigen::LDLT<Eigen::MatrixXd> solver(XtWX);
    const double total = W.sum();
    for (std::size_t p = 0; p < names.size(); ++p) {
      ParameterPosterior pp;
      pp.name = names[p];
      double low = 0, high = 0;
      if (pp.name == "alpha") {
        low = t.settings.rates.alpha_low;
        high = t.settings.rates.alpha_high;
      } else {
        for (const Prior& pr : t.settings.priors)
          if (pr.model == mp.name && pr.parameter == pp.name) {
            low = pr.low;
            high = pr.high;
          }
      }
      pp.prior_low = low;
      pp.prior_high = high;
      Eigen::VectorXd y(k.rows.size());
      for (std::size_t i = 0; i < k.rows.size(); ++i)
        y(i) = logit(to_unit(t.parameters_of(k.rows[i])[parameter_column(t, m, p)], low, high));
      Eigen::VectorXd beta = solver.solve(XtW * y);
      pp.regression_ok = beta.allFinite();
      if (!pp.regression_ok) beta.setZero();
      std::vector<std::pair<double, double>> draws;
      for (std::size_t i = 0; i < k.rows.size(); ++i) {
        double adjusted = y(i);
        for (Eigen::Index j = 1; j < X.cols(); ++j) adjusted -= X(i, j) * beta(j);
        draws.emplace_back(adjusted, k.weights[i]);
      }
      std::vector<double> values;
      for (const auto& dw : draws) values.push_back(from_logit(dw.first, low, high));
      mp.draws.push_back(values);
      if (mp.weights.empty()) mp.weights = k.weights;
      std::sort(draws.begin(), draws.end());
      auto q = [&](double level) { return from_logit(weighted_quantile(draws, total, level), low, high); };
      pp.median = q(0.5);
      pp.low50 = q(0.25);
      pp.high50 = q(0.75);
      pp.low90 = q(0.05);
      pp.high90 = q(0.95);
      pp.low95 = q(0.025);
      pp.high95 = q(0.975);
      assess_prior_edges(pp, values, k.weights);
      mp.parameters.push_back(pp);
    }
  }
  return out;
}

}  // namespace abcfit
