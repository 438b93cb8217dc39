#ifndef TAUFIT_BOOTSTRAP_HISTOGRAM_H
#define TAUFIT_BOOTSTRAP_HISTOGRAM_H

#include <climits>
#include <vector>

#include "taufit/simulator/containers.h"

// One class of a histogram: where it starts and what it holds.
struct histogram_row {
  double start = 0.0;
  float content = 0.0f;
};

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
  // note saying why (common/status.h; also a note when it rebuilds with
  // another length).
  int make_histo(int n);
  // The classes built, in order (none before make_histo succeeded).  The
  // starts are summed up in double precision, class by class.
  std::vector<histogram_row> rows() const;
};

// Positions (0-based, ascending list of B values) of the lower and upper
// percentile bounds at level alpha.
void percentile_positions(float alpha, int B, int& low, int& up);

// Sum over i = 1 .. length - 1 of x[i] * y[i], in single precision.
float mean_pairwise_differences(const float* x, const float* y, int length);

#endif
