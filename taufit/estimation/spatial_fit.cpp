#include "taufit/estimation/spatial_fit.h"

#include <nlopt.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "taufit/estimation/search.h"

namespace {

// The optimiser works on u = ln of each parameter (M + 1e-7 for M, which
// may be 0): they differ by orders of magnitude, and in logarithms one step
// size suits all of them.  The best evaluated point is kept, so the SSD
// reported is the one the objective gave for the values reported.
struct watch {
  const spatial_objective& objective;
  spatial_params best;
  double best_ssd = std::numeric_limits<double>::infinity();
  int evaluations = 0;
};

spatial_params from_logs(const double* u) {
  spatial_params p;
  p.tau = std::exp(u[0]);
  p.theta0 = std::exp(u[1]);
  p.theta1 = std::exp(u[2]);
  p.M = std::max(0.0, std::exp(u[3]) - kSpatialFloor);
  return p;
}

double evaluate(unsigned, const double* u, double*, void* data) {
  watch& w = *static_cast<watch*>(data);
  spatial_params p = from_logs(u);
  const double ssd = w.objective(p);
  ++w.evaluations;
  if (ssd < w.best_ssd) {
    w.best_ssd = ssd;
    w.best = p;
  }
  return std::isnan(ssd) ? HUGE_VAL : ssd;
}

void run_bobyqa(watch& w, const double* lower, const double* upper, const double* start,
                double step, int max_evaluations) {
  nlopt_opt opt = nlopt_create(NLOPT_LN_BOBYQA, 4);
  if (!opt) return;
  nlopt_set_lower_bounds(opt, lower);
  nlopt_set_upper_bounds(opt, upper);
  nlopt_set_min_objective(opt, evaluate, &w);
  nlopt_set_xtol_abs1(opt, 1e-7);
  nlopt_set_ftol_rel(opt, 1e-12);
  nlopt_set_maxeval(opt, max_evaluations);
  double u[4], dx[4];
  for (int i = 0; i < 4; ++i) {
    u[i] = std::min(std::max(start[i], lower[i]), upper[i]);
    const double room = std::max(upper[i] - u[i], u[i] - lower[i]);
    dx[i] = std::min(step, 0.5 * room);
    if (!(dx[i] > 0.0)) dx[i] = step;
  }
  nlopt_set_initial_step(opt, dx);
  double f = 0.0;
  nlopt_optimize(opt, u, &f);
  nlopt_destroy(opt);
}

void logs_of(const spatial_params& p, double* u) {
  u[0] = std::log(p.tau);
  u[1] = std::log(p.theta0);
  u[2] = std::log(p.theta1);
  u[3] = std::log(p.M + kSpatialFloor);
}

}  // namespace

spatial_fit_outcome fit_spatial(const spatial_params& start, const spatial_objective& objective,
                                const spatial_fit_settings& settings) {
  spatial_fit_outcome out;
  spatial_params p = start;
  clamp_spatial(p);
  // The demographic fit's search (search.h), with M as a fourth axis and
  // no ordering rule between theta0 and theta1.
  std::vector<search_axis<double>> axes(4);
  double* values[4] = {&p.theta1, &p.theta0, &p.tau, &p.M};
  const double steps[4] = {5.0, 1.0, 1.0, 1.0};
  for (int k = 0; k < 4; ++k) {
    axes[k].value = values[k];
    axes[k].step = steps[k];
    axes[k].floored = true;
    axes[k].floor = k == 3 ? 0.0 : kSpatialFloor;
    axes[k].relative = k == 0 || k == 3;
  }
  const double tol = settings.tolerance;
  const descent_end<double> end = coordinate_descent(
      axes, [&] { return objective(p); }, settings.max_steps, tol, [](size_t) {});
  const double measure = end.measure;
  const int i = end.steps;
  out.converged = measure <= tol && end.objective_changed;
  out.steps = i;
  out.search_ssd = objective(p);
  out.p = p;
  out.search_point = p;
  out.ssd = out.search_ssd;
  if (!settings.refine) return out;

  out.refine_ran = true;
  const double largest = std::max({p.tau, p.theta0, p.theta1, p.M});
  const double cap =
      settings.cap > 0.0 ? settings.cap : std::max(1000.0, 10.0 * largest);
  watch w{objective, p};
  const double floor = std::log(kSpatialFloor);
  const double top = std::log(std::max(cap, largest));
  const double lower[4] = {floor, floor, floor, floor};
  const double upper[4] = {top, top, top, top};
  const int per_run = std::max(50, settings.max_evaluations / 6);
  double u[4];
  logs_of(p, u);
  run_bobyqa(w, lower, upper, u, 0.25, per_run);
  // Restarts around the best point (ln units): along and across the
  // theta1-M direction, in which the pair's early coalescence changes little.
  const double d = 0.5;
  const double offsets[4][4] = {{0, 0, d, d}, {0, 0, -d, -d}, {d, 0, d, 0}, {-d, 0, -d, 0}};
  for (const auto& o : offsets) {
    logs_of(w.best, u);
    for (int k = 0; k < 4; ++k) u[k] += o[k];
    run_bobyqa(w, lower, upper, u, 0.25, per_run);
  }
  logs_of(w.best, u);
  run_bobyqa(w, lower, upper, u, 0.02, per_run);
  out.evaluations = w.evaluations;
  out.refined_ssd = w.best_ssd;
  out.cap = std::max(cap, largest);
  if (w.best_ssd < out.search_ssd) {
    out.refined_kept = true;
    out.p = w.best;
    out.ssd = w.best_ssd;
  }
  return out;
}

spatial_fit_outcome fit_spatial_to(const spatial_params& start, const Ex_HNum* matrix,
                                   const float* x, const float* y, int K,
                                   const spatial_fit_settings& settings) {
  return fit_spatial(
      start, [&](spatial_params& p) { return spatial_ssd(p, matrix, x, y, K); }, settings);
}
