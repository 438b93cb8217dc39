// The parts of a demographic model that every model shares: the bounds, the
// hit count, the moments of a mismatch distribution and the size history's
// intensity L(s) and its inverse.
#include "taufit/model/demography.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace demography_model {

int demography::index_of(const std::string& name) const {
  const std::vector<parameter>& ps = parameters();
  for (size_t i = 0; i < ps.size(); ++i)
    if (ps[i].name == name) return static_cast<int>(i);
  return -1;
}

// Pads or cuts p to one value per parameter, so a short vector is accepted; an added 0 is then
// raised to the lower bound if it lies below it.
void demography::clamp(std::vector<double>& p) const {
  const std::vector<parameter>& ps = parameters();
  p.resize(ps.size(), 0.0);
  for (size_t i = 0; i < ps.size(); ++i) {
    // The negated comparison also catches NaN, which becomes the lower bound.
    if (!(p[i] >= ps[i].lower)) p[i] = ps[i].lower;
    if (p[i] > ps[i].upper) p[i] = ps[i].upper;
  }
}

// The order is fixed: the expansion models read p[0], p[1] and p[2] as tau, theta0 and theta1, and
// the constant model takes entry 1.
const std::vector<parameter>& expansion_parameters() {
  const double inf = std::numeric_limits<double>::infinity();
  static const std::vector<parameter> ps = {{"tau", "Tau", 1e-7, inf, "2ut", "\\tau"},
                                            {"theta0", "Theta_0", 1e-7, inf, "2Nu", "\\theta_0"},
                                            {"theta1", "Theta", 1e-7, inf, "2Nu", "\\theta_1"}};
  return ps;
}

void expansion_model::clamp(std::vector<double>& p) const {
  demography::clamp(p);
  // Theta1 is raised to theta0, not theta0 lowered; the two share the same bounds, so the result
  // stays within them.
  if (p[2] < p[1]) p[2] = p[1];
}

std::vector<double> expansion_model::start(const mismatch_moments& m) const {
  std::vector<double> p = expansion_start(m);
  clamp(p);
  return p;
}

search_plan demography::local_search() const {
  const size_t n = parameters().size();
  search_plan plan;
  for (size_t i = 0; i < n; ++i) plan.order.push_back(static_cast<int>(i));
  plan.first_step.assign(n, 1.0);
  plan.relative.assign(n, false);
  return plan;
}

// Returns the smallest number of leading terms that leaves at most tail, or limit + 1 when limit
// terms do not reach it. Each round computes the distribution again from j = 0.
int demography::hit_count(const std::vector<double>& p, double tail, int limit) const {
  // Blocks of growing length until the mass held leaves at most tail.
  for (int n = 64;; n *= 2) {
    const int m = std::min(n, limit);
    const std::vector<double> h = hit_distribution(p, m);
    double sum = 0.0;
    for (int j = 0; j < m; ++j) {
      sum += h[j];
      if (1.0 - sum <= tail) return j + 1;
    }
    if (m == limit) return limit + 1;
  }
}

// Frequencies need not sum to 1: {1, 2, 1} gives mean 4/4 = 1 and variance 6/4 - 1 = 0.5. An empty
// or all-zero input returns the default moments.
mismatch_moments moments_of(const std::vector<double>& frequencies) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0;
  for (size_t k = 0; k < frequencies.size(); ++k) {
    const double f = frequencies[k], x = static_cast<double>(k);
    s0 += f;
    s1 += f * x;
    s2 += f * x * x;
  }
  mismatch_moments m;
  if (!(s0 > 0.0)) return m;
  m.mean = s1 / s0;
  m.variance = std::max(0.0, s2 / s0 - m.mean * m.mean);
  return m;
}

namespace {

// integral over an epoch's first d units of 1/theta(u) = (e^(g d) - 1)/(g theta).
double epoch_intensity(const size_epoch& e, double d) {
  // Without growth the general form would be 0/0.
  if (e.growth == 0.0) return d / e.theta;
  return std::expm1(e.growth * d) / (e.growth * e.theta);
}

}  // namespace

// With epochs {0, 10, 0} and {5, 2, 0}, s = 8 gives 5/10 + 3/2 = 2.
double coalescence_intensity(const size_history& history, double s) {
  double total = 0.0;
  for (size_t e = 0; e < history.size(); ++e) {
    const double a = history[e].start;
    if (s <= a) break;
    const double b = e + 1 < history.size() ? std::min(s, history[e + 1].start) : s;
    total += epoch_intensity(history[e], b - a);
  }
  return total;
}

// Inverse of coalescence_intensity: whole epochs are subtracted from x until one holds the rest.
// In the example there, x = 2 leaves 1.5 after the first epoch, so the time is 5 + 1.5 * 2 = 8.
double time_of_intensity(const size_history& history, double x) {
  const double inf = std::numeric_limits<double>::infinity();
  if (history.empty()) return inf;
  if (!(x > 0.0)) return history.front().start;
  for (size_t e = 0; e < history.size(); ++e) {
    const size_epoch& ep = history[e];
    const bool last = e + 1 == history.size();
    const double whole = last ? inf : epoch_intensity(ep, history[e + 1].start - ep.start);
    if (x <= whole || last) {
      // Solve (e^(g d) - 1)/(g theta) = x for d.
      if (ep.growth == 0.0) return ep.start + x * ep.theta;
      // With negative growth the last epoch's intensity stays below 1/(|growth| theta), which is
      // where arg reaches -1.
      const double arg = x * ep.growth * ep.theta;
      if (!(arg > -1.0)) return inf;  // a shrinking past that never reaches x
      return ep.start + std::log1p(arg) / ep.growth;
    }
    x -= whole;
  }
  return inf;
}

}  // namespace demography_model

namespace demography_model {

// Inverts mean = tau + theta0 and variance = mean + theta0^2: mean 5 and variance 14 give theta0 =
// 3, tau = 2, theta1 = 100.
std::vector<double> expansion_start(const mismatch_moments& m) {
  const double floor_value = 1e-3;
  const double excess = m.variance - m.mean;
  // A variance at or below the mean has no usable root, so theta0 starts at the floor.
  const double theta0 = excess > floor_value * floor_value ? std::sqrt(excess) : floor_value;
  const double tau = std::max(floor_value, m.mean - theta0);
  const double theta1 = std::max(100.0, 10.0 * m.mean);
  return {tau, theta0, theta1};
}

}  // namespace demography_model
