#ifndef TESTS_MUTAB_ENGINE_UTIL_H
#define TESTS_MUTAB_ENGINE_UTIL_H

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mutab/mutabn.h"
#include "numeric/log_gamma.h"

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

// Captures standard output while alive.
class CoutCapture {
 public:
  CoutCapture() : old_(std::cout.rdbuf(buf_.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(old_); }
  std::string text() const { return buf_.str(); }

 private:
  std::ostringstream buf_;
  std::streambuf* old_;
};

inline void grow_quietly(mutabn& e, int n) {
  CoutCapture quiet;
  e.p_val(n, 0, 0);
}

}  // namespace mutabtest

#endif
