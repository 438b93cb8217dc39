#ifndef TESTS_ESTIMATION_TEST_FIT_SUPPORT_H
#define TESTS_ESTIMATION_TEST_FIT_SUPPORT_H

// Helpers of the estimation tests: those of the rate-model tests, and a
// record ready for evaluation.

#include "taufit/estimation/ann_missmatch.h"
#include "tests/ratemodels/model_support.h"

namespace esttest {

// Gives the record its series storage whatever its construction did.
inline void prepare_record(ann_missmatch& r) { prepare_series(r); }

}  // namespace esttest

#endif
