// Exponential growth from theta0 to theta1 over the time tau:
//   theta(s) = theta1 (theta0/theta1)^(s/tau) = theta1 e^(-g s) for s < tau,
//   g = ln(theta1/theta0)/tau, and theta0 before.
// Then L(s) = integral_0^s du/theta(u) = (e^(g s) - 1)/(g theta1) for s <= tau
// and the pair's coalescence density is f(s) = e^(g s - L(s))/theta1 there.
//   P(j) = integral_0^tau f(s) e^-s s^j/j! ds                     (quadrature)
//        + e^-L(tau) sum_{i=0..j} e^-tau tau^i/i! g(j - i),       (closed form)
// g(k) = theta0^k/(1 + theta0)^(k+1): past tau the pair coalesces at rate
// 1/theta0, and the hits split into those before tau (Poisson(tau)) and the
// geometric number after.  Same parameters as the sudden expansion: the two
// differ by O(tau) as tau goes to 0; with theta0 = theta1 it is the constant
// size.
#include <algorithm>
#include <cmath>

#include "taufit/model/quadrature.h"
#include "taufit/model/registry.h"

namespace demography_model {

namespace {

// (e^(g s) - 1)/g, s itself at g = 0.
double grown(double g, double s) { return g == 0.0 ? s : std::expm1(g * s) / g; }

class exponential_growth : public expansion_model {
 public:
  const char* name() const override { return "exponential"; }
  const char* description() const override {
    return "exponential growth: theta(s) = theta1 (theta0/theta1)^(s/tau) for s < tau, theta0 "
           "before";
  }

  std::vector<double> hit_distribution(const std::vector<double>& p, int n) const override {
    std::vector<double> out(static_cast<size_t>(std::max(n, 0)), 0.0);
    if (n <= 0) return out;
    const double tau = p[0], theta0 = p[1], theta1 = p[2];
    const double g = std::log(theta1 / theta0) / tau;

    // Before tau.  Panels no wider than the scales of the integrand: 4/g for
    // e^(g s - L(s)), about the Poisson width 1 + sqrt(s)/2; the adaptive
    // halving does the rest.
    // The quadrature stops where the rest of [0, tau] holds less than e^-40
    // of any class: past L(s) = 40 (the pair has coalesced but for e^-40:
    // s = ln(1 + 40 g theta1)/g), or past s = n + 10 sqrt(n) + 40, where a
    // Poisson(s) count falls below n but for less than e^-40 (the density
    // integrates to at most 1).  Fast growth from a tiny theta0 otherwise
    // asks thousands of panels for nothing.
    const double coalesced = g > 0.0 ? std::log1p(40.0 * g * theta1) / g : 40.0 * theta1;
    const double beyond = n + 10.0 * std::sqrt(static_cast<double>(n)) + 40.0;
    const double upper = std::min(tau, std::min(coalesced, beyond));
    std::vector<double> cuts;
    for (double s = 0.0;;) {
      double h = 1.0 + 0.5 * std::sqrt(s);
      if (g > 0.0) h = std::min(h, 4.0 / g);
      s += h;
      if (s >= upper || cuts.size() > 4000) break;
      cuts.push_back(s);
    }
    auto integrand = [&](double s, double* row) {
      poisson_row(s, n, row);
      const double w = std::exp(g * s - grown(g, s) / theta1) / theta1;
      for (int j = 0; j < n; ++j) row[j] *= w;
    };
    out = integrate_rows(integrand, n, 0.0, upper, 1e-12, cuts);

    // After tau, in closed form: S(j) = r0 S(j - 1) + pi_tau(j) g0.
    const double c = std::exp(-grown(g, tau) / theta1);
    std::vector<double> pt(static_cast<size_t>(n));
    poisson_row(tau, n, pt.data());
    const double r0 = theta0 / (1.0 + theta0), g0 = 1.0 / (1.0 + theta0);
    double sum = 0.0;
    for (int j = 0; j < n; ++j) {
      sum = r0 * sum + pt[j] * g0;
      out[j] += c * sum;
    }
    return out;
  }

  genealogy_plan genealogy(const std::vector<double>& p) const override {
    genealogy_plan g;
    const double growth = std::log(p[2] / p[1]) / p[0];
    g.history = {{0.0, p[2], growth}, {p[0], p[1], 0.0}};
    return g;
  }
};

}  // namespace

const demography& exponential_model() {
  static const exponential_growth model;
  return model;
}

}  // namespace demography_model
