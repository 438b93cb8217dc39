/*
 * Prints the expansion's times and sizes in generations, years and individuals, from fitted values
 * counted in mutations. The entry point writes the rate settings first, then the model fit, the
 * bootstrap intervals and the Rogers-Harpending estimates, each block only if its results exist.
 * The arithmetic is done by real_units. Each number is paired here with the limit kind of its
 * parameter, so one stream operator decides between printing the number and printing words.
 */
#include "taufit/estimation/real_units.h"

#include <cmath>
#include <ios>

int model_sites(int m1, int m2, int m3) { return m1 + m2 + m3; }

namespace {

// Percent of a two-sided percentile interval at level alpha: 0.05 gives 95.
int percent(float alpha) { return static_cast<int>(std::lround(100.0 * (1.0 - alpha))); }

// A converted value, or the words of the limit its parameter sits at
// (limits.h): such a value gives no time or size.
struct converted {
  // Computed before the limit is looked at, and ignored unless limit is none.
  double value;
  limit_kind limit;
  // Which side the words describe: false for upper interval bounds, true for lower bounds and
  // point estimates.
  bool lower;
};

std::ostream& operator<<(std::ostream& out, const converted& c) {
  if (c.limit == limit_kind::none) return out << c.value;
  return out << bound_words(c.limit, c.lower);
}

// The converted items of one fit: the estimates, each on its line.
void write_point(std::ostream& out, const real_units& u, const char* fit, const fit_numbers& f) {
  // With rate 1e-6 over 500 sites, u is 0.0005, so tau 3 gives 3 / 0.001 = 3000 generations, and
  // 75000 years at 25 years each.
  out << fit << "expansion time in generations:\t"
      << converted{u.generations(f.value[kFitTau]), f.limit[0], true} << "\tt = tau / (2u)\n";
  if (u.has_years())
    out << fit << "expansion time in years:\t" << converted{u.years(f.value[kFitTau]), f.limit[0], true}
        << "\tgenerations x generation time\n";
  out << fit << "effective size before the expansion (N0):\t"
      << converted{u.effective_size(f.value[kFitTheta0]), f.limit[1], true} << "\tN0 = theta0 / (2u)\n";
  out << fit << "effective size after the expansion (N1):\t"
      << converted{u.effective_size(f.value[kFitTheta1]), f.limit[2], true} << "\tN1 = theta1 / (2u)\n";
}

// The bootstrap interval of each converted quantity at one level (level l
// of the bootstrap's limits).
void write_interval(std::ostream& out, const real_units& u, const interval_block& b,
                    const bootstrap_report& rep, int l) {
  // Rounding matters: 0.05f is slightly above 0.05, so the product falls just below 95 and
  // truncation would print 94.
  const int pc = percent(b.alpha);
  // The expansion's rows, in its table's order.
  const interval_row &tau = b.parameters[0], &theta0 = b.parameters[1], &theta1 = b.parameters[2];
  // k picks the parameter whose limit applies: 0 tau, 1 theta0, 2 theta1. It must match the value
  // converted beside it.
  auto lo = [&](double v, int k) { return converted{v, rep.low_limit[l][k], true}; };
  auto up = [&](double v, int k) { return converted{v, rep.up_limit[l][k], false}; };
  out << "expansion time in generations, " << pc << "% interval:\t"
      << lo(u.generations(tau.lower), 0) << "\t" << up(u.generations(tau.upper), 0) << "\n";
  if (u.has_years())
    out << "expansion time in years, " << pc << "% interval:\t" << lo(u.years(tau.lower), 0)
        << "\t" << up(u.years(tau.upper), 0) << "\n";
  out << "N0, " << pc << "% interval:\t" << lo(u.effective_size(theta0.lower), 1) << "\t"
      << up(u.effective_size(theta0.upper), 1) << "\n";
  out << "N1, " << pc << "% interval:\t" << lo(u.effective_size(theta1.lower), 2) << "\t"
      << up(u.effective_size(theta1.upper), 2) << "\n";
}

}  // namespace

void write_real_units(std::ostream& out, const real_units& units, const run_results& results) {
  // Written as a negation so that a NaN rate also returns here.
  if (!(units.rate > 0.0)) return;
  // The caller's precision is put back on both paths out below.
  const std::streamsize precision = out.precision(6);
  // The rate is above 0 by now, so only a site count of 0 or less leads here.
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
    for (size_t l = 0; l < results.bootstrap.intervals.size(); ++l)
      write_interval(out, units, results.bootstrap.intervals[l], results.bootstrap.report,
                     static_cast<int>(l) < kIntervalLevels ? static_cast<int>(l) : 0);
  // The prefix is joined straight to the item name, hence its trailing space.
  if (results.rh.done) write_point(out, units, "Rogers-Harpending ", results.rh);
  out.precision(precision);
  out.flush();
}
