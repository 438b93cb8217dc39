/*
 * Compares the log-gamma function, in its default form and in both selectable arithmetics, with
 * known values and with the standard library, then checks the log-factorial built on it. The
 * log-factorial relies on n! = Gamma(n + 1), so n is compared with log-gamma at n + 1. Two pieces
 * of state outlive a call and matter here: the stored factorials and the selected arithmetic.
 */
#include "numeric/log_gamma.h"

#include <gtest/gtest.h>

#include "common/status.h"

#include <cmath>

#include "tests/support/scoped.h"

namespace {

using testsupport::CoutCapture;

// Gamma(0.5) is sqrt(pi) and Gamma(10) is 9! = 362880. At x = 101 the logarithm is about 364,
// hence the wider tolerance.
TEST(LogGamma, KnownValues) {
  struct Case { double x; double expected; double tol; };
  const Case cases[] = {
      {1.0, 0.0, 1e-9},
      {2.0, 0.0, 1e-9},
      {0.5, std::log(std::sqrt(M_PI)), 1e-9},
      {10.0, std::log(362880.0), 1e-9},
      {101.0, std::lgamma(101.0), 1e-7},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(gammln(c.x), c.expected, c.tol) << "x=" << c.x;
    EXPECT_NEAR(static_cast<double>(gammlnl(c.x, lgamma_arith::estimation)), c.expected, c.tol)
        << "x=" << c.x;
    EXPECT_NEAR(static_cast<double>(gammlnl(c.x, lgamma_arith::generator)), c.expected, c.tol)
        << "x=" << c.x;
  }
}

TEST(LogGamma, TheTwoArithmeticsAgreeBeyondTheApproximation) {
  for (double x = 0.25; x < 2000; x *= 1.7) {
    long double a = gammlnl(x, lgamma_arith::estimation);
    long double b = gammlnl(x, lgamma_arith::generator);
    // The bound is relative for large values; the added 1 keeps it usable near x = 1 and x = 2,
    // where the logarithm passes through zero.
    EXPECT_LE(std::fabs(static_cast<double>(a - b)), 1e-12 * (1 + std::fabs(static_cast<double>(b))));
  }
}

TEST(LogFactorial, ValuesAndCacheRules) {
  EXPECT_FALSE(factlnl_cached(0));
  EXPECT_EQ(factlnl(0), 0.0L);
  EXPECT_EQ(factlnl(1), 0.0L);
  EXPECT_FALSE(factlnl_cached(0));
  EXPECT_FALSE(factlnl_cached(1));

  EXPECT_NEAR(static_cast<double>(factlnl(5)), std::log(120.0), 1e-10);
  EXPECT_TRUE(factlnl_cached(5));
  EXPECT_NEAR(static_cast<double>(factlnl(20)), std::lgamma(21.0), 1e-9 * std::lgamma(21.0));

  // This holds only if nothing earlier in the process asked for 100, the largest argument that is
  // stored.
  EXPECT_FALSE(factlnl_cached(100));
  long double f100 = factlnl(100);
  EXPECT_TRUE(factlnl_cached(100));
  EXPECT_EQ(factlnl(100), f100);
  EXPECT_NEAR(static_cast<double>(f100), std::lgamma(101.0), 1e-9 * std::lgamma(101.0));

  // Above 100 nothing is stored and every call evaluates afresh, identically.
  EXPECT_FALSE(factlnl_cached(101));
  EXPECT_EQ(factlnl(101), gammlnl(102.0L));
  EXPECT_FALSE(factlnl_cached(101));
  EXPECT_NEAR(static_cast<double>(factlnl(1000)), std::lgamma(1001.0), 1e-9 * std::lgamma(1001.0));
}

TEST(LogFactorial, NegativeArgumentLeavesANoteAndGivesZero) {
  CoutCapture cap;
  EXPECT_EQ(factlnl(-1), 0.0L);
  EXPECT_EQ(cap.str(), "");
  EXPECT_EQ(take_notes(), "factlnl(int n) negative factorial: setting it to zero\n");
}

TEST(LogFactorial, FollowsTheSelectedArithmetic) {
  // factlnl(200) is never cached, so it shows the current setting.
  set_lgamma_arith(lgamma_arith::generator);
  EXPECT_EQ(factlnl(200), gammlnl(201.0L, lgamma_arith::generator));
  // The selection stays in force after the test, which therefore ends on estimation.
  set_lgamma_arith(lgamma_arith::estimation);
  EXPECT_EQ(factlnl(200), gammlnl(201.0L, lgamma_arith::estimation));
}

}  // namespace
