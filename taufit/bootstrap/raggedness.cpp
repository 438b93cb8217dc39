/*
 * Sums squared steps between neighbouring classes, including the final drop to zero.
 */
#include "taufit/bootstrap/raggedness.h"

double raggedness_index(const float* freq, int n) {
  int last = 0;  // class of d differences
  for (int c = 1; c <= n; ++c)
    if (freq[c] != 0.0f) last = c;
  if (last == 0) return 0.0;
  double r = 0.0;
  for (int c = 2; c <= last + 1; ++c) {
    // Class last + 1 can be n + 1, so freq is not read there.
    const double here = c <= last ? static_cast<double>(freq[c]) : 0.0;
    const double d = here - static_cast<double>(freq[c - 1]);
    r += d * d;
  }
  return r;
}
