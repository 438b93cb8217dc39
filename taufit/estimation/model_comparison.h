#ifndef TAUFIT_ESTIMATION_MODEL_COMPARISON_H
#define TAUFIT_ESTIMATION_MODEL_COMPARISON_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "taufit/bootstrap/limits.h"
#include "taufit/model/demography.h"
#include "taufit/ratemodels/ex_hnum.h"
#include "taufit/simulator/simulate_replicate.h"

// --expansion with a list of models (taufit/model/registry.h): every model
// of the list fitted to the same data by the global optimiser of
// model_fit.h, bootstrapped under its own simulation (model_replicate.h),
// and, when constant size is in the list, each other model tested against
// it by a parametric bootstrap of the SSD improvement.  Computes only; the
// writers below print.

struct model_interval {
  double level = 0.0;  // 0.99, 0.95, 0.90
  double lower = 0.0;
  double upper = 0.0;
  // A side at a limit of the parameter's fits (their floor, the optimiser's cap, the
  // reach of the H table) or read at the smallest or largest replicate is not a value
  // of the data (limits.h): said in words, null in the JSON.
  limit_kind lower_limit = limit_kind::none;
  limit_kind upper_limit = limit_kind::none;
};

// --calibrate with a list: a model's intervals and fit test calibrated by a
// double bootstrap, as the run's own (taufit/bootstrap/calibrate.h): every
// accepted replicate b (refitted t*_b, SSD s*_b) gets `inner` data sets
// simulated under t*_b and refitted by the same fit from t*_b; u_b = share
// of those refits below the data's estimate (ties half; values at or below
// kCalibrationFloor equal), and a
// calibrated interval is the a_L and a_U quantiles of the t*_b, a_L = the
// alpha/2 quantile of the u_b (at most alpha/2), a_U = the 1 - alpha/2
// quantile (at least 1 - alpha/2).  The fit test prepivoted: the share of
// replicates whose own p_b = (inner refits with SSD above s*_b) / inner is
// at most the fit test's P.
struct model_calibration_row {
  std::vector<double> value;  // t*_b, in the model's order
  double ssd = 0.0;           // s*_b
  int inner = 0;              // inner replicates accepted
  int inner_attempts = 0;
  std::vector<int> below, equal;  // per parameter
  int worse = 0;
  std::vector<limit_kind> limit;  // per parameter: where t*_b sits (none: inside)
};

struct model_calibration {
  bool ran = false;
  int inner_requested = 0;
  int replicates = 0;       // rows
  int replicates_used = 0;  // rows with an inner replicate
  long inner_accepted = 0;
  long inner_attempts = 0;
  double p_value = 0.0;
  // Per parameter, 99%, 95%, 90%; lower_level / upper_level: the
  // percentile levels the sides were read at.
  std::vector<std::vector<model_interval>> intervals;
  std::vector<std::vector<std::pair<double, double>>> levels;
};

// The calibration from the rows (pure arithmetic); observed_worse:
// replicates whose SSD is above the data's; floored[i]: a side of parameter
// i at or below kCalibrationFloor is at the floor.  A side also takes the
// limit of the row it is read at, or of a row below an upper side at a cap
// or the table's reach (as the percentile sides).
model_calibration calibrate_model_rows(const std::vector<model_calibration_row>& rows,
                                       int observed_worse, const std::vector<bool>& floored,
                                       int inner_requested);

struct compared_model {
  const demography_model::demography* model = nullptr;
  std::vector<double> estimate;  // in the order of the model's parameters
  // The limit each estimate sits at (parameter_limit; none: a value of the data).
  std::vector<limit_kind> estimate_limit;
  double ssd = 0.0;              // SSD over the fit's classes
  // Its bootstrap: replicates accepted of the attempts made.
  int replicates = 0;
  int attempts = 0;
  double p_value = 0.0;  // share of replicates whose SSD is above the data's (the fit test)
  // Per parameter, percentile intervals at 99%, 95% and 90% (empty without
  // replicates).
  std::vector<std::vector<model_interval>> intervals;
  // Against constant size (tested: constant is in the list and this is
  // another model): the observed SSD improvement SSD(constant) - SSD(this),
  // and the share of data sets simulated under the fitted constant size
  // whose improvement is at least as large.
  bool tested = false;
  double improvement = 0.0;
  int test_replicates = 0;
  double p_constant = 0.0;
  model_calibration calibration;  // --calibrate (ran false otherwise)
};

