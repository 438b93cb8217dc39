/*
 * Evaluates ln Gamma by a six-term series, in double and in long double, and derives ln n! from
 * it. One process-wide setting, g_arith, reaches the one-argument gammlnl and through it factlnl,
 * which keeps its results for n from 2 to 100. The table does not record which arithmetic filled
 * it, so set_lgamma_arith belongs before the first factlnl call.
 */
#include "numeric/log_gamma.h"

#include <cmath>
#include "common/status.h"

namespace {

// Lanczos approximation of ln Gamma in the Numerical Recipes form:
//   ln Gamma(x) = (x + 0.5) ln(x + 5.5) - (x + 5.5)
//               + ln( sqrt(2 pi) (c0 + sum_j c_j / (x + j)) / x )
const double kCof[6] = {76.18009172947146,     -86.50532032941677,
                        24.01409824083091,     -1.231739572450155,
                        0.1208650973866179e-2, -0.5395239384953e-5};
// The same coefficients, the double values widened exactly.
const long double kCofL[6] = {(long double)76.18009172947146,
                              (long double)-86.50532032941677,
                              (long double)24.01409824083091,
                              (long double)-1.231739572450155,
                              (long double)0.1208650973866179e-2,
                              (long double)-0.5395239384953e-5};

lgamma_arith g_arith = lgamma_arith::estimation;

long double g_fact_cache[101];  // 0 means "not computed yet"

}  // namespace

void set_lgamma_arith(lgamma_arith a) { g_arith = a; }
lgamma_arith get_lgamma_arith() { return g_arith; }

double gammln(double xx) {
  double x = xx;
  double y = xx;
  double tmp = x + 5.5;
  tmp -= (x + 0.5) * std::log(tmp);
  double ser = 1.000000000190015;
  // y is raised before each division, so the divisors run from x + 1 to x + 6: for xx = 1 they are
  // 2 to 7.
  for (int j = 0; j <= 5; ++j) ser += kCof[j] / ++y;
  return -tmp + std::log(2.5066282746310005 * ser / x);
}

long double gammlnl(long double xx, lgamma_arith a) {
  long double x = xx;
  long double y = xx;
  long double tmp = x + 5.5L;
  if (a == lgamma_arith::estimation)
    tmp -= (x + 0.5L) * std::log(static_cast<double>(tmp));
  else
    tmp -= (x + 0.5L) * std::log(tmp);
  long double ser = 1.000000000190015L;
  for (int j = 0; j <= 5; ++j) ser += kCofL[j] / ++y;
  return -tmp + std::log(2.5066282746310005L * ser / x);
}

long double gammlnl(long double xx) { return gammlnl(xx, g_arith); }

long double factlnl(int n) {
  if (n < 0) {
    note() << "factlnl(int n) negative factorial: setting it to zero\n";
    return 0.0L;
  }
  if (n <= 1) return 0.0L;
  if (n <= 100) {
    // Zero can mark an empty slot because n is at least 2 here, and ln 2 is already about 0.69.
    if (g_fact_cache[n] != 0.0L) return g_fact_cache[n];
    // n! is Gamma(n + 1), so n = 5 is evaluated at 6 and gives ln 120, about 4.79.
    return g_fact_cache[n] = gammlnl(static_cast<long double>(n + 1.0));
  }
  return gammlnl(static_cast<long double>(n + 1.0));
}

bool factlnl_cached(int n) { return n >= 0 && n <= 100 && g_fact_cache[n] != 0.0L; }
