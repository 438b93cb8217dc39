#include "taufit/ratemodels/ex_hnum.h"

#include <new>

Ex_HNum::~Ex_HNum() { release(); }

int Ex_HNum::allocate(int new_dim) {
  release();
  if (new_dim <= 0) return 0;
  float** rows = new (std::nothrow) float*[new_dim]();
  if (!rows) return 0;
  for (int i = 0; i < new_dim; ++i) {
    rows[i] = new (std::nothrow) float[new_dim];
    if (!rows[i]) {
      for (int j = 0; j < i; ++j) delete[] rows[j];
      delete[] rows;
      return 0;
    }
  }
  table = rows;
  dim = new_dim;
  return 1;
}

void Ex_HNum::release() {
  if (!table) return;
  for (int i = 0; i < dim; ++i) delete[] table[i];
  delete[] table;
  table = nullptr;
}
