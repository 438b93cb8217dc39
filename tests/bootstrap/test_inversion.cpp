// The test inversion (inversion.h) on a model whose exact interval is known:
// the estimate of tau is normal around the true tau with a fixed SD, so the
// equal-tailed interval is estimate -+ z_(alpha/2) SD (Neyman's
// construction, worked out below), whatever the other parameters.  Also:
// the same tests for any number of threads, a side that no value rejects,
// and reading the bounds from the P-values (hand-worked).

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "numeric/deviates.h"
#include "taufit/bootstrap/bootstrap.h"
#include "taufit/bootstrap/inversion.h"
#include "taufit/simulator/simulate_replicate.h"

namespace {

// tau* = tau + sd N(0, 1) (Box-Muller from the calling thread's stream),
// kept in y[1]; the refit returns it, with theta0 and theta1 at the data's
// estimates whatever their true values.  flat_below: below it, tau* does not depend on tau (tau* =
// flat_below
// + sd N(0, 1)), so the lower side is not bounded by the data.
class normal_steps : public bootstrap_steps {
 public:
  normal_steps(double sd, double flat_below) : sd_(sd), flat_below_(flat_below) {}
  bool simulate(const bootstrap_fit& fit, float* x, float* y, int K, float& sites) override {
    (void)x, (void)K;
    long idum = 1;
    const double u1 = ran3(&idum), u2 = ran3(&idum);
    const double z = std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(2.0 * M_PI * u2);
    const double centre = fit.value[kFitTau] < flat_below_ ? flat_below_ : fit.value[kFitTau];
    y[1] = static_cast<float>(centre + sd_ * z);
    sites = 1.0f;
    return true;
  }
  bool refit(bootstrap_fit& estimate, float& ssd, float* x, float* y, int K) override {
    (void)x, (void)K;
    estimate.value[kFitTau] = y[1];
    // theta0 and theta1 are not informed by the data: their estimates
    // are the data's whatever the truth.
    estimate.value[kFitTheta0] = 1.0f;
    estimate.value[kFitTheta1] = 50.0f;
    ssd = 0.0f;
    return true;
  }
  bool refit_fixed(bootstrap_fit& estimate, int fixed, float& ssd, const float* x, const float* y,
                   int K, const std::vector<bootstrap_fit>& starts) override {
    (void)estimate, (void)fixed, (void)x, (void)y, (void)K, (void)starts;
    ssd = 0.0f;
    return true;
  }
  std::unique_ptr<bootstrap_steps> worker_copy() override {
    return std::unique_ptr<bootstrap_steps>(new normal_steps(sd_, flat_below_));
  }

