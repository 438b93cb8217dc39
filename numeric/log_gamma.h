#ifndef NUMERIC_LOG_GAMMA_H
#define NUMERIC_LOG_GAMMA_H

// Log-gamma and cached log-factorials shared by taufit and mutab.

// The two programs evaluate the first logarithm of the extended-precision
// log-gamma differently: taufit in double, mutab in long double.  Each
// program selects its arithmetic once at start-up; taufit's is the default.
enum class lgamma_arith { estimation, generator };

void set_lgamma_arith(lgamma_arith a);
lgamma_arith get_lgamma_arith();

// ln Gamma(xx), xx > 0, Lanczos approximation (Numerical Recipes gammln).
double gammln(double xx);

// ln Gamma(xx) in long double, first logarithm as chosen by set_lgamma_arith.
long double gammlnl(long double xx);
long double gammlnl(long double xx, lgamma_arith a);

// ln n!, cached for n <= 100.  n < 0 prints a message and gives 0.
long double factlnl(int n);

// Test hook: true when factlnl(n) has stored its value (0 <= n <= 100).
bool factlnl_cached(int n);

#endif
