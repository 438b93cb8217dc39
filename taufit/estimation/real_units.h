#ifndef TAUFIT_ESTIMATION_REAL_UNITS_H
#define TAUFIT_ESTIMATION_REAL_UNITS_H

#include <ostream>

#include "taufit/estimation/run_results.h"

// Times and sizes in real units from a mutation rate per site and
// generation (--mu) and, for years, a generation time (--generation-time).
//
// The expansion model counts time and size in mutations (Rogers and
// Harpending 1992): tau = 2 u t and theta = 2 N u, where u is the mutation
// rate per generation of the whole stretch of sites the model covers,
// u = rate x sites.  Hence
//   t = tau / (2 u) generations,  t x generation time years,
//   N = theta / (2 u).
// For mitochondrial (haploid, maternal) data N is the female effective size.
// The conversions are increasing, so a percentile bound converts into the
// bound of the converted quantity.
struct real_units {
  double rate = 0.0;             // per site per generation; 0 = no conversion
  double generation_time = 0.0;  // years per generation; 0 = generations only
  int sites = 0;                 // sites the model's rates are spread over

  bool active() const { return rate > 0.0 && sites > 0; }
  bool has_years() const { return active() && generation_time > 0.0; }
  // u, mutations per generation over the sites.
  double per_generation() const { return rate * sites; }
  double generations(double tau) const { return tau / (2.0 * per_generation()); }
  double years(double tau) const { return generations(tau) * generation_time; }
  double effective_size(double theta) const { return theta / (2.0 * per_generation()); }
};

// Sites the model's rates are spread over (the rates average 1 over them):
// m1 + m2 for the two- and three-rate models (the three-rate model leaves
// its third class out, and the run sets m3 to 0 for it), m1 + m2 + m3 for
// the four-rate model, the sequence length m1 for the n-rate model (m2 and
// m3 are 0).  So m1 + m2 + m3 in every case, as the record holds them after
// the reading.
int model_sites(int m1, int m2, int m3);

// Items of the run report in real units (nothing without a rate; a line
// saying so when the model has no sites):
// the settings, then the estimates of the model fit, every bootstrap
// interval of tau, theta0 and theta1, and the Rogers-Harpending estimates,
// converted; one "<item>:\t<value>" per line, six significant digits.
void write_real_units(std::ostream& out, const real_units& units, const run_results& results);

#endif
