/*
 * Keeps table and dim paired, since square_table takes both to free the rows.
 */
#include "taufit/ratemodels/ex_hnum.h"

#include "numeric/square_table.h"

Ex_HNum::~Ex_HNum() { release(); }

int Ex_HNum::allocate(int new_dim) {
  // Must run while dim still describes the old table.
  release();
  float** rows = square_table::allocate<float>(new_dim);
  if (!rows) return 0;
  table = rows;
  dim = new_dim;
  return 1;
}

void Ex_HNum::release() { square_table::release(table, dim); }
