#ifndef TAUFIT_ESTIMATION_RUN_ARRAYS_H
#define TAUFIT_ESTIMATION_RUN_ARRAYS_H

#include <algorithm>
#include <iostream>
#include <new>
#include <vector>

#include "common/run_exit.h"
#include "taufit/simulator/simulate_replicate.h"

// Count lines of an input whose model fit takes 99 classes at most, as it
// always has; a longer input is capped by its model matrix's hit columns
// instead (ann_missmatch::estimate).
constexpr int kShortInputLines = 99;

// Classes of the model fit of an input of k classes: those read and 10 more,
// at most cap.  The Rogers-Harpending run compares its SSD over the same
// classes.
inline int model_fit_classes(int k, int cap = kShortInputLines) { return std::min(k + 10, cap); }

// Classes kept per bootstrap replicate of a model fit over K classes: 100,
// or K + 10 for a longer input.
inline int bootstrap_classes(int K) { return K > kShortInputLines ? K + 10 : 100; }

// The arrays of one run, kRunArraySize floats each, zeroed: x (class
// values), y (observed frequencies, replaced by each bootstrap replicate) and
// z (model frequencies).  Set up here for both runs; exhausted memory ends
// the program.
struct run_arrays {
  std::vector<float> x, y, z;

  run_arrays() {
    try {
      x.assign(kRunArraySize, 0.0f);
      y.assign(kRunArraySize, 0.0f);
      z.assign(kRunArraySize, 0.0f);
    } catch (const std::bad_alloc&) {
      std::cout << "Unable to allocate enough memory for covar and alpha matrices\n"
                << "exiting\n";
      end_program();
    }
  }
};

#endif
