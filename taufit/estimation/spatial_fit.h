#ifndef TAUFIT_ESTIMATION_SPATIAL_FIT_H
#define TAUFIT_ESTIMATION_SPATIAL_FIT_H

#include <functional>

#include "taufit/ratemodels/ex_hnum.h"
#include "taufit/ratemodels/spatial.h"

// Least-squares fit of the spatial expansion (tau, theta0, theta1, M).

struct spatial_fit_settings {
  int max_steps = 900;
  double tolerance = 1e-4;
  // After the coordinate search, BOBYQA on the logarithms of the four
  // parameters, as --refine does for the sudden expansion.
  bool refine = false;
  int max_evaluations = 2000;
  // Upper bound of tau, theta0, theta1 and M for the optimiser (0: ten
  // times the largest of the search's values, at least 1000).
  double cap = 0.0;
};

struct spatial_fit_outcome {
  spatial_params p;         // the point reported
  double ssd = 0.0;         // its SSD
  bool converged = false;   // the coordinate search met its tolerance
  int steps = 0;            // iterations of the coordinate search
  spatial_params search_point;  // where the search stopped
  double search_ssd = 0.0;      // its SSD
  bool refine_ran = false;
  bool refined_kept = false;  // the optimiser found a strictly lower SSD
  int evaluations = 0;        // of the optimiser
  double refined_ssd = 0.0;   // lowest SSD the optimiser found
  double cap = 0.0;           // its upper bound of every parameter
};

// The objective returns the SSD at p and may move p into the model's range.
using spatial_objective = std::function<double(spatial_params&)>;

// Coordinate search from start: each of theta1, theta0, tau and M moves up
// by its step, else down, and only a strictly lower SSD is accepted; a
// parameter that did not move has its step halved (first steps 5, 1, 1, 1).
// It stops when every step, theta1's and M's relative to the value + 1, is
// at most the tolerance.  Then the optimiser when asked.
spatial_fit_outcome fit_spatial(const spatial_params& start, const spatial_objective& objective,
                                const spatial_fit_settings& settings = spatial_fit_settings());

// The fit to the observed frequencies y[i] of x[i] differences, i = 1 ..
// K - 1, through the matrix (null: infinitely many sites).
spatial_fit_outcome fit_spatial_to(const spatial_params& start, const Ex_HNum* matrix,
                                   const float* x, const float* y, int K,
                                   const spatial_fit_settings& settings = spatial_fit_settings());

#endif