 private:
  double sd_, flat_below_;
};

inversion_outcome invert(double sd, double flat_below, int threads, int simulations) {
  normal_steps steps(sd, flat_below);
  bootstrap_fit fit{std::vector<float>(3, 0.0f)};  // tau, theta0, theta1
  fit.value[kFitTau] = 10.0f;
  fit.value[kFitTheta0] = 1.0f;
  fit.value[kFitTheta1] = 50.0f;
  bootstrap_settings s;
  s.inversion_simulations = simulations;
  s.threads = threads;
  s.seed_value = 4242;
  s.theta1_cap = 1000.0f;
  std::vector<float> x(kRunArraySize, 0.0f), y(kRunArraySize, 0.0f);
  return run_test_inversion(steps, fit, s, x.data(), y.data(), 20);
}

TEST(TestInversion, NormalEstimateGivesTheExactEqualTailedInterval) {
  const double sd = 2.0;
  const inversion_outcome o = invert(sd, -1.0, 2, 999);
  ASSERT_TRUE(o.ran);
  const float fit[kCalParameters] = {10.0f, 1.0f, 50.0f};
  const std::vector<calibrated_level> levels = inversion_levels(o, fit);
  ASSERT_EQ(levels.size(), 3u);
  // z at 1 - alpha/2 for alpha 0.01, 0.05, 0.1.
  const double z[3] = {2.5758293, 1.9599640, 1.6448536};
  // SE of a bound: sd x SE(p) / phi(z), SE(p) = sqrt(t (1 - t) / 999) at the
  // tail t = alpha/2: 0.30, 0.17 and 0.16; tolerances about 2.5 SE (halving
  // alpha/2 would move the 95% bounds by 0.63, a wrong tail by far more).
  const double tolerance[3] = {0.8, 0.45, 0.45};
  for (int l = 0; l < 3; ++l) {
    const calibrated_side& lo = levels[l].lower[kCalTau];
    const calibrated_side& up = levels[l].upper[kCalTau];
    ASSERT_TRUE(lo.bounded) << "level " << l;
    ASSERT_TRUE(up.bounded) << "level " << l;
    EXPECT_NEAR(lo.value, 10.0 - z[l] * sd, tolerance[l]) << "level " << l;
    EXPECT_NEAR(up.value, 10.0 + z[l] * sd, tolerance[l]) << "level " << l;
  }
  // theta0 and theta1 never move the estimates of this model: no value is
  // rejected, every side runs to the floor or the cap unbounded.
  for (int k : {kCalTheta0, kCalTheta1}) {
    EXPECT_FALSE(levels[1].lower[k].bounded);
    EXPECT_FALSE(levels[1].upper[k].bounded);
    EXPECT_TRUE(o.sides[k][0].at_limit);
    EXPECT_TRUE(o.sides[k][1].at_limit);
  }
}

TEST(TestInversion, SameTestsForAnyNumberOfThreads) {
  const inversion_outcome a = invert(2.0, -1.0, 1, 120);
  const inversion_outcome b = invert(2.0, -1.0, 3, 120);
  for (int k = 0; k < kCalParameters; ++k)
    for (int side = 0; side < 2; ++side) {
      const auto& pa = a.sides[k][side].points;
      const auto& pb = b.sides[k][side].points;
      ASSERT_EQ(pa.size(), pb.size());
      for (size_t i = 0; i < pa.size(); ++i) {
        EXPECT_EQ(pa[i].value, pb[i].value);
        EXPECT_EQ(pa[i].p, pb[i].p);
        EXPECT_EQ(pa[i].simulations, pb[i].simulations);
      }
    }
}

TEST(TestInversion, ASideNoValueRejectsIsNotBounded) {
  // Below 9 the estimate no longer follows tau: p stays near 1/2 down to the
  // floor.
  const inversion_outcome o = invert(2.0, 9.0, 2, 199);
  const float fit[kCalParameters] = {10.0f, 1.0f, 50.0f};
  const std::vector<calibrated_level> levels = inversion_levels(o, fit);
  EXPECT_TRUE(o.sides[kCalTau][0].at_limit);
  EXPECT_LT(o.sides[kCalTau][0].points.back().value, 1e-3);
  EXPECT_FALSE(levels[1].lower[kCalTau].bounded);
  EXPECT_TRUE(levels[1].upper[kCalTau].bounded);
}

TEST(TestInversion, BoundsAreReadBetweenTheLastValueKeptAndTheFirstRejected) {
  inversion_outcome o;
  o.ran = true;
  auto point = [](double v, double p) {
    inversion_point pt;
    pt.value = v;
    pt.p = p;
    pt.simulations = 99;
    return pt;
  };
  o.sides[kCalTau][0].points = {point(9, 0.2), point(8, 0.03), point(7.5, 0.01)};
  o.sides[kCalTau][1].points = {point(12, 0.004)};
  const float fit[kCalParameters] = {10.0f, 1.0f, 50.0f};
  const std::vector<calibrated_level> levels = inversion_levels(o, fit);
  // 95% (tail 0.025): between (8, 0.03) and (7.5, 0.01), a quarter of the
  // way in ln v.  90% (tail 0.05): between (9, 0.2) and (8, 0.03), 0.15 /
  // 0.17 of the way.  99% (tail 0.005): never reached, not at a limit
  // either: not bounded.
  EXPECT_NEAR(levels[1].lower[kCalTau].value, 8.0 * std::pow(7.5 / 8.0, 0.25), 1e-4);
  EXPECT_NEAR(levels[2].lower[kCalTau].value, 9.0 * std::pow(8.0 / 9.0, 0.15 / 0.17), 1e-4);
  EXPECT_FALSE(levels[0].lower[kCalTau].bounded);
  // Upper side: the first value rejects at every level; read from the fit
  // (p = 1/2 there): tail 0.025 at (0.5 - 0.025) / (0.5 - 0.004) of ln(12/10).
  EXPECT_NEAR(levels[1].upper[kCalTau].value, 10.0 * std::pow(1.2, 0.475 / 0.496), 1e-4);
  EXPECT_EQ(levels[1].upper[kCalTau].tested, 1);
  EXPECT_EQ(levels[1].lower[kCalTau].tested, 3);
}

}  // namespace
