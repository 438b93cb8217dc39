#ifndef TESTS_MUTAB_ENGINE_UTIL_H
#define TESTS_MUTAB_ENGINE_UTIL_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "mutab/mutabn.h"
#include "numeric/log_gamma.h"
#include "tests/support/scoped.h"

namespace mutabtest {

// A fresh engine with the given rates (as loaded, unnormalised is fine: only
// shares matter) and transition bias, alph filled as the program does.
inline std::unique_ptr<mutabn> make_engine(const std::vector<double>& rates, float tb,
                                           bool term_by_term = false) {
  set_lgamma_arith(lgamma_arith::generator);
  auto e = std::make_unique<mutabn>();
  for (size_t i = 0; i < rates.size(); ++i) e->rates[i] = rates[i];
  e->n_rates = static_cast<int>(rates.size());
  e->tr_bias = tb;
  e->tv_prob = (1 - tb) / 2;
  e->init_alph(1001);
  e->term_by_term = term_by_term;
  return e;
}

// Rates and transition bias of an engine under test, with a name for messages.
struct RateSetup {
  const char* name;
  std::vector<double> rates;
  float tb;
};

inline void grow_quietly(mutabn& e, int n) {
  testsupport::CoutCapture quiet;
  e.p_val(n, 0, 0);
}

// Bit-for-bit equality of the current matrices of two engines.
inline void expect_same_bits(const mutabn& a, const mutabn& b, const char* what) {
  ASSERT_EQ(a.n_cur, b.n_cur);
  ASSERT_EQ(a.n_cols, b.n_cols);
  for (int k = 0; k <= a.n_cur; ++k)
    ASSERT_EQ(std::memcmp(a.H.H[k], b.H.H[k], sizeof(double) * (a.n_cols + 1)), 0)
        << what << ": row " << k << " of H_" << a.n_cur;
}

}  // namespace mutabtest

#endif
