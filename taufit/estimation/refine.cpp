// The optimiser works on u = (ln tau, ln theta0, ln theta1): the three
// parameters differ by orders of magnitude and must stay positive, and in
// logarithms one step size suits all of them.  Box bounds: ln of the floor
// 1e-7 below, ln of the cap above; theta1 >= theta0 is kept by the objective
// itself, which raises theta1 to theta0.  BOBYQA (Powell 2009, a quadratic
// model within a trust region, no derivatives) first runs briefly from many
// starts (the search's point and start, moment estimates, a space-filling
// set), since the SSD has more than one basin (theta0 near 0 with a larger
// tau is a common second one); then fully from the best few, then from
// points around the best one found: along the diagonal tau-theta1 valley
// that a search moving one parameter at a time cannot follow, across it,
// and in theta0.  Every evaluation is watched, and the
// best evaluated point is the result: the reported SSD is exactly the one
// the objective gave for the reported values.
#include "taufit/estimation/refine.h"

#include <nlopt.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <sstream>

#include "common/console.h"

namespace {

// The global phase: a short run of kGlobalRunEvaluations from each start;
// then full runs from the best kLocalRuns ends that lie at least kApart
// apart (sum of the differences in ln units).  Measured on real and made
// samples from bad starts: 20 evaluations, 8 space-filling starts and 3
// local runs reach the optimum in every case, as do 4 to 12 starts; fewer
// local runs, or no restarts after them, do not.
const int kGlobalRunEvaluations = 20;
const int kLocalRuns = 3;
const double kApart = 0.1;

struct watch {
  expansion_params& p;
  const std::function<float()>& objective;
  expansion_params best;                             // best evaluated point
  float best_ssd = std::numeric_limits<float>::infinity();  // its SSD
  int evaluations = 0;
  // Best point of the current run (run_bobyqa resets it).
  expansion_params run_best = {};
  float run_best_ssd = std::numeric_limits<float>::infinity();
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
  if (ssd < w.run_best_ssd) {
    w.run_best_ssd = ssd;
    w.run_best = w.p;
  }
  return std::isnan(ssd) ? HUGE_VAL : static_cast<double>(ssd);
}

// One BOBYQA run of n parameters from start with the given first step (in
// ln units); the result is the best point the objective's data watched.
void bobyqa(unsigned n, nlopt_func f, void* data, const double* lower, const double* upper,
            const double* start, double step, int max_evaluations) {
  nlopt_opt opt = nlopt_create(NLOPT_LN_BOBYQA, n);
  if (!opt) return;
  nlopt_set_lower_bounds(opt, lower);
  nlopt_set_upper_bounds(opt, upper);
  nlopt_set_min_objective(opt, f, data);
  nlopt_set_xtol_abs1(opt, 1e-6);
  nlopt_set_ftol_rel(opt, 1e-9);
  nlopt_set_maxeval(opt, max_evaluations);
  double u[3], dx[3];
  for (unsigned i = 0; i < n; ++i) {
    u[i] = std::min(std::max(start[i], lower[i]), upper[i]);
    // The first step must fit between the bounds on both sides.
    const double room = std::max(upper[i] - u[i], u[i] - lower[i]);
    dx[i] = std::min(step, 0.5 * room);
    if (!(dx[i] > 0.0)) dx[i] = step;
  }
  nlopt_set_initial_step(opt, dx);
  double f_end = 0.0;
  nlopt_optimize(opt, u, &f_end);
  nlopt_destroy(opt);
}

void run_bobyqa(watch& w, const double* lower, const double* upper, const double* start,
                double step, int max_evaluations) {
  w.run_best_ssd = std::numeric_limits<float>::infinity();
  bobyqa(3, evaluate, &w, lower, upper, start, step, max_evaluations);
}

}  // namespace

float refine_cap_for(float theta1) {
  const float scaled = kRefineCapFactor * theta1;
  return scaled > kMinRefineCap ? scaled : kMinRefineCap;
}

