// --refine on synthetic samples: distributions made from known parameters
// (with a fixed wobble, so that the optimum is not an exact fit), searched
// from starting points far from them.  The refined SSD must never be above
// the search's, and must come within 0.1% of a reference optimum computed
// here by a different optimiser (Nelder-Mead from a grid of 27 starts, then
// Subplex from the best point).  A theta1 that runs to the cap must be
// reported as not bounded by the data.

#include "taufit/simulator/simulate_replicate.h"
#include "taufit/estimation/refine.h"

#include <gtest/gtest.h>
#include <nlopt.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "common/console.h"
#include "taufit/estimation/run_report.h"
#include "taufit/ratemodels/model_matrices.h"
#include "tests/ratemodels/model_support.h"

namespace {

struct Model : expansion_params, expansion_series {
  Model() { esttest::prepare_series(*this); }
};

struct Sample {
  float x[kRunArraySize] = {};
  float y[kRunArraySize] = {};
  int K = 0;
};

// Expected frequencies of classes 0 .. K - 2 at (tau, theta0, theta1),
// times 1 + 0.15 sin(3.7 i), scaled to add up to 1.
Sample make_sample(const Ex_HNum* matrix, float tau, float theta0, float theta1, int K) {
  Sample s;
  s.K = K;
  expansion_params p{tau, theta0, theta1};
  double total = 0.0;
  for (int i = 1; i <= K - 1; ++i) {
    s.x[i] = static_cast<float>(i - 1);
    const float e = matrix ? expected_frequency(p, *matrix, i - 1) : expansion_probability(p, i - 1);
    s.y[i] = e * static_cast<float>(1.0 + 0.15 * std::sin(3.7 * i));
    total += s.y[i];
  }
  for (int i = 1; i <= K - 1; ++i) s.y[i] = static_cast<float>(s.y[i] / total);
  return s;
}

struct Objective {
  Model& m;
  const Ex_HNum* matrix;
  Sample& s;
  float operator()() const {
    return matrix ? expected_mismatch(m, m, *matrix, s.x, s.y, s.K)
                  : expected_mismatch_rh(m, s.x, s.y, s.K);
  }
};

struct Reference {
  const Objective* objective;
  Model* m;
  double best = std::numeric_limits<double>::infinity();
};

double reference_value(unsigned, const double* u, double*, void* data) {
  Reference& r = *static_cast<Reference*>(data);
  r.m->tau = static_cast<float>(std::exp(u[0]));
  r.m->theta0 = static_cast<float>(std::exp(u[1]));
  r.m->theta1 = static_cast<float>(std::exp(u[2]));
  const double v = (*r.objective)();
  if (v < r.best) r.best = v;
  return std::isnan(v) ? HUGE_VAL : v;
}

void local_run(Reference& ref, nlopt_algorithm algorithm, double* u) {
  nlopt_opt opt = nlopt_create(algorithm, 3);
  const double lower[3] = {std::log(1e-7), std::log(1e-7), std::log(1e-7)};
  const double upper[3] = {std::log(1000.0), std::log(1e4), std::log(1e4)};
  nlopt_set_lower_bounds(opt, lower);
  nlopt_set_upper_bounds(opt, upper);
  nlopt_set_min_objective(opt, reference_value, &ref);
  nlopt_set_xtol_abs1(opt, 1e-7);
  nlopt_set_maxeval(opt, 3000);
  double f = 0.0;
  nlopt_optimize(opt, u, &f);
  nlopt_destroy(opt);
}

// Lowest SSD found by the reference optimiser.
double reference_optimum(const Objective& objective, Model& m) {
  std::ostringstream dropped;  // messages of trial points far out
  console_redirect quiet(dropped);
  Reference ref{&objective, &m};
  const double taus[] = {1.0, 5.0, 20.0}, theta0s[] = {0.1, 1.0, 5.0},
               theta1s[] = {5.0, 50.0, 500.0};
  double best_u[3] = {0, 0, 0};
  double best = std::numeric_limits<double>::infinity();
  for (double t : taus)
    for (double a : theta0s)
      for (double b : theta1s) {
        double u[3] = {std::log(t), std::log(a), std::log(b)};
        const double before = ref.best;
        local_run(ref, NLOPT_LN_NELDERMEAD, u);
        if (ref.best < before && ref.best < best) {
          best = ref.best;
          for (int i = 0; i < 3; ++i) best_u[i] = u[i];
        }
      }
  local_run(ref, NLOPT_LN_SBPLX, best_u);
  return ref.best;
}

struct Case {
  bool matrix;
  float tau, theta0, theta1;  // the sample's parameters
  float start[3];             // tau, theta0, theta1 where the search starts
};

TEST(Refine, NeverAboveTheSearchAndWithinATenthOfAPercentOfTheOptimum) {
  Ex_HNum h1, h2, matrix;
  esttest::fill_occupancy_table(h1, 60, 300);
  esttest::fill_occupancy_table(h2, 60, 300);
  ASSERT_TRUE(BinProb(matrix, 120, 60, 60, 1.0f, h1, h2));
  const Case cases[] = {
      {true, 5.0f, 1.0f, 40.0f, {1.0f, 5.0f, 5.0f}},
      {true, 3.0f, 0.5f, 100.0f, {12.0f, 0.1f, 400.0f}},
      {true, 8.0f, 2.0f, 15.0f, {1.0f, 0.1f, 200.0f}},
      {false, 6.0f, 1.0f, 30.0f, {1.0f, 5.0f, 5.0f}},
      {false, 4.0f, 0.2f, 200.0f, {15.0f, 3.0f, 20.0f}},
  };
  for (const Case& c : cases) {
    Sample s = make_sample(c.matrix ? &matrix : nullptr, c.tau, c.theta0, c.theta1, 25);
    Model m;
    const Objective objective{m, c.matrix ? &matrix : nullptr, s};
    m.tau = c.start[0];
    m.theta0 = c.start[1];
    m.theta1 = c.start[2];
    std::ostringstream text;
    fit_outcome f;
    {
      console_redirect quiet(text);
      f = search_and_refine(m, objective, 900, 0.0001f, true, 0.0f, s.x, s.y, s.K);
    }
    const std::string where = (c.matrix ? "matrix " : "RH ") + std::to_string(c.tau) + " " +
                              std::to_string(c.theta1);
    ASSERT_TRUE(f.refine.ran) << where;
    EXPECT_LE(f.ssd, f.refine.search_ssd) << where;
    // The reported values give the reported SSD.
    EXPECT_EQ(objective(), f.ssd) << where;
    Model rm;
    const Objective reference_objective{rm, c.matrix ? &matrix : nullptr, s};
    const double optimum = reference_optimum(reference_objective, rm);
    EXPECT_LE(f.ssd, optimum * 1.001) << where << ": search " << f.refine.search_ssd;
    EXPECT_FALSE(f.refine.theta1_at_cap) << where;
    EXPECT_NE(text.str().find("Refined: SSD "), std::string::npos);
  }
}

TEST(Refine, AtTheCapOnlyForValuesAtIt) {
  const struct {
    float value, cap;
    bool at;
  } cases[] = {
      {1645.0f, 1645.0f, true},   {1644.9f, 1645.0f, true},  {1645.1f, 1645.0f, true},
      {1600.0f, 1645.0f, false},  {3999.0f, 1645.0f, false}, {1700.0f, 1645.0f, false},
      {1000.0f, 0.0f, false},
  };
  for (const auto& c : cases) EXPECT_EQ(at_refine_cap(c.value, c.cap), c.at) << c.value;
}

TEST(Refine, KeepsTheSearchsPointWhenNothingIsLower) {
  // A bowl whose lowest point is exactly representable: the search ends
  // there and the optimiser cannot go below it.
  Model m;
  m.tau = 2.0f;
  m.theta0 = 1.0f;
  m.theta1 = 8.0f;
  auto bowl = [&] {
    return (m.tau - 2.0f) * (m.tau - 2.0f) + (m.theta0 - 1.0f) * (m.theta0 - 1.0f) +
           (m.theta1 - 8.0f) * (m.theta1 - 8.0f);
  };
  const refine_report r = refine_fit(m, 0.0f, bowl);
  EXPECT_FALSE(r.refined_kept);
  EXPECT_EQ(m.tau, 2.0f);
  EXPECT_EQ(m.theta0, 1.0f);
  EXPECT_EQ(m.theta1, 8.0f);
  EXPECT_GE(r.refined_ssd, 0.0f);
  EXPECT_EQ(r.search_ssd, 0.0f);
}

TEST(Refine, ThetaOneRunningToTheCapIsReportedAsNotBoundedByTheData) {
  // The SSD falls for ever as theta1 grows: the optimiser runs to the cap.
  struct Slope {
    float cap;  // 0: the default cap
    float start_theta1;
  } slopes[] = {{0.0f, 40.0f}, {250.0f, 40.0f}, {250.0f, 600.0f}};
  for (const Slope& sl : slopes) {
    Model m;
    m.tau = 3.0f;
    m.theta0 = 1.0f;
    m.theta1 = sl.start_theta1;
    auto slope = [&] {
      return (m.tau - 3.0f) * (m.tau - 3.0f) + (m.theta0 - 1.0f) * (m.theta0 - 1.0f) +
             1.0f / (1.0f + m.theta1);
    };
    refine_settings settings;
    settings.theta1_cap = sl.cap;
    const float search_ssd = slope();
    const refine_report r = refine_fit(m, search_ssd, slope, settings);
    // A search's point past the cap raises the cap to it.
    const float cap = std::max(sl.cap > 0.0f ? sl.cap : refine_cap_for(sl.start_theta1),
                               sl.start_theta1);
    EXPECT_EQ(r.theta1_cap, cap);
    EXPECT_TRUE(r.theta1_at_cap) << sl.cap << " " << m.theta1;
    EXPECT_GE(m.theta1, cap * (1.0f - kAtCapShare));
    EXPECT_FALSE(r.tau_at_cap);

    run_report report;
    report.model_fit.ran = true;
    report.model_refine = r;
    const float est[3] = {m.tau, m.theta0, m.theta1};
    const float start[3] = {3.0f, 1.0f, sl.start_theta1};
    report.model_limits = assess_fit_limits(est, start, 900, r);
    std::ostringstream out;
    write_run_report(out, report);
    EXPECT_NE(out.str().find("model fit theta1:\tat the refine cap, not bounded by the data\n"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("model fit refine SSD after the search:\t"), std::string::npos);
    EXPECT_NE(out.str().find("model fit refine point reported:\t"), std::string::npos);
  }

  // Bootstrap refits at the cap: their count and the bounds they set.
  run_report report;
  report.bootstrap.ran = true;
  refine_cap_report& c = report.bootstrap.theta1_cap;
  c.capped = true;
  c.theta1_cap = 1000.0f;
  c.at_cap = 7;
  c.up_at_cap[0] = true;
  report.bootstrap.up_limit[0][2] = limit_kind::cap;
  std::ostringstream out;
  write_run_report(out, report);
  EXPECT_NE(out.str().find("theta1 refits at the refine cap:\t7\t"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("theta1 upper bound at alpha 0.01:\tat the refine cap, not bounded by "
                           "the data\n"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(out.str().find("theta1 upper bound at alpha 0.05:\tat the refine cap"),
            std::string::npos);
}

}  // namespace

namespace {

// A narrow valley along tau = theta1 / 10 whose lowest point is at tau = 3:
// a move of 1% in tau or theta1 alone climbs its wall, a move along the
// diagonal goes down the valley.
struct Valley {
  Model& m;
  float operator()() const {
    const double across = std::log(m.tau) - std::log(m.theta1) + std::log(10.0);
    const double along = std::log(m.tau) - std::log(3.0);
    const double off = std::log(m.theta0) - std::log(0.5);
    return static_cast<float>(1.0 + 1e4 * across * across + along * along + off * off);
  }
};

TEST(Probe, FindsALowerPointAlongTheDiagonalAndLeavesThePointAsItWas) {
  Model m;
  m.tau = 6.0f;  // in the valley, twice as far as its lowest point
  m.theta0 = 0.5f;
  m.theta1 = 60.0f;
  const Valley valley{m};
  const float ssd = valley();
  const probe_report r = probe_point(m, ssd, valley);
  ASSERT_TRUE(r.ran);
  EXPECT_FALSE(r.at_minimum);
  EXPECT_EQ(r.fit_ssd, ssd);
  // ln 2 along the valley: SSD 1 + 0.48; the probe gets most of the way.
  EXPECT_LT(r.ssd, 1.0f + 0.5f * 0.48f);
  // The point reported is the one the objective gave that SSD for.
  Model at;
  at.tau = r.tau;
  at.theta0 = r.theta0;
  at.theta1 = r.theta1;
  EXPECT_EQ(Valley{at}(), r.ssd);
  EXPECT_EQ(m.tau, 6.0f);
  EXPECT_EQ(m.theta0, 0.5f);
  EXPECT_EQ(m.theta1, 60.0f);
}

TEST(Probe, AtAMinimumFindsNothingLowerByATenthOfAPercent) {
  struct Start {
    float tau, theta0, theta1;
    bool at_minimum;
  } starts[] = {
      {3.0f, 0.5f, 30.0f, true},     // the lowest point
      {3.002f, 0.5f, 30.02f, true},  // SSD 1 + 4e-7 above it: not worth a word
      {3.3f, 0.5f, 33.0f, false},    // 10% along the valley: SSD 1.009
  };
  for (const Start& s : starts) {
    Model m;
    m.tau = s.tau;
    m.theta0 = s.theta0;
    m.theta1 = s.theta1;
    const Valley valley{m};
    const probe_report r = probe_point(m, valley(), valley);
    EXPECT_EQ(r.at_minimum, s.at_minimum) << s.tau << ": " << r.ssd << " from " << r.fit_ssd;
    EXPECT_LE(r.ssd, r.fit_ssd);
  }
}

TEST(Probe, ReportAndItsAbsence) {
  run_report report;
  report.model_fit = {true, true, 40, 900, 0.00416427f};
  report.model_probe.ran = true;
  report.model_probe.at_minimum = false;
  report.model_probe.fit_ssd = 0.00416427f;
  report.model_probe.ssd = 0.00254182f;
  report.model_probe.tau = 6.8f;
  report.model_probe.theta0 = 2.8f;
  report.model_probe.theta1 = 22.5f;
  report.rh_fit = {true, true, 42, 900, 0.0024628f};
  report.rh_probe.ran = true;
  std::ostringstream out;
  write_run_report(out, report);
  const std::string text = out.str();
  EXPECT_NE(text.find("\nmodel fit:\tnot at a minimum\tthe search stopped on its step sizes, but "
                      "the SSD goes down near its point: the estimates are not a minimum of the "
                      "SSD\nmodel fit steps:\t40\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nmodel fit probe SSD:\t0.00254182\tlowest SSD found near the point "
                      "reported (SSD 0.00416427)\nmodel fit probe point:\t6.8\t2.8\t22.5\t"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nRogers-Harpending fit:\tconverged\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Rogers-Harpending fit probe"), std::string::npos) << text;
}

}  // namespace

namespace {

// Two basins in (ln tau, ln theta0, ln theta1): a shallow one around (1,
// 0.05, 5) with SSD 0.5 at its bottom, the lowest around (m / 2, m / 4,
// 20 m) with SSD 0.1, for the mean number of differences m of a sample.
struct TwoBasins {
  expansion_params& p;
  double m;
  float operator()() const {
    auto d = [](double a, double b) { return std::log(a / b) * std::log(a / b); };
    const double shallow = 0.5 + d(p.tau, 1.0) + d(p.theta0, 0.05) + d(p.theta1, 5.0);
    const double deep = 0.1 + d(p.tau, m / 2) + d(p.theta0, m / 4) + d(p.theta1, 20 * m);
    return static_cast<float>(std::min(shallow, deep));
  }
};

// A sample whose mean number of differences is 6 (classes 0 .. 12).
Sample mean_six() {
  Sample s;
  s.K = 14;
  for (int i = 1; i <= s.K; ++i) s.x[i] = static_cast<float>(i - 1);
  // Poisson(6) frequencies.
  double f = std::exp(-6.0), total = 0.0;
  for (int i = 1; i <= s.K - 1; ++i) {
    s.y[i] = static_cast<float>(f);
    total += f;
    f *= 6.0 / i;
  }
  for (int i = 1; i <= s.K - 1; ++i) s.y[i] = static_cast<float>(s.y[i] / total);
  return s;
}

}  // namespace

TEST(Screen, FindsTheLowerBasinAndLeavesThePointAsItWas) {
  const Sample s = mean_six();
  Model m;
  m.tau = 1.0f;
  m.theta0 = 0.05f;
  m.theta1 = 5.0f;  // the bottom of the shallow basin
  const TwoBasins f{m, 6.0};
  const float ssd = f();
  const screen_report r = screen_basins(m, ssd, f, s.x, s.y, s.K);
  ASSERT_TRUE(r.ran);
  EXPECT_FALSE(r.lowest);
  EXPECT_LT(r.ssd, 0.2f);
  EXPECT_NEAR(std::log(r.tau / 3.0), 0.0, 0.3);
  EXPECT_GE(r.starts, 8);  // the space-filling points (Poisson: no moment start)
  EXPECT_EQ(m.tau, 1.0f);
  EXPECT_EQ(m.theta1, 5.0f);

  // From the lowest basin's bottom nothing is lower.
  m.tau = 3.0f;
  m.theta0 = 1.5f;
  m.theta1 = 120.0f;
  const screen_report at = screen_basins(m, f(), f, s.x, s.y, s.K);
  EXPECT_TRUE(at.lowest);

  // The run report and the console say it in words.
  run_report report;
  report.model_fit = {true, true, 40, 900, ssd};
  report.model_screen = r;
  std::ostringstream out;
  write_run_report(out, report);
  EXPECT_NE(out.str().find("model fit screen of other starts:\tnot at the lowest minimum found\t"),
            std::string::npos)
      << out.str();
}
