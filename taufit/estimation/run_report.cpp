/*
 * Turns the plain data of a run_report into lines of text, and works out which search limits a
 * fit's estimates sit at. write_run_report goes through the report in a fixed order (seed, model
 * fit, Rogers-Harpending fit, raggedness, bootstrap, calibration) and leaves each part to a helper
 * that writes nothing, or a short notice, when its step did not run. The say_limits flag passes
 * through several helpers and decides which of two wordings of the limits is used. Parameters are
 * indexed tau, theta0, theta1 throughout, matching the rows of expansion_rows.
 */
#include "taufit/estimation/run_report.h"

#include <ios>
#include <ostream>

#include "taufit/estimation/parameter_names.h"
#include "taufit/estimation/search.h"

namespace {

// Gives one verdict per search, the first that applies. The flat case is tested before the step
// limit because a flat search also counts as not converged, and its estimates are just the
// starting values.
void write_search(std::ostream& out, const char* name, const search_report& s,
                  const probe_report& probe) {
  out << name << ":\t";
  if (!s.ran) {
    out << "not run\tthe run stopped before this fit\n";
    return;
  }
  // A probe that did not run never counts against the fit, so the verdict then rests on the search
  // alone.
  const bool lower_nearby = probe.ran && !probe.at_minimum;
  if (s.flat)
    out << "not converged\tthe SSD never changed over the search: the estimates are its "
           "starting values, not a minimum of the SSD\n";
  else if (!s.converged)
    out << "not converged\tstopped at its step limit: the estimates are where the search "
           "stopped, not a minimum of the SSD\n";
  else if (lower_nearby)
    out << "not at a minimum\tthe search stopped on its step sizes, but the SSD goes down "
           "near its point: the estimates are not a minimum of the SSD\n";
  else
    out << "converged\n";
  out << name << " steps:\t" << s.steps << "\n";
  out << name << " step limit:\t" << s.step_limit << "\n";
  out << name << " SSD:\t" << s.ssd << "\n";
  // Independent of the verdict above: a search that hit its step limit also gets these two lines
  // when the probe went lower.
  if (lower_nearby) {
    out << name << " probe SSD:\t" << probe.ssd << "\tlowest SSD found near the point reported (SSD "
        << probe.fit_ssd << ")\n";
    out << name << " probe point:\t" << probe.tau << "\t" << probe.theta0 << "\t" << probe.theta1
        << "\t" << names_of(expansion_rows()) << "\n";
  }
}

// The search's own point is written even when the refined one is reported, so that the effect of
// the optimiser can be read from the file: both SSDs, the choice between them and the point it
// started from.
void write_refine(std::ostream& out, const char* name, const refine_report& r) {
  if (!r.ran) return;
  out << name << " refine SSD after the search:\t" << r.search_ssd << "\n";
  out << name << " refine SSD refined:\t" << r.refined_ssd << "\n";
  out << name << " refine point reported:\t"
      << (r.refined_kept ? "refined\tits SSD is lower" : "search's\tthe refined SSD is not lower")
      << "\n";
  out << name << " refine search's point:\t" << r.search_tau << "\t" << r.search_theta0 << "\t"
      << r.search_theta1 << "\t" << names_of(expansion_rows()) << "\n";
  out << name << " refine evaluations:\t" << r.evaluations << "\n";
  out << name << " refine theta1 cap:\t" << r.theta1_cap << "\n";
}

// The screen of other basins after a fit.
void write_screen(std::ostream& out, const char* name, const screen_report& s) {
  // A fit that was not screened gets no line at all, since the default value of lowest is true and
  // would otherwise read as a passed screen.
  if (!s.ran) return;
  if (s.lowest) {
    out << name << " screen of other starts:\tlowest minimum found\t" << s.starts
        << " starts of --refine's strategy, " << s.evaluations << " evaluations\n";
    return;
  }
  out << name << " screen of other starts:\tnot at the lowest minimum found\tSSD " << s.ssd
      << " (the fit's " << s.fit_ssd << ") at " << s.tau << "\t" << s.theta0 << "\t" << s.theta1
      << "\t" << names_of(expansion_rows()) << "; --refine goes on to the lowest\n";
}

// An estimate at a limit of the search, in words (limits.h).
void write_fit_limits(std::ostream& out, const char* name, const fit_limit_report& f) {
  // Writes only the estimates that sit at a limit; a fit with none adds no lines, and neither does
  // one never assessed, whose kinds all default to none.
  for (int k = 0; k < 3; ++k)
    if (f.of[k] != limit_kind::none)
      out << name << " " << expansion_rows()[k].name << ":\t" << limit_words(f.of[k]) << "\n";
}

void write_reach(std::ostream& out, const char* name, const parameter_reach& p, bool say_limits) {
  out << name << " replicates at the search's reach:\t" << p.at_reach
      << "\trefitted values at or above " << p.at_reach_from << "; the search cannot go beyond "
      << p.reach << "\n";
  if (say_limits) return;  // write_bound_limits says these and the other limits
  // The two sides are tested separately, so one alpha can give a line for the lower bound, the
  // upper bound, both or neither.
  for (int l = 0; l < kIntervalLevels; ++l) {
    if (p.low_set_by_search[l])
      out << name << " lower bound at alpha " << kIntervalAlphas[l]
          << ":\tset by the search, not by the data\n";
    if (p.up_set_by_search[l])
      out << name << " upper bound at alpha " << kIntervalAlphas[l]
          << ":\tset by the search, not by the data\n";
  }
}

// Every percentile bound of tau, theta0 and theta1 that sits at a limit.
void write_bound_limits(std::ostream& out, const bootstrap_report& b) {
  // The parameter is the outer loop although the arrays are indexed by level first, which keeps
  // all the lines of one parameter together in the file.
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < kIntervalLevels; ++l) {
      if (b.low_limit[l][k] != limit_kind::none)
        out << expansion_rows()[k].name << " lower bound at alpha " << kIntervalAlphas[l] << ":\t"
            << limit_words(b.low_limit[l][k]) << "\n";
      if (b.up_limit[l][k] != limit_kind::none)
        out << expansion_rows()[k].name << " upper bound at alpha " << kIntervalAlphas[l] << ":\t"
            << limit_words(b.up_limit[l][k]) << "\n";
    }
  // M has its own arrays, filled in only when its bounds were assessed; without that the three
  // expansion parameters are the whole list.
  if (!b.M_assessed) return;
  for (int l = 0; l < kIntervalLevels; ++l) {
    if (b.M_low_limit[l] != limit_kind::none)
      out << migration_row().name << " lower bound at alpha " << kIntervalAlphas[l] << ":\t"
          << limit_words(b.M_low_limit[l]) << "\n";
    if (b.M_up_limit[l] != limit_kind::none)
      out << migration_row().name << " upper bound at alpha " << kIntervalAlphas[l] << ":\t"
          << limit_words(b.M_up_limit[l]) << "\n";
  }
}

