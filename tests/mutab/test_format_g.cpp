/*
 * Holds format_g to the C library's "%g", character for character. fast() and library() turn the
 * same double into text by the two routes, and the tests compare the strings over edge cases,
 * random bits, tiny values and the neighbours of rounding ties. The generators have fixed seeds,
 * and the random sweeps report a failing value in hexfloat because six digits would not identify
 * it.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "mutab/format_g.h"

namespace {

std::string library(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string fast(double v) {
  char buf[kFormatGMax + 1];
  const int len = format_g(v, buf);
  // The returned length leaves out the terminator, for which the buffer has its one extra byte.
  EXPECT_EQ(static_cast<size_t>(len), std::strlen(buf));
  return buf;
}

double from_bits(uint64_t b) {
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

TEST(FormatG, FixedCases) {
  // 999999.5 rounds up to seven digits and so becomes 1e+06, while 999999.4999 stays 999999.
  // 1234565 and 1234575 are exact ties at the sixth digit.
  const double cases[] = {0.0, -0.0, 1.0, 0.5, 0.1, 0.0001, 0.00009999995, 0.000099999949,
                          1e-5, 123456.0, 999999.0, 999999.5, 999999.4999, 1e6, 1234565.0,
                          1234575.0, 2.5, 0.125, 1e-300, 4.9e-324, DBL_MIN, DBL_MAX,
                          9.9999949999, 9.999995, 0.90375, 1.0 - 1e-16, 1e100, 1e-100,
                          3.0e-310, 123.456789, -7.25e-12, 100000.0, 1e-4, 1e5};
  for (double v : cases) EXPECT_EQ(fast(v), library(v)) << "value " << v;
}

TEST(FormatG, NonFiniteGoToTheLibrary) {
  EXPECT_EQ(fast(HUGE_VAL), library(HUGE_VAL));
  EXPECT_EQ(fast(-HUGE_VAL), library(-HUGE_VAL));
  EXPECT_EQ(fast(std::nan("")), library(std::nan("")));
}

// Every exponent, both signs: random bit patterns.
TEST(FormatG, RandomBitPatterns) {
  std::mt19937_64 gen(12345);
  for (int i = 0; i < 400000; ++i) {
    const double v = from_bits(gen());
    // NaN and the infinities have their own test above.
    if (!std::isfinite(v)) continue;
    ASSERT_EQ(fast(v), library(v)) << std::hexfloat << v;
  }
}

// Subnormals and the bottom of the normal range, where H tables put their tails.
TEST(FormatG, SubnormalAndTinyValues) {
  std::mt19937_64 gen(777);
  for (int i = 0; i < 200000; ++i) {
    const uint64_t mant = gen() & ((uint64_t(1) << 52) - 1);
    const uint64_t expo = gen() % 4;  // subnormal and the first normal binades
    // The sign bit stays 0; exponent field 0 gives the subnormals and 1 to 3 the normal binades.
    const double v = from_bits((expo << 52) | mant);
    ASSERT_EQ(fast(v), library(v)) << std::hexfloat << v;
  }
}

// Probabilities: uniform and log-uniform values in (0, 1], near the
// switches between fixed and exponent notation and near rounding ties of
// 6 digits.
TEST(FormatG, ProbabilitiesAndRoundingNeighbourhoods) {
  std::mt19937_64 gen(99);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_real_distribution<double> expo(-330.0, 7.0);
  for (int i = 0; i < 200000; ++i) {
    const double u = unit(gen);
    ASSERT_EQ(fast(u), library(u)) << std::hexfloat << u;
    const double l = std::pow(10.0, expo(gen));
    ASSERT_EQ(fast(l), library(l)) << std::hexfloat << l;
  }
  for (int e = -320; e <= 20; ++e) {
    for (int d = 100000; d < 1000000; d += 9973) {
      // d has six digits, so d + 0.5 lies halfway between two results: d = 100000 and e = 0 give
      // 1.000005, between 1 and 1.00001. The product is seldom exact in binary, hence the
      // neighbours on both sides.
      const double tie = (d + 0.5) * std::pow(10.0, e - 5);
      for (double v : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1e300)})
        ASSERT_EQ(fast(v), library(v)) << std::hexfloat << v;
    }
    const double p = std::pow(10.0, e);
    // Just below a power of ten the rounding may carry into the next decade: 0.9999995 p is on
    // that edge, 0.99999949 p stays below it.
    for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, 1e300), p * 0.9999995,
                     p * 0.99999949})
      ASSERT_EQ(fast(v), library(v)) << std::hexfloat << v;
  }
}

}  // namespace
