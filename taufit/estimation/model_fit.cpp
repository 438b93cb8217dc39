// The global least-squares fit of any demographic model (model_fit.h).
#include "taufit/estimation/model_fit.h"

#include <nlopt.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "taufit/estimation/search.h"
#include "taufit/estimation/small_system.h"
#include "taufit/ratemodels/model_expected.h"

using demography_model::demography;

namespace {

// The optimiser works on u = ln(p + shift) of each parameter, shift 1e-7
// for a parameter whose lower bound is 0 (M) and 0 otherwise: the values
// differ by orders of magnitude, and in logarithms one step suits all.
struct watch {
  // The watch holds references to the model and the objective, so it must not outlive either; both
  // fits keep it on their own stack and read best from it before they return.
  const demography& model;
  const model_residuals& objective;
  std::vector<double> shift;
  // In parameter units after clamping, not in logarithms, so restarting from it takes a pass
  // through logs_of first.
  std::vector<double> best;
  double best_ssd = std::numeric_limits<double>::infinity();
  int evaluations = 0;

  // Inverse of u = ln(p + shift). The floor at 0 catches rounding: at p = 0, exp(ln 1e-7) - 1e-7
  // may come out a hair below zero.
  std::vector<double> from_logs(const double* u) const {
    std::vector<double> p(shift.size());
    for (size_t i = 0; i < p.size(); ++i) p[i] = std::max(0.0, std::exp(u[i]) - shift[i]);
    return p;
  }
  // p is a private copy, which clamp and the objective may both move; best stores the moved point,
  // the one the SSD belongs to. Every call competes for best, including the probes for the
  // Jacobian.
  double evaluate(std::vector<double> p, std::vector<double>* residuals = nullptr) {
    model.clamp(p);
    const double ssd = objective(p, residuals);
    ++evaluations;
    // A NaN fails this comparison and so cannot become best; the optimiser is handed HUGE_VAL
    // instead, which it can order and reject.
    if (ssd < best_ssd) {
      best_ssd = ssd;
      best = p;
    }
    return std::isnan(ssd) ? HUGE_VAL : ssd;
  }
};

// NLopt's callback: data is the watch registered in run_bobyqa. The gradient argument is ignored,
// as BOBYQA uses no derivatives.
double evaluate(unsigned, const double* u, double*, void* data) {
  watch& w = *static_cast<watch*>(data);
  return w.evaluate(w.from_logs(u));
}

// One bounded BOBYQA run in logarithms. Nothing is returned: the outcome is whatever w.best holds
// afterwards, which can only have improved.
void run_bobyqa(watch& w, const std::vector<double>& lower, const std::vector<double>& upper,
                const std::vector<double>& start, double step, int max_evaluations) {
  const unsigned n = static_cast<unsigned>(start.size());
  nlopt_opt opt = nlopt_create(NLOPT_LN_BOBYQA, n);
  if (!opt) return;
  nlopt_set_lower_bounds(opt, lower.data());
  nlopt_set_upper_bounds(opt, upper.data());
  nlopt_set_min_objective(opt, evaluate, &w);
  // Absolute tolerance in ln units, so about one part in 1e7 of p + shift whatever the parameter's
  // size.
  nlopt_set_xtol_abs1(opt, 1e-7);
  nlopt_set_ftol_rel(opt, 1e-12);
  nlopt_set_maxeval(opt, max_evaluations);
  std::vector<double> u(n), dx(n);
  for (unsigned i = 0; i < n; ++i) {
    // NLopt rejects a start outside its bounds, and the ridge restarts of search_model can step
    // out of the box, so the start is pulled back in.
    u[i] = std::min(std::max(start[i], lower[i]), upper[i]);
    // Room to the farther bound; half of it limits the first step. With 0.4 of room a step of 0.5
    // becomes 0.2. When the bounds coincide the room is 0, and the plain step is used because
    // NLopt refuses a zero initial step.
    const double room = std::max(upper[i] - u[i], u[i] - lower[i]);
    dx[i] = std::min(step, 0.5 * room);
    if (!(dx[i] > 0.0)) dx[i] = step;
  }
  nlopt_set_initial_step(opt, dx.data());
  double f = 0.0;
  // The point is taken from w.best, not from u or f, so a run that ends at its evaluation limit
  // still counts.
  nlopt_optimize(opt, u.data(), &f);
  nlopt_destroy(opt);
}

// Levenberg-Marquardt (Marquardt 1963: the damping on the diagonal of J'J,
// lambda down by 0.3 after a step that lowers the SSD, up by 8 after one that
// does not) on u = ln(p + shift) in the box [lower, upper], with the
// Jacobian of the residuals by forward differences (step 1e-6 in ln units,
// backward at the upper bound; the objective is accurate to about 1e-12, so
// the slopes to about 1e-6 of their size).  A parameter on a bound whose
// descent direction leaves the box is held for the step.  At most budget
// evaluations; stops when a step moves no parameter by 1e-9 or gains less
// than 1e-12 of the SSD.
void run_levenberg_marquardt(watch& w, const std::vector<double>& lower,
                             const std::vector<double>& upper, std::vector<double> u,
                             int budget) {
  const int n = static_cast<int>(u.size());
  for (int c = 0; c < n; ++c) u[c] = std::min(std::max(u[c], lower[c]), upper[c]);
  std::vector<double> r, trial;
  // Counts this run against its own budget; w.evaluations goes on adding up over all runs.
  int used = 1;
  double ssd = w.evaluate(w.from_logs(u.data()), &r);
  const size_t C = r.size();
  // Without residuals there is nothing to linearise, so an objective that leaves r empty ends the
  // run after one evaluation.
  if (!std::isfinite(ssd) || C == 0) return;
  // Stored parameter by parameter: jac[c * C + i] is the slope of residual i in u[c].
  std::vector<double> jac(static_cast<size_t>(n) * C);
  double lambda = 1e-3;
  const double h = 1e-6;
  // A pass starts only if its n Jacobian evaluations leave at least one for a trial step: with n =
  // 4 and a budget of 400, used may be at most 395.
  while (used + n < budget && ssd > 0.0) {
    for (int c = 0; c < n; ++c) {
      std::vector<double> v = u;
      const double step = v[c] + h > upper[c] ? -h : h;
      v[c] += step;
      w.evaluate(w.from_logs(v.data()), &trial);
      ++used;
      // A probe whose residuals have another length gives a zero column; its diagonal in J'J is
      // then 0 and the parameter is held for this step.
      for (size_t i = 0; i < C; ++i)
        jac[c * C + i] = trial.size() == C ? (trial[i] - r[i]) / step : 0.0;
    }
    // g is J'r, half the gradient of a sum of squares, and a is J'J, computed for d <= c and
    // mirrored.
    std::vector<double> g(n, 0.0), a(static_cast<size_t>(n) * n, 0.0);
    double trace = 0.0;
    for (int c = 0; c < n; ++c) {
      for (size_t i = 0; i < C; ++i) g[c] += jac[c * C + i] * r[i];
      for (int d = 0; d <= c; ++d) {
        double t = 0.0;
        for (size_t i = 0; i < C; ++i) t += jac[c * C + i] * jac[d * C + i];
        a[c * n + d] = a[d * n + c] = t;
      }
      trace += a[c * n + c];
    }
    std::vector<int> idx;
    for (int c = 0; c < n; ++c) {
      // A parameter with practically no effect on the residuals would make the system singular.
      // The negated test also drops a NaN diagonal.
      if (!(a[c * n + c] > 1e-14 * trace)) continue;
      if (u[c] <= lower[c] && g[c] > 0.0) continue;
      if (u[c] >= upper[c] && g[c] < 0.0) continue;
      idx.push_back(c);
    }
    const int k = static_cast<int>(idx.size());
    if (k == 0) return;
    bool accepted = false;
    std::vector<double> next = u, next_r;
    double next_ssd = ssd;
    // Attempts reuse the same Jacobian and differ only in lambda, so each costs one evaluation at
    // most; a failed solve costs none. Lambda carries over to the next pass.
    for (int attempt = 0; attempt < 12 && !accepted && used < budget; ++attempt) {
      std::vector<double> m(static_cast<size_t>(k) * k), b(k), s;
      for (int p = 0; p < k; ++p) {
        for (int q = 0; q < k; ++q) m[p * k + q] = a[idx[p] * n + idx[q]];
        // The diagonal is multiplied by 1 + lambda: a small lambda gives nearly the Gauss-Newton
        // step, a large one a short step close to -g / (lambda a) in each parameter.
        m[p * k + p] += lambda * a[idx[p] * n + idx[p]];
        b[p] = -g[idx[p]];
      }
      s.assign(static_cast<size_t>(k), 0.0);
      if (!solve_small_system(k, m.data(), b.data(), s.data()) || !std::isfinite(s[0])) {
        lambda *= 8.0;
        continue;
      }
      next = u;
      bool moved = false;
      for (int p = 0; p < k; ++p) {
        const int c = idx[p];
        // Each coordinate is cut to the box separately. If none has changed after that, the trial
        // would be the current point again and the run ends.
        next[c] = std::min(std::max(u[c] + s[p], lower[c]), upper[c]);
        if (next[c] != u[c]) moved = true;
      }
      if (!moved) return;
      next_ssd = w.evaluate(w.from_logs(next.data()), &next_r);
      ++used;
      if (next_ssd < ssd && next_r.size() == C) {
        accepted = true;
        // The floor keeps lambda from shrinking towards zero, from where factors of 8 could not
        // bring it back within 12 attempts.
        lambda = std::max(lambda * 0.3, 1e-12);
      } else {
        lambda *= 8.0;
        if (lambda > 1e12) break;
      }
    }
    if (!accepted) return;
    double moved = 0.0;
    for (int c = 0; c < n; ++c) moved = std::max(moved, std::fabs(next[c] - u[c]));
    // Must be taken before ssd is overwritten below.
    const double gain = ssd - next_ssd;
    u = next;
    r = next_r;
    ssd = next_ssd;
    if (moved < 1e-9 || gain <= 1e-12 * ssd) return;
  }
}

// Grid levels of each parameter, as multiples of the mean m (M: absolute).
std::vector<double> levels(const std::string& name, double m) {
  // For a mean of 5, tau is tried at 1, 3 and 4.75, theta0 at 0.05, 1 and 5, theta1 at 10, 100 and
  // 1000. A name not listed here gets 1.5, 5 and 15.
  if (name == "tau") return {0.2 * m, 0.6 * m, 0.95 * m};
  if (name == "theta0") return {0.01 * m, 0.2 * m, m};
  if (name == "theta1") return {2.0 * m, 20.0 * m, 200.0 * m};
  if (name == "M") return {0.2, 2.0, 20.0};
  return {0.3 * m, m, 3.0 * m};
}

}  // namespace

