#include "mutab/gamma_rates.h"

#include <sstream>

#include "numeric/deviates.h"
#include "numeric/gamma_weights.h"
#include "numeric/sort.h"

GammaRates gamma_task_rates(int n, double alpha, long seed, int sample_size) {
  long s = -seed;
  ran3(&s);
  const int N = sample_size;
  std::vector<float> v(static_cast<size_t>(N));
  for (int i = 0; i < N; ++i) v[i] = static_cast<float>(gamma_dev(alpha));
  quicksort(0, N - 1, v.data());

  GammaRates g;
  std::ostringstream check;
  check << "Sorted gamma vector: " << std::endl;
  for (int i = 0; i + 1 < N; ++i)
    if (v[i + 1] < v[i]) check << "Error in sorting the vector";
  // The middle value of each of n equally likely classes of the sample.
  g.rates.assign(static_cast<size_t>(n), 0.0);
  const int step = N / n;
  int idx = step / 2;
  for (int k = 0; k < n && idx < N; ++k, idx += step) g.rates[k] = v[idx];
  std::ostringstream rate_text;
  for (int k = 0; k < n; ++k) {
    check << "P[" << k << "]=\t" << g.rates[k] << std::endl;
    rate_text << g.rates[k] << "\n";
  }
  g.check_text = check.str();
  g.rate_text = rate_text.str();
  return g;
}
