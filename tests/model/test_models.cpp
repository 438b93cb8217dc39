// Each model's hit distribution against two independent computations: a
// direct numerical integration of P(j) = integral f(s) e^-s s^j/j! ds with
// the coalescence density written out here from theta(s), and a Monte-Carlo
// of the pair process; then the identities between the models and the
// genealogy each model hands to a simulator.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "taufit/model/quadrature.h"
#include "taufit/model/registry.h"

namespace {

using namespace demography_model;

// The pair's coalescence density and its survival at s, as the test derives
// them from each model's definition.
struct pair_law {
  std::function<double(double)> density;  // f(s)
  double tau = 0.0;                       // where f may jump (0: nowhere)
};

pair_law law_of(const std::string& model, const std::vector<double>& p) {
  pair_law law;
  if (model == "constant") {
    const double t0 = p[0];
    law.density = [t0](double s) { return std::exp(-s / t0) / t0; };
  } else if (model == "demographic") {
    const double tau = p[0], t0 = p[1], t1 = p[2];
    law.tau = tau;
    law.density = [=](double s) {
      if (s < tau) return std::exp(-s / t1) / t1;
      return std::exp(-tau / t1 - (s - tau) / t0) / t0;
    };
  } else if (model == "exponential") {
    // theta(s) = theta1 r^(s/tau), r = theta0/theta1; L(s) = integral of
    // 1/theta = tau (r^(-s/tau) - 1) / (theta1 ln(1/r)) below tau.
    const double tau = p[0], t0 = p[1], t1 = p[2];
    law.tau = tau;
    const double r = t0 / t1, lr = std::log(1.0 / r);
    auto L = [=](double s) {
      if (lr == 0.0) return s / t1;
      const double u = std::min(s, tau);
      double v = tau * (std::pow(r, -u / tau) - 1.0) / (t1 * lr);
      if (s > tau) v += (s - tau) / t0;
      return v;
    };
    auto theta = [=](double s) { return s < tau ? t1 * std::pow(r, s / tau) : t0; };
    law.density = [=](double s) { return std::exp(-L(s)) / theta(s); };
  } else if (model == "spatial") {
    // In the deme: coalescence at rate 1/theta1, one lineage leaving at rate
    // M/theta1; whatever is left at tau coalesces at rate 1/theta0.
    const double tau = p[0], t0 = p[1], t1 = p[2], M = p[3];
    law.tau = tau;
    const double a = (1.0 + M) / t1;
    const double left = std::exp(-a * tau) + M / (1.0 + M) * (1.0 - std::exp(-a * tau));
    law.density = [=](double s) {
      if (s < tau) return std::exp(-a * s) / t1;
      return left * std::exp(-(s - tau) / t0) / t0;
    };
  }
  return law;
}

double poisson(double s, int j) {
  if (s <= 0.0) return j == 0 ? 1.0 : 0.0;
  return std::exp(-s + j * std::log(s) - std::lgamma(j + 1.0));
}

// Composite Simpson on [lo, hi] with n (even) steps.
double simpson(const std::function<double(double)>& f, double lo, double hi, int n) {
  const double h = (hi - lo) / n;
  double s = f(lo) + f(hi);
  for (int i = 1; i < n; ++i) s += (i % 2 ? 4.0 : 2.0) * f(lo + i * h);
  return s * h / 3.0;
}

// P(j) by Simpson's rule on either side of tau, out to where the
// integrand is far below 1e-16.
double integrated(const pair_law& law, int j, double theta_after) {
  auto g = [&](double s) { return law.density(s) * poisson(s, j); };
  // The density jumps at tau: the first part takes its value from below.
  const double below = std::nextafter(law.tau, 0.0);
  auto g_below = [&](double s) { return g(std::min(s, below)); };
  const double end = law.tau + 40.0 * (1.0 + theta_after) + 4.0 * (j + 10);
  double v = 0.0;
  if (law.tau > 0.0)
    v += simpson(g_below, 0.0, law.tau, 2 * static_cast<int>(2000 * (1 + law.tau)));
  v += simpson(g, law.tau, end, 2 * static_cast<int>(250 * (end - law.tau)));
  return v;
}

struct Case {
  const char* model;
  std::vector<double> p;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {"constant", {0.7}},
      {"constant", {6.0}},
      {"demographic", {3.0, 1.0, 20.0}},
      {"demographic", {7.5, 0.2, 300.0}},
      {"exponential", {3.0, 1.0, 20.0}},
      {"exponential", {7.5, 0.2, 300.0}},
      {"exponential", {0.5, 2.0, 2000.0}},
      {"exponential", {12.0, 0.01, 50.0}},
      {"spatial", {3.0, 1.0, 20.0, 2.0}},
      {"spatial", {6.5, 0.3, 4.0, 0.5}},
      {"spatial", {2.0, 2.0, 0.5, 4.0}},
  };
  return c;
}

