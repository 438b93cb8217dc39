// The optimiser works on u = (ln tau, ln theta0, ln theta1): the three
// parameters differ by orders of magnitude and must stay positive, and in
// logarithms one step size suits all of them.  Box bounds: ln of the floor
// 1e-7 below, ln of the cap above; theta1 >= theta0 is kept by the objective
// itself, which raises theta1 to theta0.  BOBYQA (Powell 2009, a quadratic
// model within a trust region, no derivatives) is run from the search's
// point, then from points around the best one found: along the diagonal
// tau-theta1 valley that a search moving one parameter at a time cannot
// follow, across it, and in theta0.  Every evaluation is watched, and the
// best evaluated point is the result: the reported SSD is exactly the one
// the objective gave for the reported values.
#include "taufit/estimation/refine.h"

#include <nlopt.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "common/console.h"

namespace {

struct watch {
  expansion_params& p;
  const std::function<float()>& objective;
  expansion_params best;                             // best evaluated point
  float best_ssd = std::numeric_limits<float>::infinity();  // its SSD
  int evaluations = 0;
};

double evaluate(unsigned n, const double* u, double* grad, void* data) {
  (void)n;
  (void)grad;  // derivative-free: never asked for
  watch& w = *static_cast<watch*>(data);
  w.p.tau = static_cast<float>(std::exp(u[0]));
  w.p.theta0 = static_cast<float>(std::exp(u[1]));
  w.p.theta1 = static_cast<float>(std::exp(u[2]));
  const float ssd = w.objective();
  ++w.evaluations;
  if (ssd < w.best_ssd) {
    w.best_ssd = ssd;
    w.best = w.p;  // the values the objective evaluated, after its range rules
  }
  return std::isnan(ssd) ? HUGE_VAL : static_cast<double>(ssd);
}

// One BOBYQA run from u with the given first step (in ln units).
void run_bobyqa(watch& w, const double* lower, const double* upper, const double* start,
                double step, int max_evaluations) {
  nlopt_opt opt = nlopt_create(NLOPT_LN_BOBYQA, 3);
  if (!opt) return;
  nlopt_set_lower_bounds(opt, lower);
  nlopt_set_upper_bounds(opt, upper);
  nlopt_set_min_objective(opt, evaluate, &w);
  nlopt_set_xtol_abs1(opt, 1e-6);
  nlopt_set_ftol_rel(opt, 1e-9);
  nlopt_set_maxeval(opt, max_evaluations);
  double u[3], dx[3];
  for (int i = 0; i < 3; ++i) {
    u[i] = std::min(std::max(start[i], lower[i]), upper[i]);
    // The first step must fit between the bounds on both sides.
    const double room = std::max(upper[i] - u[i], u[i] - lower[i]);
    dx[i] = std::min(step, 0.5 * room);
    if (!(dx[i] > 0.0)) dx[i] = step;
  }
  nlopt_set_initial_step(opt, dx);
  double f = 0.0;
  nlopt_optimize(opt, u, &f);  // the result is the watched best point
  nlopt_destroy(opt);
}

}  // namespace

float refine_cap_for(float theta1) {
  const float scaled = kRefineCapFactor * theta1;
  return scaled > kMinRefineCap ? scaled : kMinRefineCap;
}