// Ranks the starts and the grid points by SSD, runs the local optimiser from the best local_runs
// of them, then once more from the best point met anywhere. All runs share one watch, so a later
// run cannot lose an earlier result.
model_fit_outcome fit_model_least_squares(const demography& model,
                                          const std::vector<std::vector<double>>& starts,
                                          double mean, const model_residuals& objective,
                                          const model_fit_settings& settings) {
  const std::vector<demography_model::parameter>& ps = model.parameters();
  const size_t n = ps.size();
  // A mean near zero would collapse the grid levels onto zero; 0.1 keeps them apart.
  const double m = std::max(mean, 0.1);
  watch w{model, objective, std::vector<double>(n, 0.0), {}};
  for (size_t i = 0; i < n; ++i) w.shift[i] = ps[i].lower > 0.0 ? 0.0 : 1e-7;

  std::vector<std::vector<double>> candidates;
  for (std::vector<double> s : starts) {
    model.clamp(s);
    candidates.push_back(s);
  }
  if (settings.grid) {
    // Every combination of the levels (at most 3^4 = 81 points).
    std::vector<std::vector<double>> grid{{}};
    // Starts from one empty point and extends each point by each level of the next parameter: 1,
    // 3, 9, 27, 81 points.
    for (size_t i = 0; i < n; ++i) {
      std::vector<std::vector<double>> next;
      for (const std::vector<double>& g : grid)
        for (double v : levels(ps[i].name, m)) {
          std::vector<double> h = g;
          h.push_back(v);
          next.push_back(h);
        }
      grid.swap(next);
    }
    for (std::vector<double>& g : grid) {
      model.clamp(g);
      candidates.push_back(g);
    }
  }
  // With the grid and a mean of 5, theta1 reaches 1000, so the cap becomes 10000 if clamping
  // leaves that value alone.
  double largest = 100.0 * m;
  for (const std::vector<double>& c : candidates)
    for (double v : c) largest = std::max(largest, 10.0 * v);
  const double cap = settings.cap > 0.0 ? settings.cap : std::max(1000.0, largest);

  model_fit_outcome out;
  out.cap = cap;
  // Reached with no starts and the grid off: p stays empty and only the cap is set.
  if (candidates.empty()) return out;
  // The objective at each candidate, the best few go on.
  std::vector<std::pair<double, size_t>> ranked;
  for (size_t c = 0; c < candidates.size(); ++c) {
    std::vector<double> p = candidates[c];
    ranked.push_back({w.evaluate(p), c});
  }
  // Ties keep candidate order, so a given start goes before a grid point of equal SSD. The sort
  // relies on evaluate never returning NaN, which would break the ordering.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<double> lower(n), upper(n);
  for (size_t i = 0; i < n; ++i) {
    // The shift keeps this finite for a lower bound of 0: ln 1e-7 is about -16.1.
    lower[i] = std::log(ps[i].lower + w.shift[i]);
    upper[i] = std::log(cap + w.shift[i]);
  }
  auto logs_of = [&](const std::vector<double>& p) {
    std::vector<double> u(n);
    for (size_t i = 0; i < n; ++i) u[i] = std::log(std::min(p[i], cap) + w.shift[i]);
    return u;
  };
  const int runs = std::min<int>(settings.local_runs, static_cast<int>(ranked.size()));
  const bool lm = settings.method == model_fit_method::levenberg_marquardt;
  for (int r = 0; r < runs; ++r) {
    const std::vector<double> from = logs_of(candidates[ranked[r].second]);
    if (lm)
      run_levenberg_marquardt(w, lower, upper, from, settings.evaluations_per_run);
    else
      run_bobyqa(w, lower, upper, from, 0.5, settings.evaluations_per_run);
  }
  // The closing run starts from w.best; for BOBYQA the first step drops from 0.5 to 0.05 in ln
  // units, a factor of 1.65 against about 1.05.
  if (lm)
    run_levenberg_marquardt(w, lower, upper, logs_of(w.best), settings.evaluations_per_run);
  else
    run_bobyqa(w, lower, upper, logs_of(w.best), 0.05, settings.evaluations_per_run);

  out.p = w.best;
  out.ssd = w.best_ssd;
  out.evaluations = w.evaluations;
  return out;
}

