#include "mutab/hnum.h"

#include <new>

int My_HNum::create(const int size) {
  delete_H();
  if (size < 0) return 0;
  const int d = size + 1;
  H = new (std::nothrow) double*[d];
  if (!H) return 0;
  for (int i = 0; i < d; ++i) H[i] = nullptr;
  dim = d;
  for (int i = 0; i < d; ++i) {
    // Value-initialised: every entry starts at 0, also the last row and
    // column, which the step reads before it has written them.
    H[i] = new (std::nothrow) double[d]();
    if (!H[i]) {
      delete_H();
      return 0;
    }
  }
  return 1;
}

void My_HNum::delete_H() {
  if (H) {
    for (int i = 0; i < dim; ++i) delete[] H[i];
    delete[] H;
  }
  H = nullptr;
  dim = 0;
}