refine_report refine_fit(expansion_params& p, float search_ssd,
                         const std::function<float()>& objective,
                         const refine_settings& settings) {
  refine_report report;
  report.ran = true;
  report.search_tau = p.tau;
  report.search_theta0 = p.theta0;
  report.search_theta1 = p.theta1;
  report.search_ssd = search_ssd;
  const float cap = settings.theta1_cap > 0.0f ? settings.theta1_cap : refine_cap_for(p.theta1);
  const float tau_cap = settings.tau_cap > 0.0f ? settings.tau_cap : cap;
  report.theta1_cap = cap;

  const expansion_params search_point = p;
  watch w{p, objective, search_point};
  {
    // Messages of trial points far out (a vector or matrix too small) are
    // the optimiser's business, not the run's.
    std::ostringstream dropped;
    console_redirect quiet(dropped);
    const double floor = std::log(static_cast<double>(kRefineFloor));
    const double lower[3] = {floor, floor, floor};
    // A search that already went past a cap starts the optimiser there:
    // the box holds the search's point, which then counts as at the cap.
    const double theta_top = std::log(static_cast<double>(std::max(cap, p.theta1)));
    const double upper[3] = {std::log(static_cast<double>(std::max(tau_cap, p.tau))), theta_top,
                             theta_top};
    auto ln = [](float v) { return std::log(static_cast<double>(v > 0.0f ? v : kRefineFloor)); };
    const int per_run = std::max(50, settings.max_evaluations / 8);
    const double start[3] = {ln(p.tau), ln(p.theta0), ln(p.theta1)};
    run_bobyqa(w, lower, upper, start, 0.25, per_run);
    // Restarts around the best point so far (offsets in ln units).
    const double d = 0.5;
    const double offsets[6][3] = {{d, 0, d}, {-d, 0, -d}, {d, 0, -d},
                                  {-d, 0, d}, {0, d, 0},   {0, -d, 0}};
    for (const auto& o : offsets) {
      const double from[3] = {ln(w.best.tau) + o[0], ln(w.best.theta0) + o[1],
                              ln(w.best.theta1) + o[2]};
      run_bobyqa(w, lower, upper, from, 0.25, per_run);
    }
    // A last, short-stepped run from the best point.
    const double best[3] = {ln(w.best.tau), ln(w.best.theta0), ln(w.best.theta1)};
    run_bobyqa(w, lower, upper, best, 0.02, per_run);
  }
  report.evaluations = w.evaluations;
  report.refined_ssd = w.best_ssd;
  report.refined_kept = w.best_ssd < search_ssd;
  p = report.refined_kept ? w.best : search_point;
  report.theta1_at_cap = at_refine_cap(p.theta1, cap);
  report.tau_at_cap = at_refine_cap(p.tau, tau_cap);
  return report;
}

probe_report probe_point(expansion_params& p, float ssd, const std::function<float()>& objective) {
  probe_report report;
  report.ran = true;
  report.fit_ssd = ssd;
  const expansion_params point = p;
  watch w{p, objective, point};
  w.best_ssd = ssd;
  {
    std::ostringstream dropped;
    console_redirect quiet(dropped);
    auto ln = [](float v) { return std::log(static_cast<double>(v > 0.0f ? v : kRefineFloor)); };
    const double u0[3] = {ln(point.tau), ln(point.theta0), ln(point.theta1)};
    // Directions in (ln tau, ln theta0, ln theta1): each parameter, and the
    // two diagonals of tau and theta1 (the valley a one-parameter-at-a-time
    // search cannot follow lies along one of them).
    const double directions[5][3] = {
        {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 0, -1}};
    const double sizes[3] = {std::log(1.01), std::log(1.05), std::log(1.2)};
    for (const auto& d : directions)
      for (double h : sizes)
        for (double sign : {1.0, -1.0}) {
          const double u[3] = {u0[0] + sign * h * d[0], u0[1] + sign * h * d[1],
                               u0[2] + sign * h * d[2]};
          evaluate(3, u, nullptr, &w);
        }
    // A short descent from the best point so far, inside a box of a factor
    // 100 around the point probed.
    const double floor = std::log(static_cast<double>(kRefineFloor));
    double lower[3], upper[3];
    for (int i = 0; i < 3; ++i) {
      lower[i] = std::max(floor, u0[i] - std::log(100.0));
      upper[i] = u0[i] + std::log(100.0);
    }
    const double from[3] = {ln(w.best.tau), ln(w.best.theta0), ln(w.best.theta1)};
    run_bobyqa(w, lower, upper, from, 0.05, 150);
  }
  report.evaluations = w.evaluations;
  report.ssd = w.best_ssd;
  report.tau = w.best.tau;
  report.theta0 = w.best.theta0;
  report.theta1 = w.best.theta1;
  report.at_minimum = !(w.best_ssd < ssd * (1.0f - kProbeShare));
  p = point;
  objective();
  return report;
}

void write_refine_line(std::ostream& out, const refine_report& report) {
  out << "Refined: SSD " << report.search_ssd << " after the search, " << report.refined_ssd
      << " refined; reporting the "
      << (report.refined_kept ? "refined point" : "search's point");
  if (report.theta1_at_cap) out << "; theta1 at the cap " << report.theta1_cap;
  if (report.tau_at_cap) out << "; tau at the cap " << report.theta1_cap;
  out << "\n";
}
