#ifndef TAUFIT_ESTIMATION_FAST_FIT_H
#define TAUFIT_ESTIMATION_FAST_FIT_H

#include <functional>
#include <memory>
#include <vector>

#include "taufit/estimation/refine.h"
#include "taufit/ratemodels/expected.h"
#include "taufit/ratemodels/fast_expected.h"

// The fits of --refine (and so of --calibrate and the test inversion) on the
// double-precision objective of fast_expected.h: the coordinate search on it,
// then a bounded Levenberg-Marquardt with the exact Jacobian of the residuals
// from the same starts as refine_fit, in place of derivative-free BOBYQA
// runs.  The default path (no --refine) never comes here.

// One fit's classes and model table: threshold 5e-6 and at most 1000 hits
// with a matrix, no threshold and the largest class with infinitely many
// sites (the Rogers and Harpending fit).
struct fast_problem {
  hit_class_table table;
  double threshold = 5e-6;
  int limit = 1000;
  // What it was made from (problem_for).
  const Ex_HNum* source = nullptr;
  const void* source_rows = nullptr;
  int source_dim = 0, source_hits = 0, source_last = 0;
  std::vector<float> x;
};

// The problem of the matrix model m (null: infinitely many sites) for the
// classes x[1 .. K-1] with observed frequencies y.
fast_problem make_fast_problem(const Ex_HNum* m, const float* x, const float* y, int K);
// New observed frequencies for the same classes (a bootstrap replicate).
void set_observed(fast_problem& f, const float* y);

// The problem kept in slot for table m (null: infinitely many sites) and the
// classes x[1 .. K-1], made anew unless it was made for the same table and
// classes; its observed frequencies set to y.
fast_problem& problem_for(std::shared_ptr<fast_problem>& slot, const Ex_HNum* m, const float* x,
                          const float* y, int K);

// The SSD at p in double, after the range rules of the default path (tau,
// theta0, theta1 at least 1e-7, theta1 at least theta0) written back into p;
// the default path's console messages for a vector or matrix too small.
float fast_objective(expansion_params& p, const fast_problem& f);

// refine_fit on the fast problem: the same starts, box, cap and report.  The
// SSDs reported (and compared with search_ssd) are reported() at the point,
// the default path's objective on p, so that a run's SSD is the one its
// outputs give for its values whatever path found them.
refine_report refine_fit_fast(expansion_params& p, float search_ssd, const fast_problem& f,
                              const std::function<float()>& reported,
                              const refine_settings& settings);

// fit_fixed on the fast problem.
float fit_fixed_fast(expansion_params& p, int fixed, const fast_problem& f,
                     const std::vector<expansion_params>& starts, float cap);

// search_and_refine with refine set: the search and the optimiser on the fast
// problem, the SSDs reported by reported() (see refine_fit_fast).
fit_outcome search_and_refine_fast(expansion_params& p, const fast_problem& f,
                                   const std::function<float()>& reported, int max_steps,
                                   float tolerance, float theta1_cap, const float* x,
                                   const float* y, int K);

#endif
