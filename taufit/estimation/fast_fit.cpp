// Levenberg-Marquardt (Marquardt 1963; the damping on the diagonal of J'J,
// Nielsen's update of lambda) on u = (ln tau, ln theta0, ln theta1), with the
// residuals r_i = E_i - y_i and their exact Jacobian from fast_expected.  A
// box in u (the floor 1e-7 and the caps of refine.h): a parameter on a
// bound whose descent direction leaves the box is held there for the step,
// the step is solved for the others and clipped to the box.  theta1 below
// theta0 evaluates as theta1 = theta0 (the default path's rule): there the
// residuals do not depend on u[2] and depend on u[1] through both thetas.
#include "taufit/estimation/fast_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <sstream>

#include "common/console.h"
#include "taufit/estimation/search.h"
#include "taufit/estimation/small_system.h"

namespace {

const float kLowerBound = 1e-7f;

// Global phase of refine_fit_fast: this many Levenberg-Marquardt iterations
// from each start; the local runs and restarts have kLocalIterations.
const int kGlobalIterations = 3;
const int kLocalIterations = 60;
const int kLocalRuns = 3;
const double kApart = 0.1;
// A run stops after an accepted step that moved no parameter by more than
// kStopMove (in ln units) or gained less than kStopGain of the SSD: far below
// what a single-precision SSD or parameter can tell.
const double kStopMove = 1e-7;
const double kStopGain = 1e-10;

struct lm_state {
  const fast_problem& f;
  bool free[3] = {true, true, true};
  double held[3] = {0, 0, 0};  // ln value of a parameter that is not free
  double lower[3], upper[3];
  hit_probabilities w;
  std::vector<double> r, jac;
  int evaluations = 0;
  double best_ssd = std::numeric_limits<double>::infinity();
  std::array<double, 3> best_u{};

  explicit lm_state(const fast_problem& problem) : f(problem) {
    r.resize(static_cast<size_t>(f.table.classes));
    jac.resize(static_cast<size_t>(3 * f.table.classes));
  }

