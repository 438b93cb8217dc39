// Models of an --expansion list fitted, bootstrapped and tested against
// constant size (model_comparison.h).
//
// Each bootstrap attempt a of model number k draws from the generator
// stream of (seed, stream_base(k) + a), on whichever thread, and the
// attempts are taken in their order: the results do not depend on the
// number of threads.  The test against constant size reuses the constant
// model's own bootstrap data sets (simulated under the fitted constant
// size): each is fitted by every other model of the list too.
#include "taufit/estimation/model_comparison.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "common/status.h"
#include "taufit/bootstrap/calibrate.h"
#include "numeric/deviates.h"
#include "taufit/bootstrap/histogram.h"
#include "taufit/estimation/ann_missmatch.h"
#include "taufit/estimation/model_fit.h"
#include "taufit/model/registry.h"
#include "taufit/ratemodels/model_expected.h"
#include "taufit/simulator/gamma_rates.h"
#include "taufit/simulator/model_replicate.h"

using demography_model::demography;

namespace {

// Streams of model k start here: far apart from each other and from the
// main bootstrap's (attempt numbers from 0).
std::uint64_t stream_base(size_t k) { return (static_cast<std::uint64_t>(k) + 1) << 40; }

// One attempt: a data set simulated under `plan`, fitted by each of `fits`.
struct attempt {
  bool ok = false;
  std::vector<double> ssd;                 // per fitted model
  std::vector<std::vector<double>> value;  // per fitted model
  std::vector<limit_kind> limit;           // per parameter of the model bootstrapped
};

// Attempts first .. first + count - 1 of one model's bootstrap.
void run_attempts(const demography_model::genealogy_plan& plan,
                  const std::vector<const demography*>& fits,
                  const std::vector<std::vector<double>>& starts, const float* x0, int K,
                  const comparison_settings& s, std::uint64_t base, long first, int count,
                  std::vector<attempt>& out) {
  out.assign(static_cast<size_t>(count), attempt());
  std::atomic<int> next(0);
  const int workers = std::max(1, std::min(s.threads, count));
  auto work = [&]() {
    GammaRates rates;
    for (int b = next++; b < count; b = next++) {
      const long number = first + b;
      ran3_stream stream;
      seed_replicate_stream(stream, s.seed, base + static_cast<std::uint64_t>(number));
      stream_scope drawing(stream);
      std::vector<float> x(x0, x0 + kRunArraySize), y(kRunArraySize, 0.0f);
      float segregating = 0.0f;
      attempt& a = out[b];
      {
        rates_scope scope(rates, nullptr, static_cast<int>(number + 1), number == 0);
        a.ok = simulate_model_replicate(s.simulation, plan, s.demes, x.data(), y.data(), K,
                                        segregating) == 1;
      }
      take_notes();
      if (!a.ok) continue;
      for (size_t f = 0; f < fits.size(); ++f) {
        const model_fit_outcome o =
            fit_model_to(*fits[f], {starts[f]}, s.matrix, x.data(), y.data(), K);
        a.ssd.push_back(o.ssd);
        a.value.push_back(o.p);
        if (!std::isfinite(o.ssd)) a.ok = false;
        if (f == 0)
          for (size_t i = 0; i < o.p.size(); ++i)
            a.limit.push_back(parameter_limit(*fits[0], o.p, i, o.cap, s.matrix));
      }
    }
  };
  std::vector<std::thread> threads;
  for (int w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
}

// Accepted attempts of one model's bootstrap until `wanted` (or 1000
// failures in a row).
std::vector<attempt> bootstrap(const demography& model, const std::vector<double>& fit,
                               const std::vector<const demography*>& fits,
                               const std::vector<std::vector<double>>& starts, const float* x,
                               int K, const comparison_settings& s, std::uint64_t base,
                               int& attempts) {
  std::vector<attempt> accepted;
  const demography_model::genealogy_plan plan = model.genealogy(fit);
  long first = 0;
  int failures = 0;
  while (static_cast<int>(accepted.size()) < s.bootstraps && failures < 1000) {
    const int count = s.bootstraps - static_cast<int>(accepted.size());
    std::vector<attempt> batch;
    run_attempts(plan, fits, starts, x, K, s, base, first, count, batch);
    first += count;
    for (attempt& a : batch) {
      if (static_cast<int>(accepted.size()) == s.bootstraps) break;
      ++attempts;
      if (a.ok) {
        accepted.push_back(std::move(a));
        failures = 0;
      } else if (++failures >= 1000) {
        break;
      }
    }
  }
  return accepted;
}

// --calibrate: the inner bootstraps of the rows (value and ssd set) of
// model k, `inner` accepted each.  Inner attempt j of row b draws from the
// stream of (seed, stream_base(k) + 2^39 + 4096 b + j) on whichever thread:
// the same numbers for any number of threads.
void run_inner(const demography& model, std::vector<model_calibration_row>& rows,
               const std::vector<double>& fit, const float* x0, int K,
               const comparison_settings& s, std::uint64_t base) {
  const int inner = s.calibrate_inner;
  const int max_attempts = std::min(4096, 4 * inner + 20);
  const size_t n = fit.size();
  std::atomic<size_t> next(0);
  const int workers = std::max(1, std::min<int>(s.threads, static_cast<int>(rows.size())));
  auto work = [&]() {
    GammaRates rates;
    for (size_t b = next++; b < rows.size(); b = next++) {
      model_calibration_row& row = rows[b];
      row.below.assign(n, 0);
      row.equal.assign(n, 0);
      const demography_model::genealogy_plan plan = model.genealogy(row.value);
      for (int j = 0; j < max_attempts && row.inner < inner; ++j) {
        ran3_stream stream;
        seed_replicate_stream(stream, s.seed,
                              base + (std::uint64_t(1) << 39) + 4096 * std::uint64_t(b) +
                                  static_cast<std::uint64_t>(j));
        stream_scope drawing(stream);
        std::vector<float> x(x0, x0 + kRunArraySize), y(kRunArraySize, 0.0f);
        float segregating = 0.0f;
        ++row.inner_attempts;
        bool ok;
        {
          rates_scope scope(rates, nullptr, 1, false);
          ok = simulate_model_replicate(s.simulation, plan, s.demes, x.data(), y.data(), K,
                                        segregating) == 1;
        }
        take_notes();
        if (!ok) continue;
        const model_fit_outcome o =
            fit_model_to(model, {row.value}, s.matrix, x.data(), y.data(), K);
        if (!std::isfinite(o.ssd) || o.p.size() != n) continue;
        ++row.inner;
        for (size_t i = 0; i < n; ++i) {
          // At the floor every value is the same value (the searches stop
          // anywhere near 1e-7 there): compared as the floor itself.
          const double floor = kCalibrationFloor;
          const double mine = std::max(o.p[i], floor), fitted = std::max(fit[i], floor);
          if (mine < fitted)
            ++row.below[i];
          else if (mine == fitted)
            ++row.equal[i];
        }
        if (o.ssd > row.ssd) ++row.worse;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
}

bool upward(limit_kind k) {
  return k == limit_kind::cap || k == limit_kind::reach || k == limit_kind::table_reach;
}

}  // namespace

limit_kind parameter_limit(const demography& model, const std::vector<double>& p, size_t i,
                           double cap, const Ex_HNum* matrix) {
  if (i >= p.size()) return limit_kind::none;
  value_limits l;
  l.floor = kSearchFloor;
  l.cap = static_cast<float>(cap);
  // The reach only where the matrix stops holding the distribution within
  // the share of kLimitShare above the value (the bisection is dearer).
  if (matrix && matrix->table) {
    std::vector<double> q = p;
    q[i] = p[i] / (1.0 - kLimitShare);
    if (!matrix_holds(model, q, *matrix))
      l.table_reach = static_cast<float>(table_reach(model, p, i, *matrix, q[i]));
  }
  return value_limit(static_cast<float>(p[i]), l);
}

std::vector<model_interval> percentile_intervals(const std::vector<double>& values,
                                                 const std::vector<limit_kind>& kinds) {
  const int B = static_cast<int>(values.size());
  std::vector<int> order(values.size());
  for (int r = 0; r < B; ++r) order[r] = r;
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return values[a] < values[b]; });
  auto kind_at = [&](int pos) {
    const size_t r = static_cast<size_t>(order[pos]);
    return r < kinds.size() ? kinds[r] : limit_kind::none;
  };
  std::vector<model_interval> out;
  if (B == 0) return out;
  for (float alpha : {0.01f, 0.05f, 0.1f}) {
    int low = 0, up = 0;
    percentile_positions(alpha, B, low, up);
    model_interval v{1.0 - alpha, values[order[low]], values[order[up]]};
    value_limits at_floor;
    at_floor.floor = kSearchFloor;
    v.lower_limit = value_limit(static_cast<float>(v.lower), at_floor);
    if (v.lower_limit == limit_kind::none) v.lower_limit = kind_at(low);
    if (v.lower_limit == limit_kind::none) v.lower_limit = position_limit(low, B);
    v.upper_limit = kind_at(up);
    for (int pos = up - 1; pos >= 0 && v.upper_limit == limit_kind::none; --pos)
      if (upward(kind_at(pos))) v.upper_limit = kind_at(pos);
    if (v.upper_limit == limit_kind::none) v.upper_limit = position_limit(up, B);
    out.push_back(v);
  }
  return out;
}

model_calibration calibrate_model_rows(const std::vector<model_calibration_row>& rows,
                                       int observed_worse, const std::vector<bool>& floored,
                                       int inner_requested) {
  model_calibration out;
  out.inner_requested = inner_requested;
  const int B = static_cast<int>(rows.size());
  const size_t n = floored.size();
  out.replicates = B;
  std::vector<std::vector<double>> values(n), shares(n);
  int prepivot_at_most = 0;
  for (const model_calibration_row& r : rows) {
    out.inner_accepted += r.inner;
    out.inner_attempts += r.inner_attempts;
    for (size_t i = 0; i < n; ++i) values[i].push_back(r.value[i]);
    if (r.inner <= 0) continue;
    ++out.replicates_used;
    for (size_t i = 0; i < n; ++i)
      shares[i].push_back((r.below[i] + 0.5 * r.equal[i]) / r.inner);
    // p_b = worse / inner <= P = observed_worse / B, in whole numbers.
    if (static_cast<long long>(r.worse) * B <= static_cast<long long>(observed_worse) * r.inner)
      ++prepivot_at_most;
  }
  const int U = out.replicates_used;
  if (B == 0 || U == 0) return out;
  out.ran = true;
  out.p_value = static_cast<double>(prepivot_at_most) / U;
  out.intervals.assign(n, {});
  out.levels.assign(n, {});
  // order[i]: the rows by their value of parameter i.
  std::vector<std::vector<int>> order(n);
  for (size_t i = 0; i < n; ++i) {
    order[i].resize(static_cast<size_t>(B));
    for (int r = 0; r < B; ++r) order[i][r] = r;
    std::stable_sort(order[i].begin(), order[i].end(),
                     [&](int a, int b) { return values[i][a] < values[i][b]; });
    std::sort(shares[i].begin(), shares[i].end());
    for (double alpha : {0.01, 0.05, 0.1}) {
      const double half = 0.5 * alpha;
      // Only ever widened (calibrate.h): where the bootstrap world's truth
      // sits at a boundary the levels would shrink the interval to nothing.
      const double a_low = std::min(shares[i][quantile_position(half, U)], half);
      const double a_up = std::max(shares[i][quantile_position(1.0 - half, U)], 1.0 - half);
      const int low_at = quantile_position(a_low, B), up_at = quantile_position(a_up, B);
      model_interval v{1.0 - alpha, values[i][order[i][low_at]], values[i][order[i][up_at]]};
      // As the percentile sides: the floor, the limit of the replicate read
      // (its cap or the table's reach), an upper side below which a
      // replicate sits at such a limit, or the ends of the replicates.
      auto kind_at = [&](int pos) {
        const model_calibration_row& r = rows[static_cast<size_t>(order[i][pos])];
        return i < r.limit.size() ? r.limit[i] : limit_kind::none;
      };
      v.lower_limit = floored[i] && v.lower <= kCalibrationFloor ? limit_kind::floor
                                                                 : kind_at(low_at);
      if (v.lower_limit == limit_kind::none) v.lower_limit = position_limit(low_at, B);
      v.upper_limit = floored[i] && v.upper <= kCalibrationFloor ? limit_kind::floor
                                                                 : kind_at(up_at);
      for (int pos = up_at - 1; pos >= 0 && v.upper_limit == limit_kind::none; --pos)
        if (upward(kind_at(pos))) v.upper_limit = kind_at(pos);
      if (v.upper_limit == limit_kind::none) v.upper_limit = position_limit(up_at, B);
      out.intervals[i].push_back(v);
      out.levels[i].push_back({a_low, a_up});
    }
  }
  return out;
}

model_comparison compare_models(const std::vector<const demography*>& models, const float* x,
                                const float* y, int K, const comparison_settings& s) {
  model_comparison c;
  c.ran = true;
  c.classes = K - 1;
  const demography* constant = nullptr;
  for (const demography* m : models) {
    compared_model r;
    r.model = m;
    const model_fit_outcome f = fit_model_to(*m, {}, s.matrix, x, y, K);
    r.estimate = f.p;
    for (size_t i = 0; i < f.p.size(); ++i)
      r.estimate_limit.push_back(parameter_limit(*m, f.p, i, f.cap, s.matrix));
    r.ssd = f.ssd;
    c.models.push_back(r);
    if (m == &demography_model::constant_model()) constant = m;
  }
  if (s.bootstraps <= 0) return c;

  for (size_t k = 0; k < c.models.size(); ++k) {
    compared_model& r = c.models[k];
    const demography& m = *r.model;
    // The constant model's data sets are also fitted by every other model,
    // for the tests against constant size.
    std::vector<const demography*> fits{&m};
    std::vector<std::vector<double>> starts{r.estimate};
    if (&m == constant)
      for (const compared_model& o : c.models)
        if (o.model != constant) {
          fits.push_back(o.model);
          starts.push_back(o.estimate);
        }
    const std::vector<attempt> done =
        bootstrap(m, r.estimate, fits, starts, x, K, s, stream_base(k), r.attempts);
    r.replicates = static_cast<int>(done.size());
    if (done.empty()) continue;
    int worse = 0;
    for (const attempt& a : done)
      if (a.ssd[0] > r.ssd) ++worse;
    r.p_value = static_cast<double>(worse) / r.replicates;
    for (int i = 0; i < m.parameter_count(); ++i) {
      std::vector<double> values;
      std::vector<limit_kind> kinds;
      for (const attempt& a : done) {
        values.push_back(a.value[0][i]);
        kinds.push_back(a.limit[i]);
      }
      r.intervals.push_back(percentile_intervals(values, kinds));
    }
    if (s.calibrate_inner > 0) {
      std::vector<model_calibration_row> rows(done.size());
      for (size_t b = 0; b < done.size(); ++b) {
        rows[b].value = done[b].value[0];
        rows[b].ssd = done[b].ssd[0];
        rows[b].limit = done[b].limit;
      }
      run_inner(m, rows, r.estimate, x, K, s, stream_base(k));
      // Every parameter's values at or below 1e-4 are at the floor (M's too,
      // as the percentile sides).
      r.calibration = calibrate_model_rows(
          rows, worse, std::vector<bool>(static_cast<size_t>(m.parameter_count()), true),
          s.calibrate_inner);
    }
    if (&m != constant) continue;
    for (size_t f = 1; f < fits.size(); ++f) {
      for (compared_model& o : c.models) {
        if (o.model != fits[f]) continue;
        o.tested = true;
        o.improvement = r.ssd - o.ssd;
        o.test_replicates = r.replicates;
        int as_large = 0;
        for (const attempt& a : done)
          if (a.ssd[0] - a.ssd[f] >= o.improvement) ++as_large;
        o.p_constant = static_cast<double>(as_large) / r.replicates;
      }
    }
  }
  return c;
}

model_comparison compare_run_models(const ann_missmatch& record, const std::string& list,
                                    int threads) {
  model_comparison c;
  const run_results& res = record.results;
  if (!res.fit.done || !res.model_fit_error.empty() || res.observed.empty()) return c;
  const demography_model::model_list l = demography_model::parse_model_list(list);
  if (l.models.empty()) return c;
  // The classes of the model fit: x[i] = i - 1, y[i] observed, i = 1 .. K.
  const int K = static_cast<int>(res.observed.size());
  std::vector<float> x(kRunArraySize, 0.0f), y(kRunArraySize, 0.0f);
  for (int i = 1; i < kRunArraySize; ++i) x[i] = static_cast<float>(i - 1);
  for (int i = 1; i <= K; ++i) y[i] = res.observed[i - 1];
  comparison_settings s;
  s.bootstraps = record.settings().bootstraps;
  s.threads = std::max(1, threads);
  s.seed = static_cast<std::uint64_t>(record.settings().seed);
  s.simulation = record.replicate_model();
  s.demes = record.settings().demes;
  s.matrix = &record.mismatch_table;
  s.calibrate_inner = record.settings().calibrate_inner;
  c = compare_models(l.models, x.data(), y.data(), K, s);
  c.list = list;
  c.run_fit = res.spatial ? &demography_model::spatial_model()
                          : &demography_model::demographic_model();
  return c;
}

bool run_fit_listed(const model_comparison& c) {
  if (!c.run_fit) return true;
  for (const compared_model& r : c.models)
    if (r.model == c.run_fit) return true;
  return false;
}

const compared_model* main_result(const model_comparison& c) {
  if (c.models.empty()) return nullptr;
  for (const compared_model& r : c.models)
    if (r.model == c.run_fit) return &r;
  return &c.models.front();
}

std::string reference_fit_heading(const std::string& list) {
  const demography_model::model_list l = demography_model::parse_model_list(list);
  if (l.models.empty()) return "";
  for (const demography* m : l.models)
    if (m == &demography_model::demographic_model() || m == &demography_model::spatial_model())
      return "";
  return "Reference fit (--expansion " + list +
         "): the sudden expansion (demographic), which the list does not hold, fitted to read "
         "the data; the results are the models of the list, in \"Models compared\" at the end, " +
         std::string(l.models.front()->name()) + " first (the main result).\n";
}