// The population size after tau (theta0), on which the density's tail
// depends.
double theta_after(const std::vector<double>& p) { return p.size() == 1 ? p[0] : p[1]; }

TEST(ModelHits, MatchDirectNumericalIntegration) {
  std::vector<Case> all = cases();
  // The exponential quadrature stops early: at L(s) = 40 (fast growth from
  // a tiny theta0), and where a Poisson(s) count is below n = 60 but for
  // e^-40 (long growth).
  all.push_back({"exponential", {30.0, 1e-4, 50.0}});
  all.push_back({"exponential", {200.0, 0.5, 1000.0}});
  for (const Case& c : all) {
    const demography& m = *find_model(c.model);
    std::vector<double> p = c.p;
    m.clamp(p);
    ASSERT_EQ(p, c.p) << c.model;
    const int n = 60;
    const std::vector<double> h = m.hit_distribution(p, n);
    ASSERT_EQ(static_cast<int>(h.size()), n);
    const pair_law law = law_of(c.model, p);
    for (int j : {0, 1, 2, 3, 5, 8, 13, 21, 40, 59}) {
      const double ref = integrated(law, j, theta_after(p));
      EXPECT_NEAR(h[j], ref, 1e-10) << c.model << " case " << p[0] << " j " << j;
    }
  }
}