// Without a bootstrap one line says so and the counts are skipped, so zeros are not taken for a
// bootstrap in which everything failed.
void write_bootstrap(std::ostream& out, const bootstrap_report& b, bool say_limits) {
  if (!b.ran) {
    out << "bootstrap:\tnone\n";
    return;
  }
  out << "bootstrap replicates requested:\t" << b.requested << "\n";
  out << "bootstrap replicates accepted:\t" << b.accepted << "\n";
  out << "bootstrap attempts:\t" << b.attempts << "\n";
  out << "bootstrap refits dropped for non-convergence:\t" << b.refits_not_converged << "\n";
  out << "bootstrap simulations failed:\t" << b.simulations_failed << "\n";
  if (b.gave_up)
    out << "bootstrap stopped early:\tyes\ttoo many attempts in a row gave no replicate\n";
  const parameter_reach* reaches[3] = {&b.reach[0], &b.reach[1], &b.reach[2]};
  for (int k = 0; k < 3; ++k)
    write_reach(out, expansion_rows()[k].name.c_str(), *reaches[k], say_limits);
  const refine_cap_report& c = b.theta1_cap;
  if (c.capped) {
    // The range counted as being at the cap lies on both sides of it: for a share s and a cap of
    // 1000, from 1000(1 - s) to 1000(1 + s).
    out << "theta1 refits at the refine cap:\t" << c.at_cap << "\trefitted theta1 from "
        << c.theta1_cap * (1.0f - kAtCapShare) << " to " << c.theta1_cap * (1.0f + kAtCapShare)
        << " (cap " << c.theta1_cap << ")\n";
    // say_limits stands in the loop condition, so the count of refits at the cap above is written
    // either way, while the bounds are left to write_bound_limits when it is set.
    for (int l = 0; l < kIntervalLevels && !say_limits; ++l) {
      if (c.low_at_cap[l])
        out << "theta1 lower bound at alpha " << kIntervalAlphas[l]
            << ":\tat the refine cap, not bounded by the data\n";
      if (c.up_at_cap[l])
        out << "theta1 upper bound at alpha " << kIntervalAlphas[l]
            << ":\tat the refine cap, not bounded by the data\n";
    }
  }
  if (say_limits) write_bound_limits(out, b);
  // The number of threads is left out: the file is the same for any.
  if (b.threads > 0)
    out << "bootstrap generator streams:\tone per attempt, from seed value and attempt "
           "number (--threads)\n";
  const raggedness_test& r = b.raggedness;
  // The raggedness P-value needs at least one accepted replicate; otherwise the line says none
  // instead of giving a number.
  if (r.tested) {
    out << "raggedness P-value:\t" << r.p_value << "\tshare of replicates with r at least "
        << r.observed << "\n";
    out << "raggedness replicates:\t" << r.replicates << "\n";
    out << "raggedness replicates at least as ragged:\t" << r.at_least_observed << "\n";
  } else {
    out << "raggedness P-value:\tnone\tno accepted replicate\n";
  }
}