  // SSD at u; residuals and Jacobian in r and jac.
  double evaluate(const double* u) {
    double v[3];
    for (int c = 0; c < 3; ++c) v[c] = free[c] ? u[c] : held[c];
    const double tau = std::exp(v[0]), theta0 = std::exp(v[1]);
    double theta1 = std::exp(v[2]);
    const bool raised = theta1 < theta0;
    if (raised) theta1 = theta0;
    expansion_hits(tau, theta0, theta1, f.threshold, f.limit, true, w, f.table.useful);
    double ssd = class_ssd(f.table, w, r.data(), jac.data());
    ++evaluations;
    const int C = f.table.classes;
    if (ssd >= 10.0) {
      std::fill(jac.begin(), jac.end(), 0.0);
    } else if (raised) {
      for (int i = 0; i < C; ++i) {
        jac[C + i] += jac[2 * C + i];
        jac[2 * C + i] = 0.0;
      }
    }
    if (!std::isfinite(ssd)) ssd = std::numeric_limits<double>::infinity();
    if (ssd < best_ssd) {
      best_ssd = ssd;
      for (int c = 0; c < 3; ++c) best_u[c] = v[c];
    }
    return ssd;
  }
};

// One Levenberg-Marquardt run from u (clipped to the box) of at most
// iterations accepted steps; returns the SSD at the end point (u holds it).
double levenberg_marquardt(lm_state& s, std::array<double, 3>& u, int iterations) {
  for (int c = 0; c < 3; ++c) u[c] = std::min(std::max(u[c], s.lower[c]), s.upper[c]);
  const int C = s.f.table.classes;
  double ssd = s.evaluate(u.data());
  double lambda = 1e-3;
  std::vector<double> r = s.r, jac = s.jac;
  for (int it = 0; it < iterations && ssd < 10.0; ++it) {
    double g[3] = {0, 0, 0}, a[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    for (int c = 0; c < 3; ++c) {
      const double* jc = &jac[static_cast<size_t>(c) * C];
      for (int i = 0; i < C; ++i) g[c] += jc[i] * r[i];
      for (int d = 0; d <= c; ++d) {
        const double* jd = &jac[static_cast<size_t>(d) * C];
        double t = 0.0;
        for (int i = 0; i < C; ++i) t += jc[i] * jd[i];
        a[c][d] = a[d][c] = t;
      }
    }
    // The parameters of this step: free, with a slope, and not pushed out
    // of the box by the descent direction -g.
    int idx[3], k = 0;
    double trace = 0.0;
    for (int c = 0; c < 3; ++c) trace += a[c][c];
    for (int c = 0; c < 3; ++c) {
      if (!s.free[c] || !(a[c][c] > 1e-14 * trace)) continue;
      if (u[c] <= s.lower[c] && g[c] > 0.0) continue;
      if (u[c] >= s.upper[c] && g[c] < 0.0) continue;
      idx[k++] = c;
    }
    if (k == 0) break;
    bool accepted = false;
    std::array<double, 3> next = u;
    double next_ssd = ssd;
    for (int attempt = 0; attempt < 12 && !accepted; ++attempt) {
      double m[9], b[3], step[3] = {0, 0, 0};
      for (int p = 0; p < k; ++p) {
        for (int q = 0; q < k; ++q) m[p * k + q] = a[idx[p]][idx[q]];
        m[p * k + p] += lambda * a[idx[p]][idx[p]];
        b[p] = -g[idx[p]];
      }
      if (!solve_small_system(k, m, b, step)) {
        lambda *= 8.0;
        continue;
      }
      next = u;
      bool moved = false;
      for (int p = 0; p < k; ++p) {
        const int c = idx[p];
        next[c] = std::min(std::max(u[c] + step[p], s.lower[c]), s.upper[c]);
        if (next[c] != u[c]) moved = true;
      }
      if (!moved) return ssd;
      next_ssd = s.evaluate(next.data());
      if (next_ssd < ssd) {
        accepted = true;
        lambda = std::max(lambda * 0.3, 1e-12);
      } else {
        lambda *= 8.0;
        if (lambda > 1e12) break;
      }
    }
    if (!accepted) break;
    double moved = 0.0;
    for (int c = 0; c < 3; ++c) moved = std::max(moved, std::fabs(next[c] - u[c]));
    const double gain = ssd - next_ssd;
    u = next;
    ssd = next_ssd;
    r = s.r;
    jac = s.jac;
    if (moved < kStopMove || gain <= kStopGain * ssd) break;
  }
  return ssd;
}

double radical_inverse(int i, int b) {
  double f = 1.0, r = 0.0;
  for (; i > 0; i /= b) {
    f /= b;
    r += f * (i % b);
  }
  return r;
}

const int kSpreadStarts = 8;

double ln_of(float v) { return std::log(static_cast<double>(v > 0.0f ? v : kRefineFloor)); }

expansion_params params_of(const std::array<double, 3>& u) {
  expansion_params p;
  p.tau = static_cast<float>(std::exp(u[0]));
  p.theta0 = static_cast<float>(std::exp(u[1]));
  p.theta1 = static_cast<float>(std::exp(u[2]));
  return p;
}

// The global and local phases of refine_fit on Levenberg-Marquardt runs:
// a short run from each start and from kSpreadStarts space-filling points
// scaled by the mean number of differences m (tau from m / 20 to 1.5 m,
// theta0 from m / 1000 to 2 m, theta1 from m / 2 to 200 m, at most
// theta_top); full runs from the best kLocalRuns ends that lie apart; then
// restarts from the best point along the diagonal tau-theta1 valley (in ln
// units), two of refine_fit's six: on 300 Mandenka replicates the other
// four moved no SSD by more than single-precision rounding (the largest
// difference from BOBYQA's stayed 8.2e-8).  A parameter held in s stays
// where it is held.
void multistart(lm_state& s, std::vector<std::array<double, 3>> starts, double m,
                double theta_top) {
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
    double ssd;
    std::array<double, 3> u;
  };
  std::vector<ended> ends;
  for (auto u : starts) {
    for (int c = 0; c < 3; ++c)
      if (!s.free[c]) u[c] = s.held[c];
    const double e = levenberg_marquardt(s, u, kGlobalIterations);
    if (e < std::numeric_limits<double>::infinity()) ends.push_back({e, u});
  }
  std::stable_sort(ends.begin(), ends.end(),
                   [](const ended& a, const ended& b) { return a.ssd < b.ssd; });
  std::vector<std::array<double, 3>> chosen;
  for (const ended& e : ends) {
    if (static_cast<int>(chosen.size()) == kLocalRuns) break;
    bool apart = true;
    for (const auto& c : chosen)
      if (std::fabs(c[0] - e.u[0]) + std::fabs(c[1] - e.u[1]) + std::fabs(c[2] - e.u[2]) < kApart)
        apart = false;
    if (apart) chosen.push_back(e.u);
  }
  for (auto u : chosen) levenberg_marquardt(s, u, kLocalIterations);
  const double d = 0.5;
  const double offsets[2][3] = {{d, 0, d}, {-d, 0, -d}};
  const std::array<double, 3> centre = s.best_u;
  for (const auto& o : offsets) {
    std::array<double, 3> u = {centre[0] + o[0], centre[1] + o[1], centre[2] + o[2]};
    for (int c = 0; c < 3; ++c)
      if (!s.free[c]) u[c] = s.held[c];
    levenberg_marquardt(s, u, kLocalIterations);
  }
}

// Mean number of differences of the observed classes (0 when none).
double mean_of(const fast_problem& f) {
  double total = 0.0, sum = 0.0;
  for (int i = 0; i < f.table.classes; ++i) {
    total += f.table.observed[i];
    sum += f.table.k[i] * f.table.observed[i];
  }
  return total > 0.0 ? sum / total : 0.0;
}

}  // namespace

