/*
 * Draws a gamma sample with gamma_dev from the calling thread's stream, sorts it and reads the
 * weights at even steps, so they depend on that stream's state.
 */
#include "numeric/gamma_weights.h"

#include <sstream>
#include <vector>

#include "numeric/deviates.h"
#include "numeric/sort.h"

std::string init_gamma_weights(double* w, int n, double alpha, int sample_size) {
  if (n < 1 || sample_size < 1) return std::string();  // no class to fill: avoid N / 0
  const int N = sample_size;
  std::vector<float> v(static_cast<size_t>(N));
  for (int i = 0; i < N; ++i) v[i] = static_cast<float>(gamma_dev(alpha));
  quicksort(0, N - 1, v.data());
  std::ostringstream out;
  out << "Sorted gamma vector: \n";
  for (int i = 0; i + 1 < N; ++i)
    if (v[i + 1] < v[i]) out << "Error in sorting the vector";
  const int step = N / n;
  // With N = 100000 and n = 4, step is 25000 and idx takes 12500, 37500, 62500 and 87500.
  int idx = step / 2;
  for (int k = 0; k < n && idx < N; ++k, idx += step) w[k] = v[idx];
  for (int k = 0; k < n; ++k) out << "P[" << k << "]=\t" << w[k] << "\n";
  return out.str();
}
