#ifndef TAUFIT_BOOTSTRAP_INVERSION_H
#define TAUFIT_BOOTSTRAP_INVERSION_H

#include <cstdint>
#include <vector>

#include "taufit/bootstrap/calibrate.h"

class bootstrap_steps;
struct bootstrap_fit;

// --calibrate-method inversion: confidence intervals by inverting a
// parametric bootstrap test, one parameter at a time, with the estimate as
// the test statistic and the other two parameters at their best values
// under the one tested (Carpenter 1999, "test-inversion bootstrap";
// Davison and Hinkley 1997, section 5.8).
//
// For a parameter k held at a value v, nu(v) are the least-squares values
// of the other two with k = v.  Data sets simulated under (v, nu(v)) and
// refitted as the bootstrap refits give estimates k*; below the estimate k^
// of the data, the P-value of "k = v" is the share of k* at least k^, above
// it the share at most k^ (ties count in the share; values at or below the
// floor are one value):
//   p(v) = (1 + #{k* on k^'s far side}) / (1 + n)
// (sequentially, Besag and Clifford 1991: a test whose count reaches
// kInversionExceedances stops early with p = count / n).  The 1 - alpha
// interval holds the values with p(v) > alpha / 2 on both sides (equal
// tails).  From the fit outward on each side, values are tried on a ladder
// until p(v) <= kInversionStop; each bound is read between the last value
// kept and the first one rejected, linearly in ln v and p.  A side whose
// ladder runs to the floor or the cap without a rejection is not bounded by
// the data.  Where the estimate is biased (tau fitted too large, say), the
// simulated estimates carry the same bias and the interval moves with it.

// Simulated data sets per tested value unless --inversion-simulations says
// otherwise (199: a test can reach p = 0.005, the 99% interval's tail).
constexpr int kDefaultInversionSimulations = 199;
constexpr int kMinInversionSimulations = 99;
constexpr int kMaxInversionSimulations = 10000;
constexpr int kInversionExceedances = 20;
constexpr double kInversionStop = 0.005;

// One tested value and its P-value.
struct inversion_point {
  double value = 0.0;
  double p = 1.0;
  int simulations = 0;                                  // data sets simulated and refitted
  float nuisance[kCalParameters] = {0.0f, 0.0f, 0.0f};  // (v, nu(v))
  float ssd = 0.0f;                                     // SSD of the data there
};

struct inversion_side {
  std::vector<inversion_point> points;  // from the fit outward
  bool at_limit = false;                // the ladder ran out (floor or cap) unrejected
};

struct inversion_outcome {
  bool ran = false;
  int simulations = 0;                      // per tested value, at most
  long fits = 0;                            // least-squares fits done, all together
  inversion_side sides[kCalParameters][2];  // [k][0]: lower side, [k][1]: upper side
};

// The tests of every parameter and side around the fit to the data, with
// s.inversion_simulations data sets per tested value, on max(1, s.threads)
// worker copies of the steps; a lower value at or below kCalibrationFloor,
// an upper one above s.theta1_cap (when not 0), is not tried.  x0, y0: the
// run arrays with the observed distribution (each simulation starts from
// copies of them).  Simulated data set i of value j on side s of parameter
// k draws from the generator stream of (s.seed_value, 2^40 + ((6 j + 2 k +
// s) 2^15 + i)), j counting the values tested on the ladder, then those of
// the bisections: the result does not depend on the threads.
inversion_outcome run_test_inversion(bootstrap_steps& steps, const bootstrap_fit& fit,
                                     const bootstrap_settings& s, const float* x0, const float* y0,
                                     int K);

// The bounds at alpha 0.01, 0.05 and 0.1 read from the tests (pure
// arithmetic): the crossing of p = alpha / 2 between the last value kept and
// the first rejected, linear in (ln v, p); tested = values tried on that
// side.
std::vector<calibrated_level> inversion_levels(const inversion_outcome& o,
                                               const float fit[kCalParameters]);

#endif
