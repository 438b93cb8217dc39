// The record's parametric bootstrap: the two steps (simulate under the fit,
// refit) on the record and on worker copies for --threads, the settings
// taken from the run, and the run's console, result file and summary line
// for what the bootstrap library returns and tells (bootstrap_texts.h).

#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "common/console.h"
#include "common/rate_models.h"
#include "common/run_exit.h"
#include "common/status.h"
#include "taufit/bootstrap/bootstrap.h"
#include "taufit/estimation/ann_missmatch.h"
#include "taufit/estimation/bootstrap_texts.h"
#include "taufit/estimation/fast_fit.h"
#include "taufit/estimation/refine.h"
#include "taufit/estimation/replicate_dump.h"
#include "taufit/ratemodels/expected.h"
#include "taufit/simulator/simulate_replicate.h"

// --- parametric bootstrap ---

namespace {

// A refitted value counts as ended at the search's reach from this share of
// the way between the start and the reach on.  To get there the search must
// move the parameter up by its whole first step in at least 4 of every 5
// iterations it is allowed: such a value marks where the search ran out of
// steps (or where single precision no longer tells the SSDs apart along a
// flat direction), not where the data put it.
const float kReachShare = 0.8f;

// The fields of a dump line after its attempt number: the status, the
// refit, then the simulated frequencies of classes 1 .. K + 9 (at most
// 109), as exact floats.
void dump_fields(std::ostream& out, const char* status, const expansion_params& p, float ssd,
                 int steps, float segregating_sites, const float* y, int K) {
  const std::streamsize precision = out.precision(9);
  out << "\t" << status << "\t" << p.tau << "\t" << p.theta0 << "\t" << p.theta1 << "\t" << ssd
      << "\t" << steps << "\t" << segregating_sites;
  const int last = K + 9 < kRunArraySize - 1 ? K + 9 : kRunArraySize - 1;
  for (int i = 1; i <= last; ++i) out << "\t" << y[i];
  out << "\n";
  out.precision(precision);
}

// The two steps for a worker thread of --threads: the record's settings and
// model matrix (only read), parameters and series storage of its own.
class worker_steps : public bootstrap_steps {
 public:
  explicit worker_steps(const ann_missmatch& r)
      : settings_(r.replicate_model()),
        table_(r.mismatch_table),
        max_steps_(r.max_steps),
        tolerance_(r.tolerance),
        refine_(r.settings().refine),
        refine_cap_(r.refine_cap),
        dumping_(r.settings().replicate_dump != nullptr) {
    model_.watterson.assign(expansion_series::kSeriesCapacity, 0.0f);
    model_.stationary0.assign(expansion_series::kSeriesCapacity, 0.0f);
    model_.stationary1.assign(expansion_series::kSeriesCapacity, 0.0f);
  }

  bool simulate(const bootstrap_fit& fit, float* x, float* y, int K,
                float& segregating_sites) override {
    replicate_settings s = settings_;
    s.tau = fit.value[kFitTau];
    s.theta0 = fit.value[kFitTheta0];
    s.theta1 = fit.value[kFitTheta1];
    segregating_sites_ = 0.0f;
    const bool ok = ::simulate_replicate(s, x, y, K, segregating_sites_) != 0;
    print_notes(console());
    segregating_sites = segregating_sites_;
    dump_text_.clear();
    if (!ok && dumping_) dump_text_ = "\tsimulation failed\n";
    return ok;
  }

