// The simulator against expectations derived here: coalescent times under
// each size history, Watterson's E[S], and the expected differences of a
// pair over few sites with gamma rates and a transition bias (computed
// with the standard library's generators, without a genealogy).

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "abcfit/abcfit.h"

namespace {

using abcfit::Deletion;
using abcfit::History;
using abcfit::Matrix;
using abcfit::Shape;

Shape plain_shape(std::size_t n, std::size_t sites) {
  Shape s;
  s.n = n;
  s.sites = sites;
  s.special.n = n;
  return s;
}

struct Moments {
  double mean = 0, se = 0;
};

// Mean and its standard error of a statistic over R simulations.
Moments simulate(const Shape& shape, const History& h, double alpha, double bias, std::size_t R, const char* name,
                 std::uint64_t seed = 7) {
  auto w = abcfit::make_workspace();
  const neutrality::EwensTable table(shape.n);
  const int j = abcfit::statistic_index(name);
  double sum = 0, sum2 = 0;
  Matrix m;
  for (std::size_t r = 0; r < R; ++r) {
    neutrality::Rng rng = neutrality::replicate_rng(seed, 1, r);
    abcfit::simulate_sample(shape, h, alpha, bias, rng, *w, m);
    const double x = abcfit::sample_statistics(m, Deletion::Pairwise, table)[j];
    sum += x;
    sum2 += x * x;
  }
  Moments mo;
  mo.mean = sum / R;
  mo.se = std::sqrt((sum2 / R - mo.mean * mo.mean) / R);
  return mo;
}

const abcfit::Model& model(const char* name) { return *abcfit::find_model(name); }

TEST(AbcfitSimulate, ConstantSizeInfiniteSites) {
  // Nearly infinite sites: E[S] = theta a1 (Watterson 1975), E[k] = theta.
  const double theta = 2;
  const Shape shape = plain_shape(10, 1000000);
  const History h = model("constant").history({theta}, 0);
  const Moments S = simulate(shape, h, 0, 0.95, 3000, "S");
  EXPECT_NEAR(S.mean, theta * neutrality::harmonic1(10), 4 * S.se);
  const Moments k = simulate(shape, h, 0, 0.95, 3000, "mean");
  EXPECT_NEAR(k.mean, theta, 4 * k.se);
}

// A pair: its differences are Poisson(T), T its coalescence time.
TEST(AbcfitSimulate, PairUnderEachHistory) {
  const double tau = 3, theta0 = 1, theta1 = 10, M = 2;
  const Shape shape = plain_shape(2, 1000000);
  // Sudden: E[T] = int_0^tau t e^{-t/theta1} dt / theta1 + e^{-tau/theta1} (tau + theta0)
  //              = theta1 (1 - e^{-tau/theta1}) + e^{-tau/theta1} theta0.
  {
    const double p = std::exp(-tau / theta1);
    const double expected = theta1 * (1 - p) + p * theta0;
    const Moments k = simulate(shape, model("demographic").history({tau, theta0, theta1}, 0), 0, 0.95, 20000, "mean");
    EXPECT_NEAR(k.mean, expected, 4 * k.se);
  }
  // Exponential: E[T] = int_0^tau e^{-L(t)} dt + e^{-L(tau)} theta0 with
  // L(t) = (e^{g t} - 1) / (g theta1), g = ln(theta1 / theta0) / tau.
  {
    const double g = std::log(theta1 / theta0) / tau;
    auto L = [&](double t) { return (std::exp(g * t) - 1) / (g * theta1); };
    const int steps = 20000;
    double integral = 0;
    for (int i = 0; i < steps; ++i) {
      const double a = tau * i / steps, b = tau * (i + 1) / steps;
      integral += (b - a) / 6 * (std::exp(-L(a)) + 4 * std::exp(-L((a + b) / 2)) + std::exp(-L(b)));
    }
    const double expected = integral + std::exp(-L(tau)) * theta0;
    const Moments k = simulate(shape, model("exponential").history({tau, theta0, theta1}, 0), 0, 0.95, 20000, "mean");
    EXPECT_NEAR(k.mean, expected, 4 * k.se);
  }
  // Range expansion, nearly infinite islands: together in a deme the pair
  // leaves that state at a = (1 + M) / theta1, by a join with probability
  // 1 / (1 + M); apart or reaching tau, it joins tau + Exp(theta0).
  {
    const double a = (1 + M) / theta1, e = std::exp(-a * tau);
    const double expected = (1 / (1 + M)) * (1 - e * (1 + a * tau)) / a +
                            (M / (1 + M)) * (1 - e) * (tau + theta0) + e * (tau + theta0);
    const Moments k =
        simulate(shape, model("spatial").history({tau, theta0, theta1, M}, 100000), 0, 0.95, 20000, "mean");
    EXPECT_NEAR(k.mean, expected, 4 * k.se);
  }
}

// Few sites, gamma rates and a transition bias: a pair under constant size
// gets H ~ Poisson(T) hits, T ~ Exp(mean theta), spread over the sites by
// rates r_i ~ Gamma(alpha); a site hit h times differs unless the hits'
// kinds cancel: with transitions x^2 (probability b) and transversions x^1,
// x^3 (each (1 - b)/2), on Z2 x Z2 P(same) = (1 + (2b - 1)^h + 2 (-b)^h) / 4.
TEST(AbcfitSimulate, FiniteSitesGammaRatesBias) {
  const double theta = 6;
  const std::size_t L = 20;
  for (const double alpha : {0.3, 2.0}) {
    for (const double b : {0.95, 0.5}) {
      SCOPED_TRACE("alpha " + std::to_string(alpha) + " bias " + std::to_string(b));
      std::mt19937_64 gen(11);
      std::exponential_distribution<double> T(1 / theta);
      std::gamma_distribution<double> rate(alpha, 1.0);
      const std::size_t R = 40000;
      double sum = 0, sum2 = 0;
      for (std::size_t r = 0; r < R; ++r) {
        std::poisson_distribution<int> hits(T(gen));
        const int H = hits(gen);
        std::vector<double> rates(L);
        for (double& x : rates) x = rate(gen);
        std::discrete_distribution<std::size_t> site(rates.begin(), rates.end());
        std::vector<int> per(L, 0);
        for (int k = 0; k < H; ++k) ++per[site(gen)];
        double d = 0;
        for (int h : per) d += 1 - (1 + std::pow(2 * b - 1, h) + 2 * std::pow(-b, h)) / 4;
        sum += d;
        sum2 += d * d;
      }
      const double expected = sum / R, se_expected = std::sqrt((sum2 / R - expected * expected) / R);
      const Moments k = simulate(plain_shape(2, L), model("constant").history({theta}, 0), alpha, b, 40000, "mean");
      EXPECT_NEAR(k.mean, expected, 4 * std::hypot(k.se, se_expected));
    }
  }
}

TEST(AbcfitSimulate, MissingCellsAsInTheData) {
  Matrix data;
  data.n = 3;
  data.columns = 6;
  data.cells = {0, 5, 1, 2, 3, 0,  //
                0, 1, 4, 2, 3, 5,  //
                0, 1, 1, 2, 3, 0};
  const Shape shape = abcfit::shape_of(data, Deletion::Pairwise);
  ASSERT_EQ(shape.special_columns, (std::vector<std::size_t>{1, 2, 5}));
  auto w = abcfit::make_workspace();
  Matrix m;
  for (std::uint64_t r = 0; r < 200; ++r) {
    neutrality::Rng rng = neutrality::replicate_rng(3, 1, r);
    abcfit::simulate_sample(shape, model("constant").history({5.0}, 0), 0.5, 0.9, rng, *w, m);
    ASSERT_EQ(m.columns + m.omitted_complete, 6u);
    // The special columns are held, with the data's non-base cells.
    std::size_t found = 0;
    for (std::size_t c = 0; c < m.columns; ++c) {
      std::size_t specials = 0;
      for (std::size_t i = 0; i < 3; ++i) specials += m.at(i, c) > abcfit::kT;
      found += specials;
    }
    EXPECT_EQ(found, 3u);
    for (std::uint8_t code : m.cells) EXPECT_LE(code, abcfit::kMissing);
  }
}

}  // namespace
