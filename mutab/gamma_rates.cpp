/*
 * Seeds the shared generator first, then fills the category rates and formats them as text.
 */
#include "mutab/gamma_rates.h"

#include <sstream>

#include "numeric/deviates.h"
#include "numeric/gamma_weights.h"

GammaRates gamma_task_rates(int n, double alpha, long seed, int sample_size) {
  long s = -seed;
  ran3(&s);
  GammaRates g;
  // Sized beforehand, because init_gamma_weights gets only a raw pointer and n.
  g.rates.assign(static_cast<size_t>(n), 0.0);
  g.check_text = init_gamma_weights(g.rates.data(), n, alpha, sample_size);
  std::ostringstream rate_text;
  for (int k = 0; k < n; ++k) rate_text << g.rates[k] << "\n";
  g.rate_text = rate_text.str();
  return g;
}
