/*
 * Runs one least-squares fit: a coordinate search, then, on request, a refinement from several
 * starts. The two member functions supply the objective for their model and pass the record itself
 * as the parameters, so each step of the search changes the values that the objective reads. With
 * refine set the work goes to the fast objective, and the given one reports the SSD. The record
 * ends with the final values, the SSD and both reports.
 */
#include <cmath>
#include <functional>
#include <iostream>

#include "common/console.h"
#include "taufit/estimation/ann_missmatch.h"
#include "taufit/estimation/fast_fit.h"
#include "taufit/estimation/refine.h"
#include "taufit/estimation/search.h"

fit_outcome search_and_refine(expansion_params& p, const std::function<float()>& objective,
                              int max_steps, float tolerance, bool refine, float theta1_cap,
                              const float* x, const float* y, int K) {
  fit_outcome f;
  // Kept because the search moves p; the refinement also tries the point where the search began.
  const expansion_params start = p;
  f.search = coordinate_search(p, objective, max_steps, tolerance);
  f.ssd = f.search.ssd;
  if (refine) {
    refine_settings settings;
    settings.theta1_cap = theta1_cap;
    settings.starts.push_back(start);
    add_data_starts(settings, x, y, K);
    f.refine = refine_fit(p, f.ssd, objective, settings);
    if (f.refine.refined_kept) f.ssd = f.refine.refined_ssd;
    write_refine_line(console(), f.refine);
  }
  return f;
}

// A refined refit counts when its SSD is finite, whether or not the search before it converged;
// without refinement convergence decides.
bool refit_kept(const search_report& search, const refine_report& refine, float ssd) {
  if (refine.ran) return std::isfinite(ssd);
  return search.converged;
}

namespace {

// The search (and --refine) on the record: its values, ssd, last_search and
// last_refine as they end.
// With --refine both run on the fast objective of fast_fit.h (table m, or
// infinitely many sites for rh).
int search_and_refine(ann_missmatch& r, const std::function<float()>& objective, int max_steps,
                      float tolerance, const float* x, const float* y, int K, bool rh) {
  // The slots fast_rh and fast_model keep a problem between fits of the same classes. The plain
  // branch passes false, since refinement was already dealt with by the condition.
  const fit_outcome f =
      r.settings().refine
          ? search_and_refine_fast(r,
                                   problem_for(rh ? r.fast_rh : r.fast_model,
                                               rh ? nullptr : &r.mismatch_table, x, y, K),
                                   objective, max_steps, tolerance, r.refine_cap, x, y, K)
          : search_and_refine(r, objective, max_steps, tolerance, false, r.refine_cap, x, y, K);
  r.last_search = f.search;
  r.last_refine = f.refine;
  r.ssd = f.ssd;
  return f.search.converged ? 1 : 0;
}

}  // namespace

int ann_missmatch::fit_least_squares(float* x, float* y, int K, int max_steps,
                                     float tolerance) {
  console() << "Solving least squares ...\nStep:" << std::flush;
  return search_and_refine(
      *this, [&] { return expected_mismatch(x, y, K); }, max_steps, tolerance, x, y, K, false);
}

int ann_missmatch::fit_least_squares_rh(float* x, float* y, int K, int max_steps,
                                        float tolerance) {
  console() << "Solving least squares (Rogers and Harpending model...\nStep:"
            << std::flush;
  return search_and_refine(
      *this, [&] { return expected_mismatch_rh(x, y, K); }, max_steps, tolerance, x, y, K, true);
}
