#ifndef TAUFIT_ESTIMATION_MODEL_FIT_H
#define TAUFIT_ESTIMATION_MODEL_FIT_H

#include <functional>
#include <vector>

#include "taufit/model/demography.h"
#include "taufit/ratemodels/ex_hnum.h"

// Least-squares fit of any demographic model (taufit/model/demography.h) by
// a global optimiser: the objective at every start of a space-filling grid
// scaled by the data's mean (and at the given starts), then local runs on
// the logarithms of the parameters from the best few, then once more from
// the best point.  The local runs: Levenberg-Marquardt on the residuals
// (fit_model_to's default, on the fast objective of model_expected.h), or
// NLopt's BOBYQA on the SSD alone (the reference it was checked against;
// fit_model, whose objective gives no residuals).  The best point
// evaluated is reported with its SSD.

enum class model_fit_method {
  levenberg_marquardt,  // residuals with a forward-difference Jacobian
  bobyqa,               // derivative-free, on the SSD
};

struct model_fit_settings {
  model_fit_method method = model_fit_method::levenberg_marquardt;
  // Upper bound of every parameter (0: max(1000, 10 x the largest start
  // value and 100 x the mean)).
  double cap = 0.0;
  // Local runs from the best points of the grid and starts.
  int local_runs = 4;
  int evaluations_per_run = 400;
  // The grid of starts (false: the given starts only, for quick refits).
  bool grid = true;
};

struct model_fit_outcome {
  std::vector<double> p;  // the point reported, in range
  double ssd = 0.0;       // its SSD
  int evaluations = 0;
  double cap = 0.0;  // the optimiser's upper bound of every parameter
};

// The SSD at p; it may move p into the model's range.
using model_objective = std::function<double(std::vector<double>&)>;
// The same with the residuals of the classes (null: not wanted).
using model_residuals = std::function<double(std::vector<double>&, std::vector<double>*)>;

// starts: points the optimiser starts from besides the grid (each in range
// after clamping); mean: the data's mean number of differences (the grid's
// scale).
model_fit_outcome fit_model(const demography_model::demography& model,
                            const std::vector<std::vector<double>>& starts, double mean,
                            const model_objective& objective,
                            const model_fit_settings& settings = model_fit_settings());

// With residuals: Levenberg-Marquardt local runs unless settings ask for
// BOBYQA.
model_fit_outcome fit_model_least_squares(const demography_model::demography& model,
                                          const std::vector<std::vector<double>>& starts,
                                          double mean, const model_residuals& objective,
                                          const model_fit_settings& settings = model_fit_settings());

// The fit to the frequencies y[i] of x[i] differences, i = 1 .. K - 1,
// through the matrix (null: infinitely many sites), with the model's
// moment start of these data among the starts.
model_fit_outcome fit_model_to(const demography_model::demography& model,
                               const std::vector<std::vector<double>>& starts,
                               const Ex_HNum* matrix, const float* x, const float* y, int K,
                               const model_fit_settings& settings = model_fit_settings());

// The local fit of a model from one start (the run's fit under --expansion
// spatial and its bootstrap refits): the coordinate search of search.h over
// the model's search plan (demography::local_search; each parameter floored
// at its lower bound, only a strictly lower SSD accepted, a parameter that
// did not move has its step halved, until every step is at most the
// tolerance), then, when asked, BOBYQA on the logarithms from the search's
// point, restarted from the best point along and against each ridge of the
// plan, and once more with short steps.

struct model_search_settings {
  int max_steps = 900;
  double tolerance = 1e-4;
  bool refine = false;  // the optimiser after the search
  int max_evaluations = 2000;
  // Upper bound of every parameter for the optimiser (0: ten times the
  // largest of the search's values, at least 1000).
  double cap = 0.0;
};

struct model_search_outcome {
  std::vector<double> p;        // the point reported
  double ssd = 0.0;             // its SSD
  bool converged = false;       // the coordinate search met its tolerance
  int steps = 0;                // iterations of the coordinate search
  std::vector<double> search_point;  // where the search stopped
  double search_ssd = 0.0;           // its SSD
  bool refine_ran = false;
  bool refined_kept = false;  // the optimiser found a strictly lower SSD
  int evaluations = 0;        // of the optimiser
  double refined_ssd = 0.0;   // lowest SSD the optimiser found
  double cap = 0.0;           // its upper bound of every parameter
};

model_search_outcome search_model(const demography_model::demography& model,
                                  const std::vector<double>& start,
                                  const model_objective& objective,
                                  const model_search_settings& settings = model_search_settings());

// The local fit to y[i] of x[i] differences, i = 1 .. K - 1, through the
// matrix (null: infinitely many sites).
model_search_outcome search_model_to(const demography_model::demography& model,
                                     const std::vector<double>& start, const Ex_HNum* matrix,
                                     const float* x, const float* y, int K,
                                     const model_search_settings& settings =
                                         model_search_settings());

// Moments of y[i] over x[i], i = 1 .. K - 1.
demography_model::mismatch_moments moments_of_classes(const float* x, const float* y, int K);

#endif