void add_data_starts(refine_settings& settings, const float* x, const float* y, int K) {
  double total = 0.0, sum = 0.0, squares = 0.0;
  for (int i = 1; i <= K - 1; ++i) {
    total += y[i];
    sum += static_cast<double>(x[i]) * y[i];
    squares += static_cast<double>(x[i]) * x[i] * y[i];
  }
  if (!(total > 0.0)) return;
  const double m = sum / total;
  const double v = squares / total - m * m;
  settings.mean_differences = static_cast<float>(m);
  if (!(v > m)) return;
  const double theta0 = std::sqrt(v - m);
  const double tau = m - theta0;
  if (!(tau > 0.0)) return;
  expansion_params moments;
  moments.tau = static_cast<float>(tau);
  moments.theta0 = static_cast<float>(theta0);
  moments.theta1 = static_cast<float>(std::max(50.0, 10.0 * theta0));
  settings.starts.push_back(moments);
}

namespace {

// Radical inverse of i in base b (van der Corput): the Halton sequence in
// bases 2, 3 and 5 spreads a few points evenly over the unit cube.
double radical_inverse(int i, int b) {
  double f = 1.0, r = 0.0;
  for (; i > 0; i /= b) {
    f /= b;
    r += f * (i % b);
  }
  return r;
}

// Space-filling starts, in logarithms, scaled by the mean number of
// differences m: tau from m / 20 to 1.5 m, theta0 from m / 1000 to 2 m,
// theta1 from m / 2 to 200 m (at most the cap).
const int kSpreadStarts = 8;

}  // namespace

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
  // A search that already went past the cap starts the optimiser there:
  // the box, and so the cap reported, reach up to the search's point.
  report.theta1_cap = std::max(cap, p.theta1);

  const expansion_params search_point = p;
  watch w{p, objective, search_point};
  {
    // Messages of trial points far out (a vector or matrix too small) are
    // the optimiser's business, not the run's.
    std::ostringstream dropped;
    console_redirect quiet(dropped);
    const double floor = std::log(static_cast<double>(kRefineFloor));
    const double lower[3] = {floor, floor, floor};
    const double theta_top = std::log(static_cast<double>(std::max(cap, p.theta1)));
    const double upper[3] = {std::log(static_cast<double>(std::max(tau_cap, p.tau))), theta_top,
                             theta_top};
    auto ln = [](float v) { return std::log(static_cast<double>(v > 0.0f ? v : kRefineFloor)); };
    const int per_run = std::max(50, settings.max_evaluations / 8);

    // Global phase: a short run from each start, so that a basin the
    // search's point lies outside of (theta0 near 0 with tau too large, or
    // the reverse) is found too.
    std::vector<std::array<double, 3>> starts;
    starts.push_back({ln(p.tau), ln(p.theta0), ln(p.theta1)});
    for (const expansion_params& s : settings.starts)
      starts.push_back({ln(s.tau), ln(s.theta0), ln(s.theta1)});
    const double m = settings.mean_differences;
    if (m > 0.0) {
      const double t_lo = std::log(m / 20), t_hi = std::log(1.5 * m);
      const double a_lo = std::log(m / 1000), a_hi = std::log(2 * m);
      const double b_lo = std::log(m / 2), b_hi = std::min(std::log(200 * m), theta_top);
      for (int i = 1; i <= kSpreadStarts; ++i)
        starts.push_back({t_lo + radical_inverse(i, 2) * (t_hi - t_lo),
                          a_lo + radical_inverse(i, 3) * (a_hi - a_lo),
                          b_lo + radical_inverse(i, 5) * (std::max(b_hi, b_lo) - b_lo)});
    }
    struct ended {
      float ssd;
      std::array<double, 3> u;
    };
    std::vector<ended> ends;
    for (const auto& s : starts) {
      run_bobyqa(w, lower, upper, s.data(), 0.25, kGlobalRunEvaluations);
      if (w.run_best_ssd < std::numeric_limits<float>::infinity())
        ends.push_back({w.run_best_ssd,
                        {ln(w.run_best.tau), ln(w.run_best.theta0), ln(w.run_best.theta1)}});
    }
    // Local phase: full runs from the best few ends of the global phase
    // that lie apart (a flat valley can hold the best short run back), then
    // restarts around the best point (offsets in ln units).
    std::stable_sort(ends.begin(), ends.end(),
                     [](const ended& a, const ended& b) { return a.ssd < b.ssd; });
    std::vector<std::array<double, 3>> chosen;
    for (const ended& e : ends) {
      if (static_cast<int>(chosen.size()) == kLocalRuns) break;
      bool apart = true;
      for (const auto& c : chosen)
        if (std::fabs(c[0] - e.u[0]) + std::fabs(c[1] - e.u[1]) + std::fabs(c[2] - e.u[2]) <
            kApart)
          apart = false;
      if (apart) chosen.push_back(e.u);
    }
    for (const auto& c : chosen) run_bobyqa(w, lower, upper, c.data(), 0.25, per_run);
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
  report.theta1_at_cap = at_refine_cap(p.theta1, report.theta1_cap);
  report.tau_cap = std::max(tau_cap, search_point.tau);
  report.tau_at_cap = at_refine_cap(p.tau, report.tau_cap);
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

namespace {

// The two free parameters of fit_fixed in ln units, the fixed one kept.
struct fixed_watch {
  expansion_params& p;
  const std::function<float()>& objective;
  int fixed;
  float value;  // the fixed parameter's value
  expansion_params best;
  float best_ssd = std::numeric_limits<float>::infinity();
};

float& parameter_of(expansion_params& p, int k) {
  return k == 0 ? p.tau : (k == 1 ? p.theta0 : p.theta1);
}

double evaluate_fixed(unsigned n, const double* u, double* grad, void* data) {
  (void)n;
  (void)grad;
  fixed_watch& w = *static_cast<fixed_watch*>(data);
  int j = 0;
  for (int k = 0; k < 3; ++k)
    parameter_of(w.p, k) = k == w.fixed ? w.value : static_cast<float>(std::exp(u[j++]));
  const float ssd = w.objective();
  if (ssd < w.best_ssd) {
    w.best_ssd = ssd;
    w.best = w.p;
  }
  return std::isnan(ssd) ? HUGE_VAL : static_cast<double>(ssd);
}

void run_bobyqa_fixed(fixed_watch& w, const double* lower, const double* upper, const double* from,
                      double step, int max_evaluations) {
  bobyqa(2, evaluate_fixed, &w, lower, upper, from, step, max_evaluations);
}

}  // namespace

float fit_fixed(expansion_params& p, int fixed, const std::function<float()>& objective,
                const std::vector<expansion_params>& starts, float cap) {
  const float value = parameter_of(p, fixed);
  fixed_watch w{p, objective, fixed, value, p};
  std::ostringstream dropped;
  console_redirect quiet(dropped);
  auto ln = [](float v) { return std::log(static_cast<double>(v > kRefineFloor ? v : kRefineFloor)); };
  const double floor = std::log(static_cast<double>(kRefineFloor));
  const double top = std::log(static_cast<double>(std::max(cap, value)));
  // Box of the free parameters, in the order tau, theta0, theta1 without
  // the fixed one; theta0 <= theta1 through the fixed value's bound.
  double lower[2], upper[2];
  int free_k[2];
  {
    int j = 0;
    for (int k = 0; k < 3; ++k) {
      if (k == fixed) continue;
      free_k[j] = k;
      lower[j] = floor;
      upper[j] = top;
      if (fixed == 2 && k == 1) upper[j] = std::max(floor, ln(value));
      if (fixed == 1 && k == 2) lower[j] = std::min(top, ln(value));
      ++j;
    }
  }
  std::vector<expansion_params> from;
  from.push_back(p);
  for (const expansion_params& s : starts) from.push_back(s);
  struct ended {
    float ssd;
    double u[2];
  };
  std::vector<ended> ends;
  for (const expansion_params& s : from) {
    expansion_params t = s;
    double u[2] = {ln(parameter_of(t, free_k[0])), ln(parameter_of(t, free_k[1]))};
    // theta0 above the fixed theta1 (or theta1 below the fixed theta0):
    // the box puts it on the bound.
    fixed_watch run{p, objective, fixed, value, p};
    run_bobyqa_fixed(run, lower, upper, u, 0.25, 40);
    if (run.best_ssd < w.best_ssd) {
      w.best_ssd = run.best_ssd;
      w.best = run.best;
    }
    if (run.best_ssd < std::numeric_limits<float>::infinity())
      ends.push_back({run.best_ssd,
                      {ln(parameter_of(run.best, free_k[0])), ln(parameter_of(run.best, free_k[1]))}});
  }
  if (!ends.empty()) {
    std::stable_sort(ends.begin(), ends.end(),
                     [](const ended& a, const ended& b) { return a.ssd < b.ssd; });
    run_bobyqa_fixed(w, lower, upper, ends[0].u, 0.25, 300);
    const double best[2] = {ln(parameter_of(w.best, free_k[0])), ln(parameter_of(w.best, free_k[1]))};
    run_bobyqa_fixed(w, lower, upper, best, 0.02, 100);
  }
  if (w.best_ssd < std::numeric_limits<float>::infinity()) p = w.best;
  return w.best_ssd;
}

screen_report screen_basins(expansion_params& p, float ssd, const std::function<float()>& objective,
                            const float* x, const float* y, int K) {
  screen_report report;
  report.ran = true;
  report.fit_ssd = ssd;
  report.ssd = ssd;
  refine_settings data;
  add_data_starts(data, x, y, K);
  const double m = data.mean_differences;
  if (!(m > 0.0)) return report;
  const expansion_params point = p;
  watch w{p, objective, point};
  {
    std::ostringstream dropped;
    console_redirect quiet(dropped);
    auto ln = [](double v) { return std::log(v > 0.0 ? v : static_cast<double>(kRefineFloor)); };
    const double floor = std::log(static_cast<double>(kRefineFloor));
    const double top = ln(std::max(static_cast<double>(refine_cap_for(point.theta1)), 200.0 * m));
    const double lower[3] = {floor, floor, floor};
    const double upper[3] = {top, top, top};
    // The starts of --refine's global phase: the moment estimates and the
    // space-filling points scaled by m (as refine_fit spreads them).
    std::vector<std::array<double, 3>> starts;
    for (const expansion_params& s : data.starts)
      starts.push_back({ln(s.tau), ln(s.theta0), ln(s.theta1)});
    const double t_lo = std::log(m / 20), t_hi = std::log(1.5 * m);
    const double a_lo = std::log(m / 1000), a_hi = std::log(2 * m);
    const double b_lo = std::log(m / 2), b_hi = std::min(std::log(200 * m), top);
    for (int i = 1; i <= kSpreadStarts; ++i)
      starts.push_back({t_lo + radical_inverse(i, 2) * (t_hi - t_lo),
                        a_lo + radical_inverse(i, 3) * (a_hi - a_lo),
                        b_lo + radical_inverse(i, 5) * (std::max(b_hi, b_lo) - b_lo)});
    for (const auto& s : starts) {
      double from[3] = {s[0], s[1], s[2]};
      for (int i = 0; i < 3; ++i) from[i] = std::min(std::max(from[i], lower[i]), upper[i]);
      run_bobyqa(w, lower, upper, from, 0.25, kScreenEvaluations);
    }
    report.starts = static_cast<int>(starts.size());
  }
  report.evaluations = w.evaluations;
  if (w.best_ssd < ssd) {
    report.ssd = w.best_ssd;
    report.tau = w.best.tau;
    report.theta0 = w.best.theta0;
    report.theta1 = w.best.theta1;
  }
  report.lowest = !(w.best_ssd < ssd * (1.0f - kProbeShare));
  p = point;
  objective();
  return report;
}
