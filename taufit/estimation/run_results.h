#ifndef TAUFIT_ESTIMATION_RUN_RESULTS_H
#define TAUFIT_ESTIMATION_RUN_RESULTS_H

#include <string>
#include <vector>

#include "taufit/bootstrap/bootstrap.h"

// The numbers of one run as the result file shows them, kept as numbers for
// the outputs that do not parse text (the JSON document of --json, the
// section in real units).  Filling them changes nothing that is written.

// One least-squares fit.
struct fit_numbers {
  bool done = false;  // the search ran (false: the run ended before it)
  // The estimates, one per parameter of the fitted model's table in its
  // order (the expansion's tau, theta0, theta1 at kFitTau, kFitTheta0,
  // kFitTheta1; the spatial fit adds M at kFitM), and what each sits at
  // (limits.h; the run report's assessment of the fit): such an estimate
  // converts into no time or size.  Three zeros at no limit until a fit.
  std::vector<float> value = std::vector<float>(3, 0.0f);
  std::vector<limit_kind> limit = std::vector<limit_kind>(3, limit_kind::none);
  float ssd = 0.0f;   // SSD at the estimates, as in the result file
  int ssd_classes = 0;  // classes summed in the SSD: 0 .. ssd_classes - 1 differences
};

// A fit that ran: its values (at no limit), SSD and classes summed in it.
inline fit_numbers fit_at(const std::vector<float>& value, float ssd, int ssd_classes) {
  fit_numbers f;
  f.done = true;
  f.value = value;
  f.limit.assign(value.size(), limit_kind::none);
  f.ssd = ssd;
  f.ssd_classes = ssd_classes;
  return f;
}

struct run_results {
  // Model tables read by the run, in the order they were loaded.
  std::vector<std::string> tables;
  // Why the model fit did not run (a table missing or unreadable, a model
  // matrix that could not be built); empty when it ran.
  std::string model_fit_error;

  // The model fit.
  float initial_tau = 0.0f;
  float initial_theta0 = 0.0f;
  float initial_theta1 = 0.0f;
  float initial_ssd = 0.0f;
  fit_numbers fit;
  // --expansion spatial: fit is the spatial expansion's, with its M.
  bool spatial = false;
  float initial_M = 0.0f;
  // The K rows of the comparison table (one more than the SSD's classes):
  std::vector<float> observed;  // [i]: observed frequency of i differences
  std::vector<float> expected;  // [i]: model frequency of i differences

  // The parametric bootstrap (replicates requested 0: nothing).
  bool bootstrap_ran = false;
  bootstrap_outcome bootstrap;

  // The Rogers and Harpending fit.
  fit_numbers rh;
  // The k rows of its table (one more than the SSD's classes):
  std::vector<float> rh_observed;  // [i]: observed frequency of i differences
  std::vector<float> rh_expected;  // [i]: Rogers and Harpending model frequency
};

#endif
