#ifndef TAUFIT_BOOTSTRAP_BOOTSTRAP_H
#define TAUFIT_BOOTSTRAP_BOOTSTRAP_H

#include <string>
#include <vector>

#include "common/status.h"
#include "taufit/bootstrap/bootstrap_report.h"
#include "taufit/bootstrap/bootstrap_settings.h"
#include "taufit/bootstrap/bootstrap_steps.h"
#include "taufit/bootstrap/calibrate.h"
#include "taufit/bootstrap/histogram.h"
#include "taufit/bootstrap/inversion.h"

// The parametric bootstrap on plain data.  The estimation record supplies
// the two steps that need the whole run (simulating under the fit,
// refitting; bootstrap_steps.h) and the settings (bootstrap_settings.h).
// The bootstrap prints and writes nothing: it returns its outcome, and says
// what happens while it runs to a bootstrap_progress, whose owner shows it
// (taufit/estimation/bootstrap_texts.h writes the console lines, the result
// file's sections and the summary line's head from them).

struct bootstrap_outcome;

// What happens while the bootstrap runs, in that order, always on the
// thread that called run_bootstrap.  Every member does nothing by default.
class bootstrap_progress {
 public:
  virtual ~bootstrap_progress() = default;
  // An attempt begins, with `accepted` replicates accepted so far.  On
  // several threads the attempt has already run and steps_text is what its
  // steps wrote to the console; on one, it is empty and the steps write as
  // they run, after this call.
  virtual void attempt_begins(int accepted, const std::string& steps_text) {
    (void)accepted, (void)steps_text;
  }
  // The attempt was taken and the bootstrap goes on.
  virtual void attempt_taken() {}
  // in_a_row attempts in a row gave no replicate that could be fitted: the
  // bootstrap stops with `accepted` replicates.
  virtual void gave_up(int in_a_row, int accepted) { (void)in_a_row, (void)accepted; }
  // The site rates' weights were made (numeric/gamma_weights.h); text is
  // the gamma check file's content.  On one thread this comes right after
  // the attempt's simulation; on several, when the batch of attempts that
  // made them has run, before the batch's first attempt_begins.
  virtual void gamma_weights_made(const std::string& text) { (void)text; }
  // The replicates are in and summarised: so_far is the outcome but for the
  // calibration (replicates 0: none could be fitted, nothing summarised).
  // Comes before the calibration begins, so that what is written from it
  // is written before the calibration's long work.
  virtual void replicates_done(const bootstrap_outcome& so_far) { (void)so_far; }
  // --calibrate: the inner bootstraps begin (inner replicates for each of
  // the replicates); they have run (the counts of c); the test inversion
  // begins (simulations data sets per tested value); the calibration is
  // done (c holds the calibrated intervals).
  virtual void calibration_begins(int inner, int replicates) { (void)inner, (void)replicates; }
  virtual void inner_bootstraps_done(const calibration_outcome& c) { (void)c; }
  virtual void inversion_begins(int simulations) { (void)simulations; }
  virtual void calibration_done(const calibration_outcome& c) { (void)c; }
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
  // One row per parameter of the fitted model, in its table's order
  // (taufit/model): tau, theta0, theta1 (the expansion's rows, indexed as
  // bootstrap_report's limits) and, with bootstrap_settings::with_M, M.
  std::vector<interval_row> parameters;
  interval_row theta_ratio, mean_differences, polymorphic_sites;
  std::vector<interval_row> classes;  // classes[i - 1]: the row "y[i]", i - 1 differences
};

struct bootstrap_outcome {
  // ok, or why nothing could be done (the lists of the replicates could not
  // be held: status_kind::out_of_memory); nothing else is filled then.
  status error;
  int replicates = 0;                 // replicates accepted
  float p_value = 0.0f;               // share of replicates fitting worse than the data
  bool with_M = false;                // the blocks have their row "M"
  // The numbers of the result file's sections (empty when no replicate was
  // accepted):
  std::vector<float> observed;           // [i - 1]: observed frequency of class i, i = 1 .. K
  std::vector<float> simulated_mean;     // [i - 1]: average simulated frequency of class i, i = 1 .. K
  std::vector<interval_block> intervals; // alpha 0.01, 0.05, 0.1
  // Histogram of the replicates' numbers of polymorphic sites, one class
  // per integer, as shares of the replicates.
  std::vector<histogram_row> polymorphic_sites;
  // The accepted replicates' refitted values, in the order they were taken
  // (for conversions that give each replicate its own factor):
  // replicate_values[k] holds the fit's value k (kFitTau, kFitTheta0,
  // kFitTheta1; the expansion's rows).
  std::vector<std::vector<float>> replicate_values;
  bootstrap_report report;            // accounting, reach and raggedness test
  calibration_outcome calibration;    // --calibrate (ran false without)
  inversion_outcome inversion;        // --calibrate-method inversion (ran false without)
};

// Up to s.replicates accepted replicates (simulated and refitted), giving up
// after 1000 failures in a row; then the numbers of the comparison of
// observed and simulated distributions, the percentile intervals at 1%, 5%
// and 10%, the histogram of polymorphic sites and the fit test, and with
// s.calibration the calibration.  The outcome's report counts the
// attempts, the replicates that ended at the refit's reach and the
// raggedness test (classes 1 .. min(length - 1, K + 9), those a replicate
// fills).  x, y (observed) are the run arrays of K classes; length = classes
// kept per replicate.  x and y are overwritten by the replicates.  progress
// (may be null) hears what happens while it runs.
bootstrap_outcome run_bootstrap(bootstrap_steps& steps, const bootstrap_fit& fit,
                                const bootstrap_settings& s, float* x, float* y, int K, int length,
                                bootstrap_progress* progress);

#endif
