#ifndef TESTS_MUTAB_STATE_UTIL_H
#define TESTS_MUTAB_STATE_UTIL_H

#include <cstring>

#include "mutab/mutabn.h"

namespace mutabtest {

// Copies the whole state of the matrix, so that one step can be checked
// against the term-by-term evaluation at a length it would need minutes
// to reach.
inline void copy_state(const mutabn& from, mutabn& to) {
  to.n_cur = from.n_cur;
  to.n_cols = from.n_cols;
  for (int k = 0; k <= from.n_cur + 1; ++k)
    std::memcpy(to.H.H[k], from.H.H[k], sizeof(double) * 1002);
}

}  // namespace mutabtest

#endif
