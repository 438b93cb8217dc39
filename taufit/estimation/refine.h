#ifndef TAUFIT_ESTIMATION_REFINE_H
#define TAUFIT_ESTIMATION_REFINE_H

#include <functional>
#include <ostream>
#include <vector>

#include "taufit/bootstrap/bootstrap_report.h"
#include "taufit/estimation/run_report.h"
#include "taufit/ratemodels/expected.h"

// --refine: after the coordinate search, a bounded derivative-free optimiser
// (NLopt's BOBYQA) looks for the lowest SSD from many starts (the search's
// point and its start, the moment estimates of the data, a space-filling
// set), then goes on from the best few, with restarts around the best
// point.  Only a strictly lower SSD, computed by the same objective,
// replaces the search's point.

// Lower bound of tau and theta0 (the value the expected distribution moves
// smaller values up to).
constexpr float kRefineFloor = 1e-7f;

// Cap of theta1 (and of tau) for a search that ended at theta1: theta1 may
// run away along a flat SSD surface, so the optimiser stops at
// max(kMinRefineCap, kRefineCapFactor x theta1).
constexpr float kMinRefineCap = 1000.0f;
constexpr float kRefineCapFactor = 10.0f;
float refine_cap_for(float theta1);


struct refine_settings {
  float theta1_cap = 0.0f;  // 0: refine_cap_for(theta1 of the search's point)
  float tau_cap = 0.0f;     // 0: the same value as the theta1 cap
  int max_evaluations = 1500;
  // Starts of the global phase besides the search's point: the search's own
  // start (in a bootstrap refit, the fit to the data) and the moment
  // estimates of the observed distribution (add_data_starts).
  std::vector<expansion_params> starts;
  // Mean number of differences of the observed distribution: the scale of
  // the space-filling starts (0: none).
  float mean_differences = 0.0f;
};

// Adds to settings the moment estimates of the distribution y (frequencies
// of x[i] differences, classes 1 .. K - 1), when they exist, and its mean.
// After Rogers (1995): with theta1 taken as infinite, the mean is m = tau +
// theta0 and the variance v = theta0 + theta0^2 + tau, so theta0 =
// sqrt(v - m), tau = m - theta0, and theta1 is set to max(50, 10 theta0).
void add_data_starts(refine_settings& settings, const float* x, const float* y, int K);

// p holds the search's point and search_ssd its SSD; objective() returns
// the SSD at the current values of p (it may move them into the model's
// range: theta1 below theta0 becomes theta0).  On return p holds the point
// to report: the refined one when its SSD is lower, else the search's
// point unchanged.  Console text of the objective is dropped meanwhile.
refine_report refine_fit(expansion_params& p, float search_ssd,
                         const std::function<float()>& objective,
                         const refine_settings& settings = refine_settings());

// Least squares with one parameter held where p has it (fixed: 0 tau,
// 1 theta0, 2 theta1), for the test inversion of --calibrate-method
// inversion: BOBYQA on the logarithms of the other two, briefly from p and
// from each of starts (their fixed value replaced by p's), then fully from
// the best point and once more with short steps.  The box is the refine
// one (floor 1e-7, cap for tau and the thetas), narrowed so that theta0 <=
// theta1 holds without the objective's range rule moving the fixed value.
// On return p holds the best point evaluated; the result is its SSD.
float fit_fixed(expansion_params& p, int fixed, const std::function<float()>& objective,
                const std::vector<expansion_params>& starts, float cap);

// A least-squares search from the values of p, then (when refine is set)
// refine_fit under the theta1 cap (0: from the search's point), with the
// search's start among the optimiser's starts (in a bootstrap refit, the
// fit to the data), and its console line.  p ends at the point reported, ssd is its SSD.
struct fit_outcome {
  search_report search;
  refine_report refine;  // ran is false without refine
  float ssd = 0.0f;
};
// x, y and K are the distribution the objective fits (for the moment
// estimates among the optimiser's starts).
fit_outcome search_and_refine(expansion_params& p, const std::function<float()>& objective,
                              int max_steps, float tolerance, bool refine, float theta1_cap,
                              const float* x, const float* y, int K);

// Whether a bootstrap refit is kept.  Without the optimiser: when its search
// met its tolerance before the step limit.  With it (refine.ran): whenever
// the SSD of the point reported is a number, since that point is the best
// of the optimiser's global fit, wherever the search stopped.
bool refit_kept(const search_report& search, const refine_report& refine, float ssd);

// Share of the SSD by which a probe must go lower for the point to count as
// not at a minimum: far above the rounding of a single-precision SSD.
constexpr float kProbeShare = 1e-3f;

// Probes the point p (SSD ssd) for a lower SSD nearby: moves of 1%, 5% and
// 20% in each parameter and along both tau-theta1 diagonals, then a short
// BOBYQA descent from the best point.  p is left as it was (and evaluated
// once more, so that the objective's work storage is that of p); console
// text of the objective is dropped meanwhile.
probe_report probe_point(expansion_params& p, float ssd, const std::function<float()>& objective);

// A cheap screen of other basins after a fit (SSD ssd at p): a short BOBYQA
// run of kScreenEvaluations from each start of --refine's global phase (the
// moment estimates of x, y and the space-filling points).  A point whose SSD
// is lower by more than kProbeShare means the fit is not at the lowest
// minimum found.  p is left as it was (and evaluated once more); console
// text of the objective is dropped meanwhile.
constexpr int kScreenEvaluations = 40;
screen_report screen_basins(expansion_params& p, float ssd, const std::function<float()>& objective,
                            const float* x, const float* y, int K);

// The console line of a refine: both SSDs and the point reported.
void write_refine_line(std::ostream& out, const refine_report& report);

#endif
