/*
 * Prints the converted part of the run report as tab-separated lines. write_real_units first
 * settles whether a conversion is possible, then writes the settings and passes each finished fit
 * to write_point and each bootstrap level to write_interval. Those two divide by 2u without
 * testing it, so they rely on that earlier check.
 */
#include "taufit/estimation/real_units.h"

#include <cmath>
#include <ios>

int model_sites(int m1, int m2, int m3) { return m1 + m2 + m3; }

namespace {

// Percent of a two-sided percentile interval at level alpha: 0.05 gives 95.
int percent(float alpha) { return static_cast<int>(std::lround(100.0 * (1.0 - alpha))); }

// The converted items of one fit: the estimates, each on its line.
void write_point(std::ostream& out, const real_units& u, const char* fit, const fit_numbers& f) {
  // With a rate of 1e-6 and 500 sites, u is 0.0005, so tau = 5 gives 5 / 0.001 = 5000 generations.
  out << fit << "expansion time in generations:\t" << u.generations(f.tau)
      << "\tt = tau / (2u)\n";
  if (u.has_years())
    out << fit << "expansion time in years:\t" << u.years(f.tau)
        << "\tgenerations x generation time\n";
  out << fit << "effective size before the expansion (N0):\t" << u.effective_size(f.theta0)
      << "\tN0 = theta0 / (2u)\n";
  out << fit << "effective size after the expansion (N1):\t" << u.effective_size(f.theta1)
      << "\tN1 = theta1 / (2u)\n";
}

// The bootstrap interval of each converted quantity at one level.
void write_interval(std::ostream& out, const real_units& u, const interval_block& b) {
  // As a float, 0.05 is slightly above 0.05, so the product falls just under 95; rounding keeps
  // the label at 95 where truncation would give 94.
  const int pc = percent(b.alpha);
  out << "expansion time in generations, " << pc << "% interval:\t" << u.generations(b.tau.lower)
      << "\t" << u.generations(b.tau.upper) << "\n";
  if (u.has_years())
    out << "expansion time in years, " << pc << "% interval:\t" << u.years(b.tau.lower) << "\t"
        << u.years(b.tau.upper) << "\n";
  out << "N0, " << pc << "% interval:\t" << u.effective_size(b.theta0.lower) << "\t"
      << u.effective_size(b.theta0.upper) << "\n";
  out << "N1, " << pc << "% interval:\t" << u.effective_size(b.theta1.lower) << "\t"
      << u.effective_size(b.theta1.upper) << "\n";
}

}  // namespace

void write_real_units(std::ostream& out, const real_units& units, const run_results& results) {
  // Negated so that a NaN rate stops here too.
  if (!(units.rate > 0.0)) return;
  // Precision stays set on a stream, so both later exits restore the caller's value.
  const std::streamsize precision = out.precision(6);
  // The rate is positive by now, so only a site count of 0 or less leads here.
  if (!units.active()) {
    out << "mutation rate per site per generation (mu):\t" << units.rate << "\n"
        << "times and sizes:\tnot converted\tthe input gives no sites for the rate\n";
    out.precision(precision);
    return;
  }
  out << "mutation rate per site per generation (mu):\t" << units.rate << "\n"
      << "sites the rate applies to:\t" << units.sites << "\n"
      << "mutation rate of these sites per generation (u):\t" << units.per_generation()
      << "\tu = mu x sites\n";
  if (units.has_years())
    out << "generation time in years:\t" << units.generation_time << "\n";
  else
    out << "generation time in years:\tnot given\ttimes in generations only\n";
  if (results.fit.done) write_point(out, units, "", results.fit);
  if (results.bootstrap_ran)
    for (const interval_block& b : results.bootstrap.intervals) write_interval(out, units, b);
  // The prefix keeps these items distinct from the model fit's, which have the same names.
  if (results.rh.done) write_point(out, units, "Rogers-Harpending ", results.rh);
  out.precision(precision);
  out.flush();
}