  bool refit(bootstrap_fit& estimate, float& ssd, float* x, float* y, int K) override {
    model_.tau = estimate.value[kFitTau];
    model_.theta0 = estimate.value[kFitTheta0];
    model_.theta1 = estimate.value[kFitTheta1];
    console() << "Solving least squares ...\nStep:" << std::flush;
    const std::function<float()> objective = [&] {
      const float ssd = ::expected_mismatch(model_, model_, table_, x, y, K);
      print_notes(console());
      return ssd;
    };
    const fit_outcome f =
        refine_ ? search_and_refine_fast(model_, problem_for(fast_, &table_, x, y, K), objective,
                                         max_steps_, tolerance_, refine_cap_, x, y, K)
                : search_and_refine(model_, objective, max_steps_, tolerance_, false, refine_cap_,
                                    x, y, K);
    estimate.value[kFitTau] = model_.tau;
    estimate.value[kFitTheta0] = model_.theta0;
    estimate.value[kFitTheta1] = model_.theta1;
    ssd = f.ssd;
    const bool kept = refit_kept(f.search, f.refine, f.ssd);
    if (dumping_) {
      std::ostringstream line;
      dump_fields(line, kept ? "accepted" : "refit not converged", model_, f.ssd,
                  f.search.steps, segregating_sites_, y, K);
      dump_text_ = line.str();
    }
    return kept;
  }

  bool refit_fixed(bootstrap_fit& estimate, int fixed, float& ssd, const float* x,
                   const float* y, int K, const std::vector<bootstrap_fit>& starts) override {
    model_.tau = estimate.value[kFitTau];
    model_.theta0 = estimate.value[kFitTheta0];
    model_.theta1 = estimate.value[kFitTheta1];
    std::vector<expansion_params> from;
    for (const bootstrap_fit& s : starts) {
      expansion_params p;
      p.tau = s.value[kFitTau];
      p.theta0 = s.value[kFitTheta0];
      p.theta1 = s.value[kFitTheta1];
      from.push_back(p);
    }
    ssd = fit_fixed_fast(model_, fixed, problem_for(fast_, &table_, x, y, K), from,
                         refine_cap_ > 0.0f ? refine_cap_
                                            : refine_cap_for(estimate.value[kFitTheta1]));
    estimate.value[kFitTau] = model_.tau;
    estimate.value[kFitTheta0] = model_.theta0;
    estimate.value[kFitTheta1] = model_.theta1;
    return ssd == ssd && ssd < std::numeric_limits<float>::infinity();
  }

  std::string take_dump_text() override { return std::move(dump_text_); }

 private:
  struct model : expansion_params, expansion_series {};
  const replicate_settings settings_;
  const Ex_HNum& table_;
  const int max_steps_;
  const float tolerance_;
  const bool refine_;
  const float refine_cap_;
  const bool dumping_;
  model model_;
  std::shared_ptr<fast_problem> fast_;  // the fast objective of --refine (fast_fit.h)
  float segregating_sites_ = 0.0f;
  std::string dump_text_;
};

// The bootstrap's two steps on the record: both work on its own fields, so
// after the bootstrap the record holds the last replicate's refit (ssd) and
// number of polymorphic sites, as the run leaves them.
class record_steps : public bootstrap_steps {
 public:
  explicit record_steps(ann_missmatch& r) : r_(r), dump_(r.settings().replicate_dump) {}

  bool simulate(const bootstrap_fit& fit, float* x, float* y, int K,
                float& segregating_sites) override {
    set(fit);
    const bool ok = r_.simulate_replicate(x, y, K) != 0;
    segregating_sites = r_.segregating_sites;
    if (!ok && dump_) *dump_ << ++attempt_ << "\tsimulation failed\n";
    return ok;
  }

  bool refit(bootstrap_fit& estimate, float& ssd, float* x, float* y, int K) override {
    set(estimate);
    r_.fit_least_squares(x, y, K, r_.max_steps, r_.tolerance);
    estimate.value[kFitTau] = r_.tau;
    estimate.value[kFitTheta0] = r_.theta0;
    estimate.value[kFitTheta1] = r_.theta1;
    ssd = r_.ssd;
    // A simulated data set whose refit is kept is an accepted replicate.
    const bool kept = refit_kept(r_.last_search, r_.last_refine, r_.ssd);
    if (dump_) dump(kept ? "accepted" : "refit not converged", y, K);
    return kept;
  }

  // One line of the replicate dump: the attempt, its status, the refit,
  // then the simulated frequencies of classes 1 .. K + 9 (at most 109), as
  // exact floats.
  void dump(const char* status, const float* y, int K) {
    std::ostream& out = *dump_;
    out << ++attempt_;
    dump_fields(out, status, r_, r_.ssd, r_.last_search.steps, r_.segregating_sites, y, K);
  }

