#include "mutab/hnum.h"

#include "numeric/square_table.h"

int My_HNum::create(const int size) {
  delete_H();
  if (size < 0) return 0;
  // Value-initialised: every entry starts at 0, also the last row and
  // column, which the step reads before it has written them.
  H = square_table::allocate<double>(size + 1);
  if (!H) return 0;
  dim = size + 1;
  return 1;
}

void My_HNum::delete_H() {
  square_table::release(H, dim);
  dim = 0;
}
