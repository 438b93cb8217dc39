#include "numeric/deviates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

std::vector<double> draw(long seed, int n) {
  long idum = seed;
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(ran3(&idum));
  return v;
}

TEST(Ran3, NegativeSeedRestartsTheStreamDeterministically) {
  auto a = draw(-389467, 1000);
  auto b = draw(-389467, 1000);
  EXPECT_EQ(a, b);
  auto c = draw(-1, 5);
  auto d = draw(-1, 5);
  EXPECT_EQ(c, d);
  EXPECT_NE(a[0], c[0]);
}

TEST(Ran3, SeedIsSetToOneAndPositiveSeedContinues) {
  long idum = -42;
  double first = ran3(&idum);
  EXPECT_EQ(idum, 1);
  long other = 77;  // ignored: the stream continues
  double second = ran3(&other);
  EXPECT_EQ(other, 77);
  auto again = draw(-42, 2);
  EXPECT_EQ(again[0], first);
  EXPECT_EQ(again[1], second);
}

TEST(Ran3, ValuesAreMultiplesOfOneBillionthInUnitInterval) {
  for (long seed : {-1L, -161803398L, -123456789L, -7L}) {
    long idum = seed;
    for (int i = 0; i < 20000; ++i) {
      double u = ran3(&idum);
      ASSERT_GE(u, 0.0);
      ASSERT_LT(u, 1.0);
      double scaled = u * 1e9;
      ASSERT_NEAR(scaled, std::round(scaled), 1e-3);
    }
  }
}

TEST(Ran3, MeanAndVarianceOfUniforms) {
  long idum = -2024;
  const int n = 200000;
  double s = 0, s2 = 0;
  for (int i = 0; i < n; ++i) {
    double u = ran3(&idum);
    s += u;
    s2 += u * u;
  }
  double mean = s / n, var = s2 / n - mean * mean;
  // Standard error of the mean: sqrt(1/12 / n) ~ 6.5e-4; allow 5 of them.
  EXPECT_NEAR(mean, 0.5, 5 * std::sqrt(1.0 / 12 / n));
  EXPECT_NEAR(var, 1.0 / 12, 0.002);
}

TEST(GammaDeviates, NonPositiveShapesGiveZero) {
  EXPECT_EQ(igamma_dev(0), 0.0);
  EXPECT_EQ(igamma_dev(-3), 0.0);
  EXPECT_EQ(gamma_dev(-2.0), 0.0);
  EXPECT_EQ(gamma_dev(0.0), 0.0);
}

TEST(GammaDeviates, NonFiniteShapesGiveZero) {
  EXPECT_EQ(gamma_dev(std::nan("")), 0.0);
  EXPECT_EQ(gamma_dev(HUGE_VAL), 0.0);
  EXPECT_EQ(gamma_dev(-HUGE_VAL), 0.0);
}

TEST(GammaDeviates, WholeShapeUsesTheIntegerRoutineOnly) {
  for (int ia : {3, 8}) {
    long idum = -99;
    ran3(&idum);
    double g = gamma_dev(ia);
    idum = -99;
    ran3(&idum);
    double h = igamma_dev(ia);
    EXPECT_EQ(g, h) << ia;
  }
}

// Mean and variance of a gamma(a, 1) sample are both a.
void check_gamma_moments(double a, int n, long seed) {
  long idum = seed;
  ran3(&idum);
  double s = 0, s2 = 0;
  for (int i = 0; i < n; ++i) {
    double g = gamma_dev(a);
    ASSERT_GE(g, 0.0);
    s += g;
    s2 += g * g;
  }
  double mean = s / n, var = s2 / n - mean * mean;
  double se_mean = std::sqrt(a / n);
  // Var of the sample variance: (mu4 - sigma^4)/n with mu4 = 3a^2 + 6a.
  double se_var = std::sqrt((3 * a * a + 6 * a - a * a) / n);
  EXPECT_NEAR(mean, a, 5 * se_mean) << "a=" << a;
  EXPECT_NEAR(var, a, 5 * se_var) << "a=" << a;
}

TEST(GammaDeviates, MomentsMatchTheShape) {
  check_gamma_moments(0.25, 200000, -11);
  check_gamma_moments(1.0, 100000, -12);
  check_gamma_moments(2.5, 100000, -13);
  check_gamma_moments(7.0, 100000, -14);
  check_gamma_moments(30.0, 100000, -15);
}

// Shapes whose integer part is beyond the int range (it was once cast to
// int): the same moments, here with a relative spread of 1 / sqrt(a).
TEST(GammaDeviates, ShapesBeyondTheIntRange) {
  check_gamma_moments(2147483648.5, 20000, -16);
  check_gamma_moments(1e11, 20000, -17);
  // Far beyond: every deviate stays within a millionth of the shape.
  long idum = -18;
  ran3(&idum);
  for (int i = 0; i < 100; ++i) {
    const double g = gamma_dev(1e300);
    ASSERT_TRUE(std::isfinite(g));
    EXPECT_NEAR(g / 1e300, 1.0, 1e-6);
  }
}

// Below the int limit the shape's integer part runs the same operations as
// before, so the deviates of igamma_dev and of whole shapes agree bit for bit
// also near 2^31.
TEST(GammaDeviates, LargestIntShapeMatchesTheIntegerRoutine) {
  long idum = -19;
  ran3(&idum);
  const double g = gamma_dev(2147483647.0);
  idum = -19;
  ran3(&idum);
  EXPECT_EQ(g, igamma_dev(2147483647));
}

void check_poisson(float mean, int n, long seed) {
  long idum = seed;
  double s = 0, s2 = 0;
  for (int i = 0; i < n; ++i) {
    float k = poidev(mean, &idum);
    ASSERT_GE(k, 0.0f);
    ASSERT_EQ(k, std::floor(k));
    s += k;
    s2 += static_cast<double>(k) * k;
  }
  double m = s / n, var = s2 / n - m * m;
  EXPECT_NEAR(m, mean, 5 * std::sqrt(mean / n)) << mean;
  EXPECT_NEAR(var, mean, 5 * std::sqrt((mean + 2.0 * mean * mean) / n)) << mean;
}

TEST(Poisson, BothSidesOfTwelve) {
  check_poisson(0.3f, 100000, -21);
  check_poisson(11.9f, 100000, -22);  // product method
  check_poisson(12.0f, 100000, -23);  // rejection method
  check_poisson(150.0f, 50000, -24);
}

TEST(Poisson, ZeroMeanGivesZero) {
  long idum = -5;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(poidev(0.0f, &idum), 0.0f);
}

}  // namespace