struct comparison_settings {
  int bootstraps = 0;               // replicates per model, and data sets of the tests
  int threads = 1;                  // workers (results do not depend on it)
  std::uint64_t seed = 0;           // the run's seed value
  replicate_settings simulation;    // sample, sites and rates (its tau, thetas unused)
  int demes = 100;                  // demes of the island model
  const Ex_HNum* matrix = nullptr;  // the run's model matrix (null: infinitely many sites)
  int calibrate_inner = 0;          // --calibrate: inner replicates per replicate (0: none)
};

// Where parameter i of a fit at p sits (limits.h): the floor of the fits
// (1e-7; for M, whose box starts at 0, the same zone up to 1e-4), the
// optimiser's cap (model_fit_outcome::cap) or the reach of the matrix
// along that parameter (table_reach; null matrix: none).
limit_kind parameter_limit(const demography_model::demography& model,
                           const std::vector<double>& p, size_t i, double cap,
                           const Ex_HNum* matrix);

// Percentile intervals at 99%, 95% and 90% of one parameter's refitted
// values (kinds[r]: the limit replicate r's value sits at).  A side read at
// a replicate at a limit takes that limit; an upper side also when a
// replicate below it sits at its cap or a reach (its own value would have
// been larger, so the quantile may be too: with one cap for all, as the
// run's bootstrap has, this is the same as the bound itself at the cap);
// otherwise a side at the first or last replicate is a range end.
std::vector<model_interval> percentile_intervals(const std::vector<double>& values,
                                                 const std::vector<limit_kind>& kinds);

struct model_comparison {
  bool ran = false;
  std::string list;  // the --expansion value
  int classes = 0;   // classes entering the SSD (K - 1)
  std::vector<compared_model> models;
  // The model of the run's own fit (the result file's sections above the
  // comparison, the JSON's fit, the summary line): demographic, or spatial;
  // null when not known (a comparison made alone).
  const demography_model::demography* run_fit = nullptr;
};

// Whether the list holds the model of the run's own fit (true when that is
// not known).  When it does not (e.g. constant,exponential: the run fits the
// sudden expansion to read the data), the run's fit is its reference only
// and the list's first model is the main result.
bool run_fit_listed(const model_comparison& c);
// The main result: the run's own fit when listed, otherwise the first model
// of the list (null without models).
const compared_model* main_result(const model_comparison& c);

// The line said before the run's own fit (result file and console) when the
// list does not hold the sudden expansion nor the spatial expansion, the
// fits the run makes itself: what that fit is and where the asked models
// are; "" otherwise.
std::string reference_fit_heading(const std::string& list);

// x[i], y[i], i = 1 .. K - 1: the observed distribution.
model_comparison compare_models(const std::vector<const demography_model::demography*>& models,
                                const float* x, const float* y, int K,
                                const comparison_settings& settings);

class ann_missmatch;
// The models of `list` (an --expansion value) compared on the observed
// distribution of the record's model fit, with its model matrix, sample,
// sites and rates, bootstraps and seed; `threads` workers.  Not run (ran
// false) when the model fit did not run.
model_comparison compare_run_models(const ann_missmatch& record, const std::string& list,
                                    int threads);

// The section at the end of the result file.
void write_model_comparison(std::ostream& out, const model_comparison& c);
// The console's lines: one per model, then which reject constant size.
void write_comparison_console(std::ostream& out, const model_comparison& c);

#endif
