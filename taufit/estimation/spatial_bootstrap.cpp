// The parametric bootstrap of the range expansion: each replicate is drawn
// from the island model at the fitted tau, theta0, theta1 and M (the
// spatial model's genealogy, simulator/model_replicate.h) and refitted by
// the model's local search (model_fit.h) from the fit to the data.  The
// loop, the intervals and the fit test are the bootstrap's own
// (bootstrap/bootstrap.h), with M as a fourth parameter.
#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/status.h"
#include "taufit/bootstrap/bootstrap.h"
#include "taufit/estimation/ann_missmatch.h"
#include "taufit/estimation/replicate_dump.h"
#include "taufit/estimation/model_fit.h"
#include "taufit/model/registry.h"
#include "taufit/simulator/model_replicate.h"

namespace {

// The two steps under a model of the registry: data sets from its genealogy
// plan, refits by its local search.  Both read only the run's settings and
// model matrix, so one class serves the run and each worker thread (a copy
// each).  what: the console's words for the model ("spatial expansion").
class model_steps : public bootstrap_steps {
 public:
  model_steps(const demography_model::demography& model, const char* what, const ann_missmatch& r,
              const model_search_settings& fit_settings, std::ostream* dump)
      : model_(model),
        what_(what),
        settings_(r.replicate_model()),
        demes_(r.settings().demes),
        table_(r.mismatch_table),
        fit_settings_(fit_settings),
        dump_(dump) {}

  bool simulate(const bootstrap_fit& fit, float* x, float* y, int K,
                float& segregating_sites) override {
    const demography_model::genealogy_plan plan = model_.genealogy(values_of(fit));
    segregating_sites_ = 0.0f;
    const bool ok =
        simulate_model_replicate(settings_, plan, demes_, x, y, K, segregating_sites_) != 0;
    print_notes(console());
    segregating_sites = segregating_sites_;
    dump_text_.clear();
    if (!ok) dump_text_ = "\tsimulation failed\n";
    if (dump_ && !worker_) write_dump();
    return ok;
  }

  bool refit(bootstrap_fit& estimate, float& ssd, float* x, float* y, int K) override {
    console() << "Solving least squares (" << what_ << ") ..." << std::flush;
    const model_search_outcome f =
        search_model_to(model_, values_of(estimate), &table_, x, y, K, fit_settings_);
    if (f.converged)
      console() << " ok! " << f.steps << " steps done.\n" << std::flush;
    else
      console() << " no convergence after " << f.steps << " steps\n" << std::flush;
    estimate = fit_from(f.p);
    ssd = static_cast<float>(f.ssd);
    if (dump_) {
      std::ostringstream line;
      const std::streamsize precision = line.precision(9);
      const bool kept = f.refine_ran ? std::isfinite(f.ssd) : f.converged;
      line << "\t" << (kept ? "accepted" : "refit not converged");
      for (float v : estimate.value) line << "\t" << v;  // in the table's order
      line << "\t" << ssd << "\t" << f.steps << "\t" << segregating_sites_;
      const int last = K + 9 < kRunArraySize - 1 ? K + 9 : kRunArraySize - 1;
      for (int i = 1; i <= last; ++i) line << "\t" << y[i];
      line << "\n";
      line.precision(precision);
      dump_text_ = line.str();
      if (!worker_) write_dump();
    }
    // As the demographic bootstrap keeps them (refit_kept): with the
    // optimiser, a refit is kept whenever its SSD is a number, since the
    // optimiser's global fit, not the search, decides its point.
    return f.refine_ran ? std::isfinite(f.ssd) : f.converged;
  }

  std::unique_ptr<bootstrap_steps> worker_copy() override {
    std::unique_ptr<model_steps> w(new model_steps(*this));
    w->worker_ = true;
    return std::unique_ptr<bootstrap_steps>(std::move(w));
  }
  std::string take_dump_text() override { return std::move(dump_text_); }
  void dump_from_worker(const std::string& text) override {
    if (dump_ && !text.empty()) *dump_ << ++attempt_ << text;
  }

 private:
  model_steps(const model_steps&) = default;

  void write_dump() {
    if (!dump_text_.empty()) *dump_ << ++attempt_ << dump_text_;
    dump_text_.clear();
  }

  const demography_model::demography& model_;
  const char* const what_;
  const replicate_settings settings_;
  const int demes_;
  const Ex_HNum& table_;
  const model_search_settings fit_settings_;
  std::ostream* const dump_;
  bool worker_ = false;
  int attempt_ = 0;
  float segregating_sites_ = 0.0f;
  std::string dump_text_;
};

}  // namespace

void ann_missmatch::make_spatial_bootstrap(float* x, float* y, float* z, int K, int length,
                                           std::ostream& result) {
  const demography_model::demography& model = demography_model::spatial_model();
  const std::vector<double> at_fit{tau, theta0, theta1, fit_M};
  const bootstrap_fit fit = fit_from(at_fit);
  bootstrap_settings settings = bootstrap_request();
  settings.with_M = true;
  // The range expansion's intervals are not calibrated.
  settings.calibration = calibration_method::none;
  model_search_settings fit_settings;
  fit_settings.max_steps = max_steps;
  fit_settings.tolerance = tolerance;
  fit_settings.refine = settings_.refine;
  // Every refit starts at the fit to the data: one cap for all of them.
  if (settings_.refine) {
    const double largest = *std::max_element(at_fit.begin(), at_fit.end());
    fit_settings.cap = std::max(1000.0, 10.0 * largest);
    // The refits' box ends there for all four: their bounds are classified against it.
    settings.theta1_cap = static_cast<float>(fit_settings.cap);
  }
  if (settings_.replicate_dump) write_replicate_dump_header(*settings_.replicate_dump, K, true);
  p_value = 0.0f;
  model_steps steps(model, "spatial expansion", *this, fit_settings, settings_.replicate_dump);
  const bootstrap_outcome outcome =
      run_shown_bootstrap(steps, fit, settings, x, y, z, K, length, result);
  results.bootstrap_ran = true;
  results.bootstrap = outcome;
  bootstraps_accepted = outcome.replicates;
  report.bootstrap = outcome.report;
  report.spatial_demes = settings_.demes;
  p_value = outcome.p_value;
  tau = fit.value[kFitTau];
  theta0 = fit.value[kFitTheta0];
  theta1 = fit.value[kFitTheta1];
}