  std::unique_ptr<bootstrap_steps> worker_copy() override {
    return std::unique_ptr<bootstrap_steps>(new worker_steps(r_));
  }

  void dump_from_worker(const std::string& text) override {
    if (dump_) *dump_ << ++attempt_ << text;
  }

  void set(const bootstrap_fit& fit) {
    r_.theta1 = fit.value[kFitTheta1];
    r_.theta0 = fit.value[kFitTheta0];
    r_.tau = fit.value[kFitTau];
  }

 private:
  ann_missmatch& r_;
  std::ostream* const dump_;  // --dump-replicates (nullptr: none)
  int attempt_ = 0;
};

// Reach of the refit search for one parameter that starts at start.
parameter_reach reach_from(float start, float first_step, int step_limit) {
  parameter_reach p;
  p.reach = start + first_step * static_cast<float>(step_limit);
  p.at_reach_from = start + kReachShare * first_step * static_cast<float>(step_limit);
  return p;
}

}  // namespace

bootstrap_settings ann_missmatch::bootstrap_request() const {
  bootstrap_settings s;
  s.replicates = settings_.bootstraps;
  s.observed_ssd = observed_ssd;
  s.class_count_plus1 = class_count_plus1;
  s.refits_refined = settings_.refine;
  s.threads = settings_.threads;
  s.seed_value = static_cast<std::uint64_t>(settings_.seed);
  // --calibrate (inner replicates given) and its method (data sets per
  // tested value given: the test inversion).
  if (settings_.calibrate_inner > 0)
    s.calibration = settings_.inversion_simulations > 0 ? calibration_method::test_inversion
                                                        : calibration_method::double_bootstrap;
  s.calibrate_inner = settings_.calibrate_inner;
  s.inversion_simulations = settings_.inversion_simulations;
  return s;
}

bootstrap_outcome ann_missmatch::run_shown_bootstrap(bootstrap_steps& steps,
                                                     const bootstrap_fit& fit,
                                                     const bootstrap_settings& s, float* x,
                                                     float* y, const float* z, int K, int length,
                                                     std::ostream& result) {
  bootstrap_console shown(std::cout, result, summary_out, settings_.input_name, x, z, K);
  bootstrap_outcome outcome = run_bootstrap(steps, fit, s, x, y, K, length, &shown);
  if (!outcome.error.ok) {
    std::cout << outcome.error.message << std::flush;
    end_program();
  }
  if (shown.summary_head_written()) summary_head_written = true;
  return outcome;
}

void ann_missmatch::make_bootstrap(float* x, float* y, float* z, int K, int length,
                                   std::ostream& result) {
  // The sudden expansion's values in its table's order (tau, theta0, theta1).
  bootstrap_fit fit{{tau, theta0, theta1}};
  bootstrap_settings settings = bootstrap_request();
  settings.reach[kFitTau] = reach_from(tau, kFirstStepTau, max_steps);
  settings.reach[kFitTheta0] = reach_from(theta0, kFirstStepTheta0, max_steps);
  settings.reach[kFitTheta1] = reach_from(theta1, kFirstStepTheta1, max_steps);
  // Every refit starts at the fit to the data: one cap for all of them.
  if (settings_.refine) {
    refine_cap = refine_cap_for(theta1);
    settings.theta1_cap = refine_cap;
  }
  if (settings_.replicate_dump) write_replicate_dump_header(*settings_.replicate_dump, K, false);
  p_value = 0.0f;
  record_steps steps(*this);
  const bootstrap_outcome outcome =
      run_shown_bootstrap(steps, fit, settings, x, y, z, K, length, result);
  results.bootstrap_ran = true;
  results.bootstrap = outcome;
  report.bootstrap_three_classes = has_third_class(replicate_model());
  bootstraps_accepted = outcome.replicates;
  report.bootstrap = outcome.report;
  report.calibration = outcome.calibration;
  p_value = outcome.p_value;
  steps.set(fit);
  refine_cap = 0.0f;
}
