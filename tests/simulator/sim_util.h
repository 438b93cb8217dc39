#ifndef TESTS_SIMULATOR_SIM_UTIL_H
#define TESTS_SIMULATOR_SIM_UTIL_H

// Helpers shared by the simulator tests: failing allocations on purpose,
// driving the random stream, and a one-deme collection.

#include "numeric/deviates.h"
#include "taufit/simulator/allocation.h"
#include "taufit/simulator/deme_collection.h"

namespace simtest {

// Makes the allocation number `after` (counted from 1) fail while alive.
struct AllocFailure {
  explicit AllocFailure(int after) { simulator_alloc::fail_countdown = after; }
  ~AllocFailure() { simulator_alloc::fail_countdown = 0; }
};

// Restarts the uniform stream from seed.
inline void reseed(long seed) {
  long s = -seed;
  ran3(&s);
}

// The next value of the uniform stream.
inline double next_uniform() {
  long s = 1;
  return ran3(&s);
}

// One deme with n sampled tips.
inline int one_deme(TDemeCollection& c, int n) {
  c.set_migration_matrix(TMigrationMatrix(1));
  TIntVect sizes(10, 10);
  sizes.add(n);
  return c.create_lineages(sizes);
}

}  // namespace simtest

#endif