fast_problem make_fast_problem(const Ex_HNum* m, const float* x, const float* y, int K) {
  fast_problem f;
  f.table = make_hit_class_table(m, x, y, K);
  if (!m) {
    f.threshold = 0.0;
    f.limit = f.table.hits;
  }
  return f;
}

void set_observed(fast_problem& f, const float* y) {
  for (int i = 0; i < f.table.classes; ++i) f.table.observed[i] = y[i + 1];
}

fast_problem& problem_for(std::shared_ptr<fast_problem>& slot, const Ex_HNum* m, const float* x,
                          const float* y, int K) {
  const int C = std::max(0, K - 1);
  bool same = slot && slot->source == m && static_cast<int>(slot->x.size()) == C &&
              std::equal(x + 1, x + 1 + C, slot->x.begin());
  if (same && m)
    same = slot->source_rows == static_cast<const void*>(m->table) && slot->source_dim == m->dim &&
           slot->source_hits == m->n_hits && slot->source_last == m->last_diff;
  if (!same) {
    slot = std::make_shared<fast_problem>(make_fast_problem(m, x, y, K));
    slot->source = m;
    slot->x.assign(x + 1, x + 1 + C);
    if (m) {
      slot->source_rows = m->table;
      slot->source_dim = m->dim;
      slot->source_hits = m->n_hits;
      slot->source_last = m->last_diff;
    }
  }
  set_observed(*slot, y);
  return *slot;
}

float fast_objective(expansion_params& p, const fast_problem& f) {
  if (!(p.theta0 > 0.0f)) p.theta0 = kLowerBound;
  if (!(p.tau > 0.0f)) p.tau = kLowerBound;
  if (!(p.theta1 > 0.0f)) p.theta1 = kLowerBound;
  if (p.theta1 < p.theta0) p.theta1 = p.theta0;
  thread_local hit_probabilities w;
  expansion_hits(p.tau, p.theta0, p.theta1, f.threshold, f.limit, false, w, f.table.useful);
  if (!w.complete) console() << "Watterson vector too small\n";
  const double ssd = class_ssd(f.table, w, nullptr, nullptr);
  if (ssd == 10.0 && w.count > 0) console() << "The H matrices are not big enough  \n";
  return static_cast<float>(ssd);
}