// Draws the pair's coalescence time by its own process and the hits as
// Poisson; compares each class with the distribution within 4.5 standard
// errors (a few classes of 11 cases: a false alarm has odds below 1e-3).
TEST(ModelHits, MatchMonteCarloOfThePairProcess) {
  std::mt19937_64 rng(20270103);
  std::exponential_distribution<double> unit(1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const int draws = 200000;
  for (const Case& c : cases()) {
    const std::vector<double>& p = c.p;
    const std::string name = c.model;
    auto coalescence = [&]() -> double {
      if (name == "constant") return p[0] * unit(rng);
      const double tau = p[0], t0 = p[1], t1 = p[2];
      if (name == "demographic") {
        const double s = t1 * unit(rng);
        return s < tau ? s : tau + t0 * unit(rng);
      }
      if (name == "exponential") {
        // Thinning (Lewis and Shedler 1979) under the largest rate 1/theta0.
        double s = 0.0;
        for (;;) {
          s += t0 * unit(rng);
          if (s >= tau) return s;
          const double theta = t1 * std::pow(t0 / t1, s / tau);
          if (uniform(rng) < t0 / theta) return s;
        }
      }
      // spatial: coalescence (1/theta1) against migration (M/theta1) in the deme.
      const double M = p[3];
      const double first = t1 / (1.0 + M) * unit(rng);
      if (first < tau && uniform(rng) < 1.0 / (1.0 + M)) return first;
      return tau + t0 * unit(rng);
    };
    const int n = 40;
    std::vector<double> counts(n, 0.0);
    for (int i = 0; i < draws; ++i) {
      std::poisson_distribution<int> hits(coalescence());
      const int k = hits(rng);
      if (k < n) counts[k] += 1.0;
    }
    const demography& m = *find_model(c.model);
    const std::vector<double> h = m.hit_distribution(p, n);
    for (int j = 0; j < 12; ++j) {
      const double se = std::sqrt(h[j] * (1.0 - h[j]) / draws) + 1e-9;
      EXPECT_NEAR(counts[j] / draws, h[j], 4.5 * se) << c.model << " " << p[0] << " j " << j;
    }
  }
}

TEST(ModelHits, IdentitiesBetweenModels) {
  const demography& constant = constant_model();
  const demography& sudden = demographic_model();
  const demography& growth = exponential_model();
  const int n = 80;
  for (double theta : {0.3, 2.0, 9.0}) {
    const std::vector<double> c = constant.hit_distribution({theta}, n);
    const std::vector<double> e = growth.hit_distribution({4.0, theta, theta}, n);
    const std::vector<double> s = sudden.hit_distribution({4.0, theta, theta}, n);
    for (int j = 0; j < n; ++j) {
      EXPECT_NEAR(e[j], c[j], 1e-12) << "exponential, theta0 = theta1 = " << theta;
      EXPECT_NEAR(s[j], c[j], 1e-12) << "sudden, theta0 = theta1 = " << theta;
    }
  }
  for (const std::vector<double>& p :
       {std::vector<double>{1e-6, 1.0, 20.0}, std::vector<double>{1e-6, 0.05, 500.0}}) {
    const std::vector<double> e = growth.hit_distribution(p, n);
    const std::vector<double> s = sudden.hit_distribution(p, n);
    for (int j = 0; j < n; ++j) EXPECT_NEAR(e[j], s[j], 1e-6) << "tau 1e-6, j " << j;
  }
}

TEST(ModelHits, SumToOneAndHitCountHoldsTheMass) {
  for (const Case& c : cases()) {
    const demography& m = *find_model(c.model);
    const int n = m.hit_count(c.p, 1e-10, 5000);
    ASSERT_LE(n, 5000);
    const std::vector<double> h = m.hit_distribution(c.p, n);
    double sum = 0.0;
    for (double v : h) {
      ASSERT_GE(v, 0.0);
      sum += v;
    }
    EXPECT_NEAR(sum, 1.0, 1e-9) << c.model;
    EXPECT_LE(1.0 - sum, 1e-10);
  }
  // Large tau and many classes: still finite, and the mean is the pair's
  // mean coalescence time, the integral of its survival: theta1 (1 -
  // e^-tau/theta1) + theta0 e^-tau/theta1 for the sudden expansion.
  const std::vector<double> p{300.0, 5.0, 1000.0};
  for (const demography* m : {&demographic_model(), &exponential_model()}) {
    const int n = m->hit_count(p, 1e-12, 8000);
    ASSERT_LE(n, 8000) << m->name();
    const std::vector<double> h = m->hit_distribution(p, n);
    double mean = 0.0;
    for (int j = 0; j < n; ++j) {
      ASSERT_TRUE(std::isfinite(h[j]));
      mean += j * h[j];
    }
    if (m == &demographic_model()) {
      const double stay = std::exp(-300.0 / 1000.0);
      EXPECT_NEAR(mean, 1000.0 * (1.0 - stay) + stay * 5.0, 1e-6);
    } else {
      // E[S] = integral of the survival exp(-L(s)) over s.
      const double r = 5.0 / 1000.0, lr = std::log(1.0 / r);
      auto survival = [&](double s) {
        return std::exp(-300.0 * (std::pow(r, -s / 300.0) - 1.0) / (1000.0 * lr));
      };
      const double before = simpson(survival, 0.0, 300.0, 600000);
      EXPECT_NEAR(mean, before + survival(300.0) * 5.0, 1e-6);
    }
  }
}

// The genealogy a model hands to a simulator has the model's pair law: the
// density exp(-L(s))/theta(s) from the plan's size history gives the model's
// hit distribution (panmictic models), and the island plan carries tau,
// theta1, M and the ancestral theta0.
TEST(ModelGenealogy, PlansCarryTheModelsHistory) {
  for (const Case& c : cases()) {
    const demography& m = *find_model(c.model);
    const genealogy_plan g = m.genealogy(c.p);
    if (std::string(c.model) == "spatial") {
      EXPECT_EQ(g.shape, genealogy_plan::kind::islands);
      EXPECT_EQ(g.islands_until, c.p[0]);
      EXPECT_EQ(g.theta_deme, c.p[2]);
      EXPECT_EQ(g.M, c.p[3]);
      ASSERT_EQ(g.history.size(), 1u);
      EXPECT_EQ(g.history[0].start, c.p[0]);
      EXPECT_EQ(g.history[0].theta, c.p[1]);
      continue;
    }
    EXPECT_EQ(g.shape, genealogy_plan::kind::panmictic);
    const pair_law law = law_of(c.model, c.p);
    for (double s : {0.01, 0.5, 1.0, 2.9, 3.1, 7.0, 12.5, 30.0}) {
      // The test's density against exp(-L(s))/theta(s) of the plan.
      const double L = coalescence_intensity(g.history, s);
      size_t e = 0;
      while (e + 1 < g.history.size() && g.history[e + 1].start <= s) ++e;
      const double theta =
          g.history[e].theta * std::exp(-g.history[e].growth * (s - g.history[e].start));
      EXPECT_NEAR(std::exp(-L) / theta, law.density(s), 1e-12 * (1 + law.density(s)))
          << c.model << " s " << s;
      // And the inverse of L.
      EXPECT_NEAR(time_of_intensity(g.history, L), s, 1e-9 * (1 + s)) << c.model;
    }
  }
}

TEST(ModelGenealogy, IntensityOfAGrowingEpochAndItsInverse) {
  // theta(s) = 10 e^(-0.5 s) for s < 4, then 2 e^(0.25 (s - 4)) (a decline
  // into the past), so L reaches a finite limit and its inverse is infinite.
  const size_history h = {{0.0, 10.0, 0.5}, {4.0, 2.0, -0.25}};
  const double L4 = (std::exp(2.0) - 1.0) / 5.0;
  EXPECT_NEAR(coalescence_intensity(h, 4.0), L4, 1e-14);
  EXPECT_NEAR(coalescence_intensity(h, 6.0), L4 + (1.0 - std::exp(-0.5)) / 0.5, 1e-13);
  const double limit = L4 + 1.0 / (0.25 * 2.0);
  EXPECT_NEAR(time_of_intensity(h, limit - 1e-3), 4.0 + std::log(1.0 / 5e-4) / 0.25, 1e-6);
  EXPECT_TRUE(std::isinf(time_of_intensity(h, limit + 1e-3)));
  EXPECT_EQ(time_of_intensity(h, 0.0), 0.0);
}

TEST(ModelParameters, RangesAndStarts) {
  std::vector<double> p{-1.0, std::nan(""), 0.5};
  demographic_model().clamp(p);
  EXPECT_EQ(p, (std::vector<double>{1e-7, 1e-7, 0.5}));
  p = {1.0, 3.0, 2.0};
  exponential_model().clamp(p);
  EXPECT_EQ(p[2], 3.0) << "growth: theta1 at least theta0";
  p = {1.0, 3.0, 2.0, -1.0};
  spatial_model().clamp(p);
  EXPECT_EQ(p, (std::vector<double>{1.0, 3.0, 2.0, 0.0})) << "spatial: theta1 may be below";

  // Moments of a geometric distribution of mean 4: the constant model's
  // start is its theta; Rogers' estimates of a sudden expansion with
  // theta1 very large: mean tau + theta0, variance tau + theta0 + theta0^2.
  const std::vector<double> geo = geometric_hits(4.0, 400);
  const mismatch_moments mg = moments_of(geo);
  EXPECT_NEAR(mg.mean, 4.0, 1e-9);
  EXPECT_NEAR(mg.variance, 20.0, 1e-8);
  EXPECT_NEAR(constant_model().start(mg)[0], 4.0, 1e-9);
  const mismatch_moments ms{6.0 + 1.5, 6.0 + 1.5 + 2.25};
  const std::vector<double> s = demographic_model().start(ms);
  EXPECT_NEAR(s[0], 6.0, 1e-12);
  EXPECT_NEAR(s[1], 1.5, 1e-12);
  EXPECT_GE(s[2], 100.0);
  EXPECT_EQ(spatial_model().start(ms).size(), 4u);
  for (const demography* m : all_models()) {
    const std::vector<parameter>& ps = m->parameters();
    EXPECT_EQ(static_cast<int>(ps.size()), m->parameter_count());
    for (size_t i = 0; i < ps.size(); ++i) EXPECT_EQ(m->index_of(ps[i].name), static_cast<int>(i));
    EXPECT_EQ(m->index_of("nothing"), -1);
  }
}

TEST(Quadrature, IntegratesAVectorToItsTolerance) {
  // integral_0^3 s^k e^-s ds = k! P(Poisson(3) > k) ... checked against
  // lower incomplete gamma values: gamma(k + 1, 3) = k! (1 - e^-3 sum_{i<=k} 3^i/i!).
  auto f = [](double s, double* out) {
    for (int k = 0; k < 6; ++k) out[k] = std::pow(s, k) * std::exp(-s);
  };
  int panels = 0;
  const std::vector<double> v = integrate_rows(f, 6, 0.0, 3.0, 1e-13, {1.0}, &panels);
  double fact = 1.0, partial = 0.0, term = 1.0;
  for (int k = 0; k < 6; ++k) {
    if (k > 0) fact *= k, term *= 3.0 / k;
    partial += term;
    EXPECT_NEAR(v[k], fact * (1.0 - std::exp(-3.0) * partial), 1e-12) << k;
  }
  EXPECT_GE(panels, 2);
}

}  // namespace
