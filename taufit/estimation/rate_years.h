#ifndef TAUFIT_ESTIMATION_RATE_YEARS_H
#define TAUFIT_ESTIMATION_RATE_YEARS_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "taufit/bootstrap/limits.h"
#include "taufit/estimation/run_results.h"

// Times from the rates scientists publish: a rate per site per year
// (--mu-per-year) and an interval of the rate (--mu-interval LOW:HIGH).
//
// With a rate r per site per year over L sites, tau = 2 u t with u = r L
// per year gives t = tau / (2 r L) years directly (Rogers and Harpending
// 1992, time counted in years instead of generations); sizes need the rate
// per generation, r x generation time (taufit's real_units section then
// gives them, --mu-per-year x --generation-time standing for --mu).
//
// With an interval of the rate, each accepted bootstrap replicate b draws
// its own rate r_b, log-uniform in [LOW, HIGH] (ln r_b uniform between ln
// LOW and ln HIGH), and converts its own tau_b, theta0_b, theta1_b with it;
// the percentile bounds of the converted replicates (the bootstrap's
// percentile positions) carry both the sampling and the rate's uncertainty.
struct rate_years {
  double per_year = 0.0;         // --mu-per-year, per site per year (0: not given)
  double per_generation = 0.0;   // --mu, per site per generation (0: not given)
  double generation_time = 0.0;  // --generation-time (0: not given)
  double low = 0.0, high = 0.0;  // --mu-interval, in the unit of the rate given (0: none)
  int sites = 0;                 // sites the model's rates are spread over
  std::uint64_t seed = 0;        // of the rates drawn for the replicates

  bool interval() const { return low > 0.0 && high > 0.0; }
  // Something to write: years from a rate per year, or an interval.
  bool active() const { return sites > 0 && (per_year > 0.0 || interval()); }
};

// The warning for a rate in the wrong unit (empty when none): a rate per
// site per generation below 1e-6, or per site per year above 1e-5.
std::string rate_unit_warning(double per_generation, double per_year);

// One interval level of the converted replicates (NaN: not available).
// A bound the data did not give (limits.h) keeps its kind: [0] tau (the
// times), [1] theta0 (N0), [2] theta1 (N1); it is said in words.
struct converted_level {
  float alpha = 0.0f;
  double years_lower = 0, years_upper = 0;
  double generations_lower = 0, generations_upper = 0;
  double n0_lower = 0, n0_upper = 0, n1_lower = 0, n1_upper = 0;
  limit_kind low_limit[3] = {}, up_limit[3] = {};
};
struct rate_years_numbers {
  bool years = false, generations = false, sizes = false;  // which quantities exist
  double fit_years = 0, rh_years = 0;  // at the rate given (NaN when not fitted)
  limit_kind fit_limit = limit_kind::none, rh_limit = limit_kind::none;  // of their tau
  double fit_years_at_high = 0, fit_years_at_low = 0;  // the fit's tau at the interval's ends
  std::vector<converted_level> plain;     // percentile bounds at the rate given
  std::vector<converted_level> with_rate; // with the rate's uncertainty (interval only)
  int replicates = 0;
};
rate_years_numbers convert_rate_years(const rate_years& r, const run_results& results);

// The section "times from the rate per year" at the end of the run report.
void write_rate_years(std::ostream& out, const rate_years& r, const run_results& results);
// The same as a JSON object (text), for the --json document's "rate_years".
std::string rate_years_json(const rate_years& r, const run_results& results);

#endif