// --calibrate: the method, the calibrated P-value and intervals; a side the
// data do not bound is said so, not given as a number.
void write_calibration(std::ostream& out, const calibration_outcome& c) {
  if (c.inner_requested <= 0) return;
  out << "calibrated method:\tdouble bootstrap\t" << c.inner_requested
      << " inner replicates for each of " << c.replicates << " replicates; " << c.inner_accepted
      << " inner replicates from " << c.inner_attempts << " attempts\n";
  if (c.inversion)
    out << "calibrated intervals:\ttest inversion\tup to " << c.inversion_simulations
        << " data sets for each value tested; " << c.inversion_fits << " fits\n";
  // The method lines come first, so a calibration that produced no inner replicate still shows how
  // many were asked for and how many attempts were made.
  if (!c.ran) {
    out << "calibrated P-value:\tnone\tno inner replicate could be made\n";
    return;
  }
  if (c.replicates_used < c.replicates)
    out << "calibrated replicates without inner replicates:\t"
        << c.replicates - c.replicates_used << "\tleft out of the calibration\n";
  out << "calibrated P-value:\t" << c.p_value
      << "\tshare of replicates whose own fit-test P-value is at most the data's\n";
  for (const calibrated_level& l : c.levels) {
    for (int k = 0; k < kCalParameters; ++k) {
      out << "calibrated " << expansion_rows()[k].name << " at alpha " << l.alpha << ":\t";
      const calibrated_side* sides[2] = {&l.lower[k], &l.upper[k]};
      // Both sides go on one line, lower first. The pointer comparison tells calibrated_side_words
      // which side it is describing, since an unbounded side is given in words in the place of its
      // number.
      for (const calibrated_side* side : sides) {
        if (side->bounded)
          out << side->value << "\t";
        else
          out << calibrated_side_words(*side, side == sides[0]) << "\t";
      }
      // The last field depends on how the intervals were made: inversion reports how many values
      // were tested on each side, the double bootstrap the percentile levels it ended up using.
      if (c.inversion)
        out << "values tested " << l.lower[k].tested << " below and " << l.upper[k].tested
            << " above\n";
      else
        out << "percentile levels " << l.lower[k].level << " and " << l.upper[k].level << "\n";
    }
  }
}

}  // namespace

// Builds the floor, reach and cap of each parameter and lets value_limit classify the estimate.
// The start must be the one the search really began from, as the reach is measured from it.
fit_limit_report assess_fit_limits(const float est[3], const float start[3], int step_limit,
                                   const refine_report& refine) {
  // The coordinate search moves a parameter up by at most its first step
  // per iteration (search.h).
  const float first_steps[3] = {kFirstStepTau, kFirstStepTheta0, kFirstStepTheta1};
  fit_limit_report f;
  f.assessed = true;
  for (int k = 0; k < 3; ++k) {
    value_limits l;
    l.floor = kSearchFloor;
    // The furthest value the search could get to. With a start of 5, a first step of 2 and 100
    // iterations, for instance, it would be 5 + 2 x 100 = 205.
    l.reach = start[k] + first_steps[k] * static_cast<float>(step_limit);
    // Only tau can have a cap of its own, and only when tau_cap is above 0; theta0 and theta1 take
    // the theta1 cap. Without the optimiser the cap keeps its default.
    if (refine.ran) l.cap = k == 0 && refine.tau_cap > 0.0f ? refine.tau_cap : refine.theta1_cap;
    f.of[k] = value_limit(est[k], l);
  }
  return f;
}

