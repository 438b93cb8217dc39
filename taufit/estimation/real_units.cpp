#include "taufit/estimation/real_units.h"

#include <cmath>

int model_sites(int m1, int m2, int m3) { return m1 + m2 + m3; }

namespace {

// Percent of a two-sided percentile interval at level alpha: 0.05 gives 95.
int percent(float alpha) { return static_cast<int>(std::lround(100.0 * (1.0 - alpha))); }

// The converted lines of one set of tau, theta0, theta1 values: each line is
// prefix + name + suffix, then one value (point) or two (interval).
struct lines {
  std::ostream& out;
  const real_units& u;

  void point(const char* prefix, const fit_numbers& f) const {
    out << prefix << "t in generations:\t" << u.generations(f.tau) << "\n";
    if (u.has_years()) out << prefix << "t in years:\t" << u.years(f.tau) << "\n";
    out << prefix << "N0 (effective size before):\t" << u.effective_size(f.theta0) << "\n";
    out << prefix << "N1 (effective size after):\t" << u.effective_size(f.theta1) << "\n";
  }

  void interval(const interval_block& b) const {
    const int pc = percent(b.alpha);
    out << "t in generations, " << pc << "% interval:\t" << u.generations(b.tau.lower) << "\t"
        << u.generations(b.tau.upper) << "\n";
    if (u.has_years())
      out << "t in years, " << pc << "% interval:\t" << u.years(b.tau.lower) << "\t"
          << u.years(b.tau.upper) << "\n";
    out << "N0, " << pc << "% interval:\t" << u.effective_size(b.theta0.lower) << "\t"
        << u.effective_size(b.theta0.upper) << "\n";
    out << "N1, " << pc << "% interval:\t" << u.effective_size(b.theta1.lower) << "\t"
        << u.effective_size(b.theta1.upper) << "\n";
  }
};

}  // namespace

void write_real_units(std::ostream& out, const real_units& units, const run_results& results) {
  if (!units.active()) return;
  const lines l{out, units};
  out << "\nTimes and sizes (u = mu x sites; t = tau / (2u); N = theta / (2u))\n"
      << "mu per site per generation:\t" << units.rate << "\n"
      << "sites:\t" << units.sites << "\n"
      << "u per generation:\t" << units.per_generation() << "\n";
  if (units.has_years()) out << "generation time in years:\t" << units.generation_time << "\n";
  if (results.fit.done) l.point("", results.fit);
  if (results.bootstrap_ran)
    for (const interval_block& b : results.bootstrap.intervals) l.interval(b);
  if (results.rh.done) l.point("R-H ", results.rh);
  out.flush();
}
