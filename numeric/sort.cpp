#include "numeric/sort.h"

#include <utility>

void quicksort(int l, int r, float* a) {
  // Recurse into the smaller part and loop on the larger one, so that the
  // stack stays logarithmic even on unlucky inputs.
  while (r > l) {
    const float v = a[r];
    int i = l - 1;
    int j = r;
    for (;;) {
      while (a[++i] < v) {
      }
      while (a[--j] > v && j > l) {
      }
      if (i >= j) break;
      std::swap(a[i], a[j]);
    }
    std::swap(a[i], a[r]);
    if (i - l < r - i) {
      quicksort(l, i - 1, a);
      l = i + 1;
    } else {
      quicksort(i + 1, r, a);
      r = i - 1;
    }
  }
}
