#ifndef TESTS_SUPPORT_OCCUPANCY_TABLE_H
#define TESTS_SUPPORT_OCCUPANCY_TABLE_H

// A class table with a closed form, shared by the tests and the benchmarks.

#include <algorithm>
#include <vector>

#include "taufit/ratemodels/ex_hnum.h"

namespace testsupport {

// Table of a class of m equal-rate sites where a site differs once it has
// been hit (no back mutation): d = number of distinct sites among h uniform
// hits.  Built by the occupancy recursion
//   P_{h+1}(d) = P_h(d) d / m + P_h(d - 1) (m - d + 1) / m,  P_0(0) = 1,
// in double, so every column sums to 1.  Shaped like a loaded table file
// (rows 0 .. m, `cols` hit columns).
inline void fill_occupancy_table(Ex_HNum& t, int m, int cols) {
  t.allocate(std::max(m, cols) + 2);
  t.last_diff = m;
  t.n_hits = cols;
  t.n_sites = m;
  std::vector<double> p(m + 1, 0.0), q(m + 1, 0.0);
  p[0] = 1.0;
  for (int h = 0; h < cols; ++h) {
    for (int d = 0; d <= m; ++d) t.table[d][h] = static_cast<float>(p[d]);
    for (int d = 0; d <= m; ++d) {
      q[d] = p[d] * d / m;
      if (d > 0) q[d] += p[d - 1] * (m - d + 1) / m;
    }
    p.swap(q);
  }
}

}  // namespace testsupport

#endif