model_search_outcome search_model(const demography& model, const std::vector<double>& start,
                                  const model_objective& objective,
                                  const model_search_settings& settings) {
  const std::vector<demography_model::parameter>& ps = model.parameters();
  const size_t n = ps.size();
  const demography_model::search_plan plan = model.local_search();
  model_search_outcome out;
  std::vector<double> p = start;
  model.clamp(p);
  std::vector<search_axis<double>> axes;
  for (int k : plan.order) {
    search_axis<double> a;
    // The search moves p in place through these pointers and the objective reads the same p, so p
    // must not be resized while the axes are in use. Steps, floors and flags are looked up by
    // parameter index k, not by place in plan.order.
    a.value = &p[static_cast<size_t>(k)];
    a.step = plan.first_step[static_cast<size_t>(k)];
    a.floored = true;
    a.floor = ps[static_cast<size_t>(k)].lower;
    a.relative = plan.relative[static_cast<size_t>(k)];
    axes.push_back(a);
  }
  const double tol = settings.tolerance;
  const descent_end<double> end = coordinate_descent(
      axes, [&] { return objective(p); }, settings.max_steps, tol, [](size_t) {});
  // Small enough steps are not sufficient: the search must also report that the objective changed.
  out.converged = end.measure <= tol && end.objective_changed;
  out.steps = end.steps;
  // Evaluated before p is copied, since the objective may move p into range.
  out.search_ssd = objective(p);
  out.p = p;
  out.search_point = p;
  out.ssd = out.search_ssd;
  if (!settings.refine) return out;

  out.refine_ran = true;
  double largest = p.empty() ? 0.0 : p[0];
  for (double v : p) largest = std::max(largest, v);
  const double cap = settings.cap > 0.0 ? settings.cap : std::max(1000.0, 10.0 * largest);
  const model_residuals ssd_only = [&](std::vector<double>& q, std::vector<double>*) {
    return objective(q);
  };
  // best starts at the search's point, so logs_of(w.best) has a full vector to work on even before
  // any evaluation; best_ssd is still infinite, so the first finite SSD replaces it.
  watch w{model, ssd_only, std::vector<double>(n, 0.0), p};
  for (size_t i = 0; i < n; ++i) w.shift[i] = ps[i].lower > 0.0 ? 0.0 : 1e-7;
  // Every parameter between the floor of the logarithms (ln 1e-7) and the cap.
  const double top = std::log(std::max(cap, largest));
  std::vector<double> lower(n), upper(n, top);
  for (size_t i = 0; i < n; ++i) lower[i] = std::log(ps[i].lower + w.shift[i]);
  auto logs_of = [&](const std::vector<double>& q) {
    std::vector<double> u(n);
    for (size_t i = 0; i < n; ++i) u[i] = std::log(q[i] + w.shift[i]);
    return u;
  };
  // Two ridges make six runs (one first, four along the ridges, one last), hence the sixth: 2000
  // gives 333 each.
  const int per_run = std::max(50, settings.max_evaluations / 6);
  run_bobyqa(w, lower, upper, logs_of(p), 0.25, per_run);
  const double d = 0.5;
  for (const std::vector<double>& ridge : plan.ridges)
    for (double sign : {1.0, -1.0}) {
      // Each restart leaves from the best point so far. A ridge component of 1 multiplies p +
      // shift by e^0.5 = 1.65, or by 0.61 against the ridge.
      std::vector<double> u = logs_of(w.best);
      for (size_t k = 0; k < n; ++k) u[k] += sign * d * ridge[k];
      run_bobyqa(w, lower, upper, u, 0.25, per_run);
    }
  run_bobyqa(w, lower, upper, logs_of(w.best), 0.02, per_run);
  out.evaluations = w.evaluations;
  out.refined_ssd = w.best_ssd;
  out.cap = std::max(cap, largest);
  // On a tie the search's point stays; evaluations and refined_ssd are reported either way.
  if (w.best_ssd < out.search_ssd) {
    out.refined_kept = true;
    out.p = w.best;
    out.ssd = w.best_ssd;
  }
  return out;
}