refine_report refine_fit_fast(expansion_params& p, float search_ssd, const fast_problem& f,
                              const std::function<float()>& reported,
                              const refine_settings& settings) {
  refine_report report;
  report.ran = true;
  report.search_tau = p.tau;
  report.search_theta0 = p.theta0;
  report.search_theta1 = p.theta1;
  report.search_ssd = search_ssd;
  const float cap = settings.theta1_cap > 0.0f ? settings.theta1_cap : refine_cap_for(p.theta1);
  const float tau_cap = settings.tau_cap > 0.0f ? settings.tau_cap : cap;
  report.theta1_cap = std::max(cap, p.theta1);
  const expansion_params search_point = p;

  lm_state s(f);
  const double floor = std::log(static_cast<double>(kRefineFloor));
  const double theta_top = std::log(static_cast<double>(std::max(cap, p.theta1)));
  s.lower[0] = s.lower[1] = s.lower[2] = floor;
  s.upper[0] = std::log(static_cast<double>(std::max(tau_cap, p.tau)));
  s.upper[1] = s.upper[2] = theta_top;

  std::vector<std::array<double, 3>> starts;
  starts.push_back({ln_of(p.tau), ln_of(p.theta0), ln_of(p.theta1)});
  for (const expansion_params& st : settings.starts)
    starts.push_back({ln_of(st.tau), ln_of(st.theta0), ln_of(st.theta1)});
  multistart(s, starts, settings.mean_differences, theta_top);
  report.evaluations = s.evaluations;
  // The point in single precision and its SSD by the reported objective.
  float best_ssd = std::numeric_limits<float>::infinity();
  expansion_params best = search_point;
  if (s.best_ssd < std::numeric_limits<double>::infinity()) {
    std::ostringstream dropped;
    console_redirect quiet(dropped);
    p = params_of(s.best_u);
    best_ssd = reported();
    best = p;
  }
  report.refined_ssd = best_ssd;
  report.refined_kept = best_ssd < search_ssd;
  p = report.refined_kept ? best : search_point;
  report.theta1_at_cap = at_refine_cap(p.theta1, report.theta1_cap);
  report.tau_at_cap = at_refine_cap(p.tau, std::max(tau_cap, search_point.tau));
  return report;
}

float fit_fixed_fast(expansion_params& p, int fixed, const fast_problem& f,
                     const std::vector<expansion_params>& starts, float cap) {
  auto param = [](expansion_params& q, int k) -> float& {
    return k == 0 ? q.tau : (k == 1 ? q.theta0 : q.theta1);
  };
  const float value = param(p, fixed);
  lm_state s(f);
  const double floor = std::log(static_cast<double>(kRefineFloor));
  const double top = std::log(static_cast<double>(std::max(cap, value)));
  auto ln = [](float v) {
    return std::log(static_cast<double>(v > kRefineFloor ? v : kRefineFloor));
  };
  for (int k = 0; k < 3; ++k) {
    s.lower[k] = floor;
    s.upper[k] = top;
  }
  s.free[fixed] = false;
  s.held[fixed] = ln(value);
  s.lower[fixed] = s.upper[fixed] = s.held[fixed];
  // theta0 <= theta1 through the fixed value's bound.
  if (fixed == 2) s.upper[1] = std::max(floor, ln(value));
  if (fixed == 1) s.lower[2] = std::min(top, ln(value));
  std::vector<std::array<double, 3>> from;
  from.push_back({ln(p.tau), ln(p.theta0), ln(p.theta1)});
  for (const expansion_params& st : starts)
    from.push_back({ln(st.tau), ln(st.theta0), ln(st.theta1)});
  multistart(s, from, mean_of(f), top);
  if (!(s.best_ssd < std::numeric_limits<double>::infinity()))
    return std::numeric_limits<float>::infinity();
  expansion_params best = params_of(s.best_u);
  param(best, fixed) = value;
  std::ostringstream dropped;
  console_redirect quiet(dropped);
  const float ssd = fast_objective(best, f);
  // The range rule may not move the held value: the box keeps theta0 <= theta1.
  param(best, fixed) = value;
  p = best;
  return ssd;
}

fit_outcome search_and_refine_fast(expansion_params& p, const fast_problem& f,
                                   const std::function<float()>& reported, int max_steps,
                                   float tolerance, float theta1_cap, const float* x,
                                   const float* y, int K) {
  fit_outcome out;
  const expansion_params start = p;
  out.search = coordinate_search(
      p, [&] { return fast_objective(p, f); }, max_steps, tolerance);
  {
    std::ostringstream dropped;
    console_redirect quiet(dropped);
    out.search.ssd = reported();
  }
  out.ssd = out.search.ssd;
  refine_settings settings;
  settings.theta1_cap = theta1_cap;
  settings.starts.push_back(start);
  add_data_starts(settings, x, y, K);
  out.refine = refine_fit_fast(p, out.ssd, f, reported, settings);
  if (out.refine.refined_kept) out.ssd = out.refine.refined_ssd;
  write_refine_line(console(), out.refine);
  return out;
}
