#ifndef TAUFIT_BOOTSTRAP_CALIBRATE_H
#define TAUFIT_BOOTSTRAP_CALIBRATE_H

#include <vector>

#include "taufit/bootstrap/bootstrap_report.h"
#include "taufit/bootstrap/bootstrap_settings.h"

class bootstrap_steps;
struct bootstrap_fit;

// --calibrate: intervals and a fit-test P-value calibrated by a double
// (iterated) bootstrap.  Every accepted replicate b of the bootstrap, with
// refitted values t*_b, gets an inner bootstrap of its own: data sets
// simulated under t*_b and refitted from t*_b.  In that inner world the
// "true" value is t*_b and the fit to the data plays t-hat's part
// one level down, so the share u_b of inner refits below t-hat says where a
// percentile bound must sit to cover:
//   lower bound at level a covers in the inner world when u_b >= a, so the
//   level that misses alpha/2 of the time is a_L = the alpha/2 quantile of
//   the u_b; the upper level a_U = the 1 - alpha/2 quantile of the u_b.
// The calibrated interval is then the a_L and a_U quantiles of the
// replicates' t*_b (Hall 1986; Beran 1987; Davison and Hinkley 1997,
// section 3.9), with a_L at most alpha/2 and a_U at least 1 - alpha/2: the
// calibration only widens the percentile interval.  Values at or below
// kCalibrationFloor count as equal to each other (mid-rank ties).  The fit test is prepivoted the same way: with p_b the share
// of b's inner refits fitting worse than b's own refit, the calibrated P is
// the share of replicates with p_b <= P (Beran 1988).

// Inner replicates per replicate unless --calibrate-inner says otherwise.
constexpr int kDefaultCalibrationInner = 50;
constexpr int kMinCalibrationInner = 10;
constexpr int kMaxCalibrationInner = 1000;

// A bound at or below this value lies at the floor of the searches (tau and
// theta0 cannot go lower than about 0): the data do not bound that side.
constexpr float kCalibrationFloor = 1e-4f;

// Parameters in the order of the arrays below.
enum calibration_parameter { kCalTau = 0, kCalTheta0 = 1, kCalTheta1 = 2, kCalParameters = 3 };

// One accepted replicate of the bootstrap and what its inner bootstrap gave.
struct calibration_replicate {
  float value[kCalParameters] = {0.0f, 0.0f, 0.0f};  // refitted tau, theta0, theta1
  float ssd = 0.0f;                                  // SSD of that refit
  int inner = 0;           // inner replicates accepted (0: none could be made)
  int inner_attempts = 0;  // inner simulations tried
  // Inner refits below / equal to the fit to the data, per parameter.
  int below[kCalParameters] = {0, 0, 0};
  int equal[kCalParameters] = {0, 0, 0};
  int worse = 0;  // inner refits with an SSD above ssd
};

struct calibrated_side {
  bool bounded = false;  // false: not bounded by the data (value is the bound found)
  limit_kind limit = limit_kind::none;  // where an unbounded side sits (limits.h)
  float value = 0.0f;
  double level = 0.0;  // percentile level of the replicates it was read at
  int tested = 0;      // test inversion: values tried on that side
};

struct calibrated_level {
  float alpha = 0.0f;
  calibrated_side lower[kCalParameters];
  calibrated_side upper[kCalParameters];
};

struct calibration_outcome {
  bool ran = false;
  int inner_requested = 0;
  int replicates = 0;        // accepted replicates of the bootstrap
  int replicates_used = 0;   // of those, the ones whose inner bootstrap gave a replicate
  long inner_accepted = 0;   // inner replicates, all together
  long inner_attempts = 0;
  double p_value = 0.0;      // calibrated P-value of the fit test
  std::vector<calibrated_level> levels;  // alpha 0.01, 0.05, 0.1
  std::vector<calibration_replicate> rows;  // in the order the replicates were accepted
  // --calibrate-method inversion: the intervals come from the test
  // inversion (inversion.h), the P-value from the double bootstrap.
  bool inversion = false;
  int inversion_simulations = 0;  // data sets per tested value, at most
  long inversion_fits = 0;        // its least-squares fits
  std::vector<calibrated_level> double_levels;  // the double bootstrap's, kept beside
};

// Position (0-based) of the q quantile in an ascending list of n values:
// min(n - 1, floor(q n)), the rule of the percentile bounds.
int quantile_position(double q, int n);

// The calibrated intervals and P-value from the replicates' rows (pure
// arithmetic; observed_worse = replicates whose SSD is above the data's).
// A bound is not set by the data at or below kCalibrationFloor, at the
// refit search's reach (s.reach; reach
// 0: none) or, for tau and theta1, at s.theta1_cap (--refine; 0: none).
calibration_outcome calibrate_from_rows(const std::vector<calibration_replicate>& rows,
                                        int observed_worse, const bootstrap_settings& s);

// Runs the inner bootstraps of rows (value and ssd filled), s.calibrate_inner
// accepted replicates each, on max(1, s.threads) worker copies of the steps,
// and fills their counts.  Inner attempt j of replicate b draws from the
// generator stream of (s.seed_value, 2^31 + 4096 b + j), so the result
// depends on neither the threads nor their order.  x0, y0: run arrays to
// start each simulation from.
void run_inner_bootstraps(bootstrap_steps& steps, std::vector<calibration_replicate>& rows,
                          const bootstrap_fit& fit, const bootstrap_settings& s, const float* x0,
                          const float* y0, int K);

// Words for a side that is not bounded: its limit's (limits.h), or "not
// bounded by the data" (a side the test inversion left open).
const char* calibrated_side_words(const calibrated_side& side, bool lower);

#endif
