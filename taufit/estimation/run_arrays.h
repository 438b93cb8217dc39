#ifndef TAUFIT_ESTIMATION_RUN_ARRAYS_H
#define TAUFIT_ESTIMATION_RUN_ARRAYS_H

#include <iostream>
#include <new>
#include <vector>

#include "common/run_exit.h"
#include "taufit/simulator/simulate_replicate.h"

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
