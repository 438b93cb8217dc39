#ifndef TAUFIT_BOOTSTRAP_BOOTSTRAP_H
#define TAUFIT_BOOTSTRAP_BOOTSTRAP_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "taufit/bootstrap/bootstrap_report.h"
#include "taufit/bootstrap/bootstrap_steps.h"
#include "taufit/bootstrap/calibrate.h"
#include "taufit/bootstrap/inversion.h"

// The parametric bootstrap on plain data.  The estimation record supplies
// the two steps that need the whole run (simulating under the fit, refitting)
// and forwards its make_bootstrap here.

struct bootstrap_settings {
  int replicates = 0;          // replicates wanted
  float observed_ssd = 0.0f;   // SSD of the fit to the data
  int class_count_plus1 = 0;   // intervals are given for y[1 .. class_count_plus1 - 1]
  std::string input_name;      // first column of the summary line
  // Reach of the refit search for each parameter (reach and at_reach_from;
  // reach 0: not known, nothing is counted).  Copied into the report,
  // which adds the counts.
  parameter_reach tau_reach;
  parameter_reach theta0_reach;
  parameter_reach theta1_reach;
  // --threads: worker threads (0: the replicates are made here, one after
  // the other, from the program's generator stream).  With threads > 0,
  // attempt number a (0, 1, ...) draws from the stream of (seed_value, a)
  // (seed_replicate_stream in numeric/deviates.h) with rates, console text
  // and rates log lines of its own, and the attempts are taken in order:
  // the results do not depend on the number of threads.
  int threads = 0;
  std::uint64_t seed_value = 0;
  // --refine: refitted theta1 values at or near this cap (at_refine_cap)
  // are not bounded by the data; 0: no cap.
  float theta1_cap = 0.0f;
  // The refits go on with the bounded optimiser (copied into the report).
  bool refits_refined = false;
  // --calibrate: inner replicates per accepted replicate (0: no
  // calibration; calibrate.h).  The inner bootstraps run on max(1, threads)
  // worker copies of the steps.
  int calibrate_inner = 0;
  // --calibrate-method inversion: the calibrated intervals come from the
  // test inversion (inversion.h) with this many data sets per tested value
  // (0: from the double bootstrap).
  int inversion_simulations = 0;
  // The range expansion: M is a fourth parameter, with its own row "M" in
  // each block of intervals (after theta0).
  bool with_M = false;
};

// One row of an interval block: the estimate and its percentile bounds, the
// values written on the row of the result file.
struct interval_row {
  float estimate = 0.0f;
  float lower = 0.0f;
  float upper = 0.0f;
};

// The rows of one block of percentile intervals (alpha 0.01, 0.05 or 0.1).
struct interval_block {
  float alpha = 0.0f;
  interval_row tau, theta1, theta0, theta_ratio, mean_differences, polymorphic_sites;
  interval_row M;  // with bootstrap_settings::with_M only
  std::vector<interval_row> classes;  // classes[i - 1]: the row "y[i]", i - 1 differences
};

struct bootstrap_outcome {
  int replicates = 0;                 // replicates accepted
  float p_value = 0.0f;               // share of replicates fitting worse than the data
  bool summary_head_written = false;  // the first part of the summary line was written
  // The numbers of the result file's sections, kept for other outputs
  // (empty when no replicate was accepted):
  std::vector<float> simulated_mean;     // [i - 1]: average simulated frequency of class i, i = 1 .. K
  std::vector<interval_block> intervals; // alpha 0.01, 0.05, 0.1
  // The accepted replicates' refitted values, in the order they were taken
  // (for conversions that give each replicate its own factor).
  std::vector<float> replicate_tau, replicate_theta0, replicate_theta1;
  bootstrap_report report;            // accounting, reach and raggedness test
  calibration_outcome calibration;    // --calibrate (ran false without)
  inversion_outcome inversion;        // --calibrate-method inversion (ran false without)
};

// Up to s.replicates accepted replicates (simulated and refitted), giving up
// after 1000 failures in a row; then the comparison of observed and simulated
// distributions, percentile intervals at 1%, 5% and 10%, the histogram of
// polymorphic sites and the fit test on result, and the first part of the
// summary line on summary.  The outcome's report counts the attempts, the
// replicates that ended at the refit's reach and the raggedness test
// (classes 1 .. min(length - 1, K + 9), those a replicate fills).  x, y (observed), z (model frequencies) are the
// run arrays of K classes; length = classes kept per replicate.  y is
// overwritten by the replicates.
bootstrap_outcome run_bootstrap(bootstrap_steps& steps, const bootstrap_fit& fit,
                                const bootstrap_settings& s, float* x, float* y, const float* z,
                                int K, int length, std::ostream& result, std::ostream& summary);

#endif