// The divisor is 161803399, so values up to 161803398 in magnitude keep it: -5 gives 5, while
// 161803400 wraps round to 1.
long seed_value_of(long long n) {
  // |n| without overflow at the most negative value: take the remainder
  // first (its magnitude is below kMaxSeedValue + 1).
  const long long r = n % (static_cast<long long>(kMaxSeedValue) + 1);
  return static_cast<long>(r < 0 ? -r : r);
}

void write_run_report(std::ostream& out, const run_report& report) {
  // The caller's precision is put back at the end, so the report's six digits do not carry over
  // into later output on the same stream.
  const std::streamsize precision = out.precision(6);
  out << "\nRun report\n";
  out << "seed:\t";
  if (!report.seed_used)
    out << "not used\tthe run stopped before the fit\n";
  else if (report.seed_given)
    out << report.seed << "\tgiven by --seed\n";
  else
    out << report.seed << "\tfrom the clock; --seed " << report.seed << " repeats this run\n";
  // An M at a limit is described in words instead of as a number, but only with say_limits;
  // otherwise the fitted value is printed as it is.
  if (report.spatial) {
    const demography_model::parameter& m = migration_row();
    out << "expansion:\tspatial\t" << m.name << " ";
    if (report.say_limits && report.spatial_M_limit != limit_kind::none)
      out << limit_words(report.spatial_M_limit);
    else
      out << report.spatial_M;
    out << " (" << m.name << " = " << m.unit << ")\n";
  }
  if (report.spatial && report.spatial_demes > 0)
    out << "spatial bootstrap:\t" << report.spatial_demes
        << " demes\tisland model at the fitted M, the sample from one deme, one ancestral deme"
           " of theta0 before tau; intervals of M among the others\n";
  write_search(out, "model fit", report.model_fit, report.model_probe);
  write_refine(out, "model fit", report.model_refine);
  if (report.say_limits) {
    write_screen(out, "model fit", report.model_screen);
    write_fit_limits(out, "model fit", report.model_limits);
    if (report.spatial && report.spatial_M_limit != limit_kind::none)
      out << "model fit " << migration_row().name << ":\t" << limit_words(report.spatial_M_limit) << "\n";
  }
  write_search(out, "Rogers-Harpending fit", report.rh_fit, report.rh_probe);
  write_refine(out, "Rogers-Harpending fit", report.rh_refine);
  if (report.say_limits) {
    write_screen(out, "Rogers-Harpending fit", report.rh_screen);
    write_fit_limits(out, "Rogers-Harpending fit", report.rh_limits);
  }
  // The class counts matter only beside a Rogers-Harpending fit that ran. Each sum starts at 0
  // differences, so a count of 12 is written as "0 ... 11".
  if (report.rh_fit.ran && report.rh_ssd_classes > 0) {
    if (report.model_fit.ran)
      out << "model fit SSD classes:\t" << report.model_ssd_classes << "\tthe model fit's SSD sums 0 ... "
          << report.model_ssd_classes - 1 << " differences\n";
    out << "Rogers-Harpending fit SSD classes:\t" << report.rh_ssd_classes
        << "\tthe Rogers-Harpending fit's SSD sums 0 ... " << report.rh_ssd_classes - 1
        << " differences, the classes read\n";
    out << "Rogers-Harpending fit SSD over the model fit's classes:\t"
        << report.rh_ssd_model_classes << "\t0 ... " << report.model_ssd_classes - 1
        << " differences: comparable with the model fit's SSD\n";
  }
  if (report.have_raggedness) out << "raggedness index:\t" << report.raggedness << "\n";
  write_bootstrap(out, report.bootstrap, report.say_limits);
  if (report.bootstrap.ran && report.bootstrap_three_classes)
    out << "bootstrap rate classes:\tthe fitted three\tm1 sites at r1, m2 at 1, m3 at 1/r2, as"
           " the four-rate matrix has them\n";
  write_calibration(out, report.calibration);
  out.precision(precision);
}
