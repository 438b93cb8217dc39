#ifndef MUTAB_GAMMA_RATES_H
#define MUTAB_GAMMA_RATES_H

#include <string>
#include <vector>

#include "numeric/gamma_weights.h"

// The gamma task's rates and the texts of its two files.
struct GammaRates {
  std::vector<double> rates;  // n category values, ascending
  std::string check_text;     // the content of "test_gam.txt"
  std::string rate_text;      // the content of "gamma_r.txt": one rate per line, %g
};

// The seed value of the gamma task when none is given: ran3 is seeded with
// its negative, so the same n and alpha always give the same rates.
const long kGammaTaskSeed = 389467;

// Seeds ran3 with -seed, then takes the gamma category values with
// init_gamma_weights (numeric/gamma_weights.h) and the sample size of mutab;
// the caller writes the two files.  n >= 1.
// (A smaller sample only serves to drive the dialogue quickly.)
GammaRates gamma_task_rates(int n, double alpha, long seed = kGammaTaskSeed,
                            int sample_size = kGammaSampleMutab);

#endif
