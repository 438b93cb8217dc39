#ifndef TAUFIT_BOOTSTRAP_HISTOGRAM_H
#define TAUFIT_BOOTSTRAP_HISTOGRAM_H

#include <climits>
#include <ostream>

#include "taufit/simulator/containers.h"

// Histogram of an ascending list of values.  Class i starts at
// data[0] + i * width.
class THisto {
 public:
  // make_histo(kIntegerClasses) gives one class per integer value.
  static const int kIntegerClasses = INT_MAX;

  float* data = nullptr;     // copy of the values, ascending
  float* classes = nullptr;  // counts, or frequencies when relative
  int n_data = 0;
  int n_classes = 0;
  bool relative = false;
  float width = 1.0f;

  explicit THisto(const s_float_vect& values);
  ~THisto();
  THisto(const THisto&) = delete;
  THisto& operator=(const THisto&) = delete;

  // Turns the classes into frequencies (now if they exist, else later).
  int set_relative();
  // Builds n classes; n < 0 takes the square-root rule.  1, or 0 with a
  // console message.
  int make_histo(int n);
};

// One line per class: class start, a tab, the class content.
std::ostream& operator<<(std::ostream& os, const THisto& h);

// Positions (0-based, ascending list of B values) of the lower and upper
// percentile bounds at level alpha.
void percentile_positions(float alpha, int B, int& low, int& up);

// Sum over i = 1 .. length - 1 of x[i] * y[i], in single precision.
float mean_pairwise_differences(const float* x, const float* y, int length);

#endif
