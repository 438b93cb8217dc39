#include "numeric/gamma_weights.h"

#include <fstream>
#include <vector>

#include "common/write_check.h"
#include "numeric/deviates.h"
#include "numeric/sort.h"

void init_gamma_weights(double* w, int n, double alpha, int sample_size) {
  const char kCheckFile[] = "test_gam.txt";
  std::ofstream out(kCheckFile);
  // The weights do not depend on the check file: they are made even when
  // it cannot be written (which is reported).
  check_opened(out, kCheckFile);
  if (n < 1 || sample_size < 1) return;  // no class to fill: avoid N / 0
  const int N = sample_size;
  std::vector<float> v(static_cast<size_t>(N));
  for (int i = 0; i < N; ++i) v[i] = static_cast<float>(gamma_dev(alpha));
  quicksort(0, N - 1, v.data());
  out << "Sorted gamma vector: " << std::endl;
  for (int i = 0; i + 1 < N; ++i)
    if (v[i + 1] < v[i]) out << "Error in sorting the vector";
  const int step = N / n;
  int idx = step / 2;
  for (int k = 0; k < n && idx < N; ++k, idx += step) w[k] = v[idx];
  for (int k = 0; k < n; ++k) out << "P[" << k << "]=\t" << w[k] << std::endl;
  close_and_check(out, kCheckFile);
}
