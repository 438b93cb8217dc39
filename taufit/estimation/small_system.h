#ifndef TAUFIT_ESTIMATION_SMALL_SYSTEM_H
#define TAUFIT_ESTIMATION_SMALL_SYSTEM_H

// The damped normal equations of the Levenberg-Marquardt steps (fast_fit.cpp,
// model_fit.cpp): a k x k system, k the number of parameters a step moves.

#include <cmath>
#include <utility>

// Solves a s = b by Gaussian elimination with partial pivoting; a is
// row-major (k * k entries) and, with b, is overwritten.  False when a
// pivot is zero.
inline bool solve_small_system(int k, double* a, double* b, double* s) {
  for (int c = 0; c < k; ++c) {
    int pivot = c;
    for (int i = c + 1; i < k; ++i)
      if (std::fabs(a[i * k + c]) > std::fabs(a[pivot * k + c])) pivot = i;
    if (!(std::fabs(a[pivot * k + c]) > 0.0)) return false;
    if (pivot != c) {
      for (int j = 0; j < k; ++j) std::swap(a[pivot * k + j], a[c * k + j]);
      std::swap(b[pivot], b[c]);
    }
    for (int i = c + 1; i < k; ++i) {
      const double m = a[i * k + c] / a[c * k + c];
      for (int j = c; j < k; ++j) a[i * k + j] -= m * a[c * k + j];
      b[i] -= m * b[c];
    }
  }
  for (int c = k - 1; c >= 0; --c) {
    double t = b[c];
    for (int j = c + 1; j < k; ++j) t -= a[c * k + j] * s[j];
    s[c] = t / a[c * k + c];
  }
  return true;
}

#endif