model_search_outcome search_model_to(const demography& model, const std::vector<double>& start,
                                     const Ex_HNum* matrix, const float* x, const float* y,
                                     int K, const model_search_settings& settings) {
  return search_model(
      model, start,
      [&](std::vector<double>& p) { return model_ssd(model, p, matrix, x, y, K); }, settings);
}

model_fit_outcome fit_model(const demography& model, const std::vector<std::vector<double>>& starts,
                            double mean, const model_objective& objective,
                            const model_fit_settings& settings) {
  // BOBYQA is forced because the wrapped objective leaves the residuals empty, and
  // Levenberg-Marquardt would stop after one evaluation.
  model_fit_settings s = settings;
  s.method = model_fit_method::bobyqa;
  return fit_model_least_squares(
      model, starts, mean,
      [&](std::vector<double>& p, std::vector<double>*) { return objective(p); }, s);
}

// Builds a histogram indexed by number of differences: x = 0, 1, 3 with y = 2, 5, 4 gives 2, 5, 0,
// 4. Repeated classes add up, negative ones are skipped, and x[0] is not read.
demography_model::mismatch_moments moments_of_classes(const float* x, const float* y, int K) {
  std::vector<double> f;
  for (int i = 1; i <= K - 1; ++i) {
    const int k = static_cast<int>(x[i]);
    if (k < 0) continue;
    if (static_cast<int>(f.size()) <= k) f.resize(static_cast<size_t>(k) + 1, 0.0);
    f[k] += y[i];
  }
  return demography_model::moments_of(f);
}

model_fit_outcome fit_model_to(const demography& model,
                               const std::vector<std::vector<double>>& starts,
                               const Ex_HNum* matrix, const float* x, const float* y, int K,
                               const model_fit_settings& settings) {
  const demography_model::mismatch_moments mo = moments_of_classes(x, y, K);
  std::vector<std::vector<double>> all = starts;
  // The moment start goes last, so there is a candidate even when the caller gives none and the
  // grid is off.
  all.push_back(model.start(mo));
  if (settings.method == model_fit_method::bobyqa)
    return fit_model(
        model, all, mo.mean,
        [&](std::vector<double>& p) { return model_ssd(model, p, matrix, x, y, K); }, settings);
  model_objective_table table(matrix, x, y, K);
  return fit_model_least_squares(
      model, all, mo.mean,
      [&](std::vector<double>& p, std::vector<double>* r) { return table.ssd(model, p, r); },
      settings);
}
