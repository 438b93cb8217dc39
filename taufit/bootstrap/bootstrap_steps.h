#ifndef TAUFIT_BOOTSTRAP_BOOTSTRAP_STEPS_H
#define TAUFIT_BOOTSTRAP_BOOTSTRAP_STEPS_H

#include <memory>
#include <string>
#include <vector>

// The two steps of a parametric bootstrap that need the whole run
// (simulating under the fit, refitting), supplied by the estimation record
// to the bootstrap (bootstrap.h), the calibration (calibrate.h) and the test
// inversion (inversion.h), which include this header alone.

// The fitted model's values, one per row of its parameter table
// (taufit/model), in the table's order; the table gives their names.  The
// bootstrap summarises the expansion's rows, which come first in the table
// of every expansion model (kFitTau, kFitTheta0, kFitTheta1), and with
// bootstrap_settings::with_M the migration row after them (kFitM).
enum fit_slot { kFitTau = 0, kFitTheta0 = 1, kFitTheta1 = 2, kFitM = 3 };

struct bootstrap_fit {
  std::vector<float> value;
};

class bootstrap_steps {
 public:
  virtual ~bootstrap_steps() = default;
  // One data set simulated under fit into x, y (classes 1 .. K + 9), and its
  // number of polymorphic sites.  False when nothing could be simulated.
  virtual bool simulate(const bootstrap_fit& fit, float* x, float* y, int K,
                        float& segregating_sites) = 0;
  // Least-squares fit of x, y from the start values in estimate, which it
  // replaces by the estimates; ssd = SSD of the fit.  False when the search
  // did not converge.
  virtual bool refit(bootstrap_fit& estimate, float& ssd, float* x, float* y, int K) = 0;

  // Least-squares fit of x, y with parameter `fixed` (its index in the
  // fit: kFitTau, kFitTheta0 or kFitTheta1) held at its value in estimate, from estimate and from the
  // points of starts; estimate gets the fit, ssd its SSD.  False when it
  // cannot be done (these steps do not offer it).  For the test inversion.
  virtual bool refit_fixed(bootstrap_fit& estimate, int fixed, float& ssd, const float* x,
                           const float* y, int K, const std::vector<bootstrap_fit>& starts) {
    (void)estimate, (void)fixed, (void)ssd, (void)x, (void)y, (void)K, (void)starts;
    return false;
  }

  // --- several threads (bootstrap_settings::threads > 0) ---
  // A copy of these steps with state of its own, for one worker thread
  // (nullptr: the steps cannot be copied; the bootstrap then runs here).
  virtual std::unique_ptr<bootstrap_steps> worker_copy() { return nullptr; }
  // On a worker copy, after each attempt: text it keeps for the run (the
  // attempt's line of the replicate dump without its number), handed over
  // in attempt order to the original's dump_from_worker.
  virtual std::string take_dump_text() { return std::string(); }
  virtual void dump_from_worker(const std::string& text) { (void)text; }
};

#endif
