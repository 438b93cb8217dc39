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
  float tau = 0.0f;
  float theta0 = 0.0f;
  float theta1 = 0.0f;
  float ssd = 0.0f;   // SSD at the estimates, as in the result file
  int ssd_classes = 0;  // classes summed in the SSD: 0 .. ssd_classes - 1 differences
  // What tau, theta0 and theta1 sit at (limits.h; the run report's
  // assessment of the fit): such an estimate converts into no time or size.
  limit_kind limit[3] = {};
};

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
  float fit_M = 0.0f;
  limit_kind fit_M_limit = limit_kind::none;  // what M sits at (limits.h)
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
