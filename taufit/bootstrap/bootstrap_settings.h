#ifndef TAUFIT_BOOTSTRAP_BOOTSTRAP_SETTINGS_H
#define TAUFIT_BOOTSTRAP_BOOTSTRAP_SETTINGS_H

#include <cstdint>

#include "taufit/bootstrap/bootstrap_report.h"

enum class calibration_method { none, double_bootstrap, test_inversion };

// What a parametric bootstrap is asked to do, filled once by its caller and
// read (never changed) by the bootstrap (bootstrap.h), the double bootstrap
// of --calibrate (calibrate.h) and the test inversion (inversion.h).
struct bootstrap_settings {
  int replicates = 0;         // replicates wanted
  float observed_ssd = 0.0f;  // SSD of the fit to the data
  int class_count_plus1 = 0;  // intervals are given for y[1 .. class_count_plus1 - 1]
  // Reach of the refit search for each parameter (reach and at_reach_from;
  // reach 0: not known, nothing is counted).  Copied into the report,
  // which adds the counts.
  // [k]: the fit's value k (kFitTau, kFitTheta0, kFitTheta1).
  parameter_reach reach[3];
  // --threads: worker threads (0: the replicates are made here, one after
  // the other, from the program's generator stream).  With threads > 0,
  // attempt number a (0, 1, ...) draws from the stream of (seed_value, a)
  // (seed_replicate_stream in numeric/deviates.h) with rates, console text
  // and rates log lines of its own, and the attempts are taken in order:
  // the results do not depend on the number of threads.  The double
  // bootstrap and the test inversion run on max(1, threads) worker copies
  // of the steps.
  int threads = 0;
  std::uint64_t seed_value = 0;
  // --refine: refitted theta1 values at or near this cap (at_refine_cap)
  // are not bounded by the data; 0: no cap.  The calibration counts tau and
  // theta1 bounds at it as at the cap, and the test inversion tries no value
  // of any parameter above it.
  float theta1_cap = 0.0f;
  // The refits go on with the bounded optimiser (copied into the report).
  bool refits_refined = false;
  // --calibrate: how the intervals are calibrated after the bootstrap.
  // The double bootstrap (calibrate.h) always runs (it gives the calibrated
  // fit-test P-value); with test_inversion the intervals come from the test
  // inversion (inversion.h) instead, the double bootstrap's kept beside.
  calibration_method calibration = calibration_method::none;
  // Inner replicates per accepted replicate of the double bootstrap.
  int calibrate_inner = 0;
  // Data sets per tested value of the test inversion.
  int inversion_simulations = 0;
  // The range expansion: M is a fourth parameter, with its own row "M" in
  // each block of intervals (after theta0).
  bool with_M = false;
};

#endif
