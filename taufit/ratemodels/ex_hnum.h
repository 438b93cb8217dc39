#ifndef TAUFIT_RATEMODELS_EX_HNUM_H
#define TAUFIT_RATEMODELS_EX_HNUM_H

#include <string>

// Square single-precision probability table: table[d][h] is the probability
// of d differing sites given h mutation hits.  Only rows 0 .. last_diff and
// columns 0 .. n_hits - 1 hold values.
class Ex_HNum {
 public:
  float** table = nullptr;  // dim rows of dim values; null when empty
  int dim = 0;
  int n_sites = 0;
  int n_hits = 1000;
  int last_diff = 0;

  Ex_HNum() = default;
  ~Ex_HNum();
  Ex_HNum(const Ex_HNum&) = delete;
  Ex_HNum& operator=(const Ex_HNum&) = delete;

  // Allocates a dim x dim table (releasing any old one).  1 on success, 0
  // (with table null) when memory runs out.
  int allocate(int new_dim);
  // Frees the table; harmless when it is already null.
  void release();
};

#endif
