// The model fit of a run under --expansion spatial: the model layer's
// spatial expansion (taufit/model/spatial.cpp) fitted by its local search
// (search_model, model_fit.h) through the run's model matrix, written in the
// result file's sections with M next to the other estimates.  The Rogers and
// Harpending fit that follows is unchanged.  The bootstrap, when asked,
// simulates the range expansion (spatial_bootstrap.cpp).
#include <algorithm>
#include <iostream>
#include <ostream>
#include <vector>

#include "common/console.h"
#include "taufit/bootstrap/raggedness.h"
#include "taufit/estimation/ann_missmatch.h"
#include "taufit/estimation/model_comparison.h"
#include "taufit/estimation/refine.h"
#include "taufit/estimation/results.h"
#include "taufit/estimation/run_arrays.h"
#include "taufit/estimation/model_fit.h"
#include "taufit/estimation/parameter_names.h"
#include "taufit/model/registry.h"
#include "taufit/ratemodels/model_expected.h"

namespace {
// The spatial model's parameters, in its order (taufit/model/spatial.cpp).
constexpr size_t kTau = 0, kTheta0 = 1, kTheta1 = 2, kM = 3;
}  // namespace

// The arrays x, y and z are used from index 1 to K: x holds the difference counts, y the observed
// frequencies, and z is output, filled here with the fitted model's frequencies. The members tau,
// theta0 and theta1 hold the starting point on entry and the estimates after the search, so
// whatever needs the start must read it before they are overwritten, or from results. The search
// works in double; members, report and results receive values narrowed to float.
void ann_missmatch::fit_spatial_and_report(float* x, float* y, float* z, int K,
                                           std::ostream& result) {
  // As in fit_and_report: from the starting theta1, shown in both blocks.
  const float mu = 0.5f * theta1 / pop_size;
  const demography_model::demography& model = demography_model::spatial_model();
  // The order must match kTau, kTheta0, kTheta1 and kM, which index this vector and the points the
  // search returns.
  std::vector<double> start{tau, theta0, theta1, settings_.start_m};
  model.clamp(start);

  const demography_model::parameter& m_row = migration_row();
  result << "Expansion:\tspatial (demes linked by migration, " << m_row.name << " = " << m_row.unit
         << ")\n";
  result << "Initial parameter values:\n";
  write_parameter_block(*this, mu, result, "\n");
  // The starting SSD is computed on a copy, so the search below begins from start exactly as
  // clamped.
  std::vector<double> at_start = start;
  const float ssd0 = static_cast<float>(model_ssd(model, at_start, &mismatch_table, x, y, K));
  result << "\t " << m_row.label << ":\t" << static_cast<float>(start[kM]) << "\n";
  result << "\t SSd:\t" << ssd0 << "\n\n";
  results.spatial = true;
  // Saved before the estimates replace the members; the limit assessment after the search takes
  // its starting values from here.
  results.initial_tau = tau;
  results.initial_theta0 = theta0;
  results.initial_theta1 = theta1;
  results.initial_M = static_cast<float>(start[kM]);
  results.initial_ssd = ssd0;

  console() << "Solving least squares (spatial expansion) ..." << std::flush;
  model_search_settings settings;
  settings.max_steps = max_steps;
  settings.tolerance = tolerance;
  settings.refine = settings_.refine;
  settings.cap = refine_cap;
  const model_search_outcome f = search_model_to(model, start, &mismatch_table, x, y, K, settings);
  if (f.converged)
    console() << " ok! " << f.steps << " steps done.\n" << std::flush;
  else
    console() << " no convergence after " << f.steps << " steps\n" << std::flush;

  tau = static_cast<float>(f.p[kTau]);
  theta0 = static_cast<float>(f.p[kTheta0]);
  theta1 = static_cast<float>(f.p[kTheta1]);
  const float M = static_cast<float>(f.p[kM]);
  fit_M = M;
  const float ssd1 = static_cast<float>(f.ssd);
  ssd = ssd1;
  observed_ssd = ssd1;
  report.spatial = true;
  report.spatial_M = M;
  // M is assessed separately because assess_fit_limits below takes only tau, theta0 and theta1.
  // The cap passed is 0.0 when no refinement ran.
  report.spatial_M_limit =
      parameter_limit(model, f.p, kM, f.refine_ran ? f.cap : 0.0, &mismatch_table);
  // The SSD recorded here is the one the search itself reached, which may differ from ssd1 when a
  // refinement followed.
  report.model_fit = search_report{true, f.converged, f.steps, max_steps,
                                   static_cast<float>(f.search_ssd)};
  // Must be filled before assess_fit_limits, which is given report.model_refine.
  if (f.refine_ran) {
    refine_report& r = report.model_refine;
    r.ran = true;
    r.search_tau = static_cast<float>(f.search_point[kTau]);
    r.search_theta0 = static_cast<float>(f.search_point[kTheta0]);
    r.search_theta1 = static_cast<float>(f.search_point[kTheta1]);
    r.search_ssd = static_cast<float>(f.search_ssd);
    r.refined_ssd = static_cast<float>(f.refined_ssd);
    r.refined_kept = f.refined_kept;
    r.evaluations = f.evaluations;
    r.theta1_cap = static_cast<float>(f.cap);
    // Both sides are already narrowed to float, so an estimate equal to the cap in double is still
    // equal here.
    r.theta1_at_cap = at_refine_cap(theta1, r.theta1_cap);
    r.tau_at_cap = at_refine_cap(tau, r.theta1_cap);
    write_refine_line(console(), r);
  }
  {
    const float est[3] = {tau, theta0, theta1};
    const float from[3] = {results.initial_tau, results.initial_theta0, results.initial_theta1};
    report.model_limits = assess_fit_limits(est, from, max_steps, report.model_refine);
  }
  report.raggedness = raggedness_index(y, K);
  report.have_raggedness = true;

  result << "After estimation:\n";
  write_parameter_block(*this, mu, result, "\n");
  result << "\t " << m_row.label << ":\t" << M << "\n\n";
  result << "\t SSd:\t" << ssd1 << "\n\n";
  const float estimates[4] = {tau, theta0, theta1, M};
  write_estimated_parameters(result, model.parameters(), estimates);

  // Expected frequencies of the fitted model for the K classes.
  int k_count = 0;
  // Sized by the largest difference count, not by K, because classes may have gaps: counts 0, 1
  // and 5 give K = 3 but k_count = 6, so that e[5] can be looked up.
  for (int i = 1; i <= K; ++i) k_count = std::max(k_count, static_cast<int>(x[i]) + 1);
  const std::vector<double> e = model_expected(model, f.p, mismatch_table, k_count);
  for (int i = 1; i <= K; ++i) {
    const int k = static_cast<int>(x[i]);
    // A class below zero or past the end of e gets frequency 0 instead of an out-of-range read.
    z[i] = k >= 0 && k < static_cast<int>(e.size()) ? static_cast<float>(e[k]) : 0.0f;
  }
  result << "#Diff \t Observed \t Spatial model Freq." << "\n";
  for (int i = 1; i <= K; ++i) result << x[i] << "\t" << y[i] << "\t" << z[i] << "\n";
  result << "\n";

  results.fit = fit_at({tau, theta0, theta1, M}, ssd1, K - 1);  // the spatial model's table
  // The limits go in after fit_at, whose result replaces the whole of results.fit.
  for (int k = 0; k < 3; ++k) results.fit.limit[k] = report.model_limits.of[k];
  results.fit.limit[kFitM] = report.spatial_M_limit;
  // The + 1 skips the unused element 0: with K = 3, elements 1 to 3 are copied.
  results.observed.assign(y + 1, y + 1 + K);
  results.expected.assign(z + 1, z + 1 + K);
  summary_head_written = false;
  // Comes last because by now the members hold the estimates and z the fitted frequencies.
  bootstrap_after_fit(x, y, z, K, result, true);
}
