#include "taufit/bootstrap/histogram.h"

#include <cmath>
#include <new>

#include "common/status.h"

THisto::THisto(const s_float_vect& values) {
  n_data = values.count;
  if (n_data > 0) {
    data = new (std::nothrow) float[n_data];
    if (data)
      for (int i = 0; i < n_data; ++i) data[i] = values.at(i);
  }
}

THisto::~THisto() {
  delete[] data;
  delete[] classes;
}

int THisto::set_relative() {
  relative = true;
  if (classes && n_data != 0) {
    for (int i = 0; i < n_classes; ++i) classes[i] /= n_data;
    return 1;
  }
  return 0;
}

int THisto::make_histo(int n) {
  if (n < 0) n = static_cast<int>(std::sqrt(static_cast<double>(n_data)));
  const bool integer_mode = (n == kIntegerClasses);
  if (integer_mode && data && n_data > 0) {
    // Bounded by the int range: a spread too wide for one class per integer
    // cannot be tabulated.
    double span = static_cast<double>(data[n_data - 1]) - data[0] + 1.0;
    n = span < static_cast<double>(INT_MAX) ? static_cast<int>(span) : INT_MAX;
  }
  if (!integer_mode && n > n_data) {
    note() << "THisto::make_histo : too many classes in histogram\n";
    return 0;
  }
  if (n == 0) {
    note() << "THisto::make_histo : cannot construct a histogram of length zero\n";
    return 0;
  }
  if (!data || n_data == 0) {
    note() << "THisto::make_histo : array contains no data\n";
    return 0;
  }
  if (classes && n_classes != n) {
    note() << "THisto::make_histo : adjusting histogram length\n";
    delete[] classes;
    classes = nullptr;
  }
  if (!classes) {
    classes = new (std::nothrow) float[n];
    if (!classes) return 0;
  }
  n_classes = n;
  for (int i = 0; i < n_classes; ++i) classes[i] = 0.0f;

  if (integer_mode) {
    width = 1.0f;
    for (int i = 0; i < n_data; ++i) {
      int c = static_cast<int>(data[i] - data[0]);
      if (c >= 0 && c < n_classes) classes[c] += 1.0f;
    }
  } else {
    width = (data[n_data - 1] - data[0]) / n_classes;
    double bound = static_cast<double>(data[0]) + width;
    int c = 0;
    for (int i = 0; i < n_data; ++i) {
      if (data[i] < bound) {
        classes[c] += 1.0f;
      } else {
        if (c < n_classes - 1) ++c;
        classes[c] += 1.0f;
        bound += width;
      }
    }
  }
  if (relative)
    for (int i = 0; i < n_classes; ++i) classes[i] /= n_data;
  return 1;
}

std::vector<histogram_row> THisto::rows() const {
  std::vector<histogram_row> out;
  if (!data || !classes) return out;
  double b = data[0];
  for (int i = 0; i < n_classes; ++i) {
    out.push_back(histogram_row{b, classes[i]});
    b += width;
  }
  return out;
}

// Percentile interval (Efron and Tibshirani 1993, An Introduction to the
// Bootstrap, ch. 13): the bounds at level alpha are the values at 0-based
// positions low = floor(B alpha / 2) and up = floor(B (1 - alpha / 2)) of the
// ascending list, up kept below B.
void percentile_positions(float alpha, int B, int& low, int& up) {
  const double a = alpha;  // exact: the products below need no rounding
  low = static_cast<int>(a * 0.5 * B);
  up = static_cast<int>((1.0 - a * 0.5) * B);
  if (up == B) up = B - 1;
}

float mean_pairwise_differences(const float* x, const float* y, int length) {
  float sum = 0.0f;
  for (int i = 1; i < length; ++i) sum += x[i] * y[i];
  return sum;
}
