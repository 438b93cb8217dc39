#ifndef TAUFIT_BOOTSTRAP_BOOTSTRAP_REPORT_H
#define TAUFIT_BOOTSTRAP_BOOTSTRAP_REPORT_H

#include "taufit/bootstrap/limits.h"

// What a parametric bootstrap did, as plain data: filled by run_bootstrap
// (bootstrap.h), read by the run report (taufit/estimation/run_report.h)
// and by any other writer of results.  To add an item: a field here with
// its meaning, filled in bootstrap.cpp, and a line in write_run_report.

// Levels of the percentile intervals, in the order the result file lists
// them.  Index l of the per-level arrays below is level kIntervalAlphas[l].
constexpr int kIntervalLevels = 3;
constexpr float kIntervalAlphas[kIntervalLevels] = {0.01f, 0.05f, 0.1f};

// One refitted parameter (tau, theta0 or theta1) against the reach of the
// least-squares search.  Every refit starts at the fit to the data and can
// move a parameter up by at most its first step per iteration, so it cannot
// get beyond reach = start + first step x step limit.  A replicate that
// ends near that value was stopped by the search, not by its data: "near"
// is at or above at_reach_from = start + 0.8 x first step x step limit
// (see kReachShare in taufit/estimation/record_bootstrap.cpp).
struct parameter_reach {
  // Furthest value the refit search can reach (start + first step x step
  // limit); 0 when not known.
  float reach = 0.0f;
  // Refitted values at or above this one count as ended at the reach.
  float at_reach_from = 0.0f;
  // Accepted replicates whose refitted value is at or above at_reach_from.
  int at_reach = 0;
  // Per level: the lower / upper percentile bound is the value of such a
  // replicate, so it is set by the search and not by the data.
  bool low_set_by_search[kIntervalLevels] = {false, false, false};
  bool up_set_by_search[kIntervalLevels] = {false, false, false};
};

// Raggedness index r of a mismatch distribution (Harpending 1994, see
// raggedness.h) and its bootstrap test.
struct raggedness_test {
  bool tested = false;        // at least one replicate was accepted
  double observed = 0.0;      // r of the observed distribution
  int replicates = 0;         // accepted replicates whose r was computed
  int at_least_observed = 0;  // of those, the ones with r >= observed
  double p_value = 0.0;       // at_least_observed / replicates (0 if none)
};

// A value refined under a cap counts as at the cap within cap x (1 -/+
// kAtCapShare): the optimiser stopped at its bound, not at a minimum of the
// SSD.  A search's point beyond the cap, kept because nothing lower was
// found, is not at the cap.
constexpr float kAtCapShare = 1e-4f;
inline bool at_refine_cap(float value, float cap) {
  return cap > 0.0f && value >= cap * (1.0f - kAtCapShare) &&
         value <= cap * (1.0f + kAtCapShare);
}

// --refine in the bootstrap: refitted theta1 values at the optimiser's cap.
struct refine_cap_report {
  bool capped = false;      // the refits had a cap (--refine)
  float theta1_cap = 0.0f;  // the cap
  int at_cap = 0;           // accepted replicates whose refitted theta1 is at the cap
  // Per level: the lower / upper percentile bound of theta1 is at the cap,
  // so it is not bounded by the data.
  bool low_at_cap[kIntervalLevels] = {false, false, false};
  bool up_at_cap[kIntervalLevels] = {false, false, false};
};

struct bootstrap_report {
  bool ran = false;              // run_bootstrap was called
  int requested = 0;             // replicates asked for
  int accepted = 0;              // replicates simulated and refitted to convergence
  int attempts = 0;              // simulations tried (accepted + the two kinds below)
  // Simulated, but the refit stopped at its step limit (with refits_refined:
  // its SSD was not a number): dropped.
  int refits_not_converged = 0;
  int simulations_failed = 0;    // nothing could be simulated: dropped
  bool gave_up = false;          // stopped after too many rejected attempts in a row
  // The refit search's reach of the fit's value k (kFitTau, kFitTheta0,
  // kFitTheta1), with the counts.
  parameter_reach reach[3];
  raggedness_test raggedness;
  refine_cap_report theta1_cap;
  int threads = 0;  // worker threads (0: the program's single generator stream)
  // What each percentile bound of tau, theta0 and theta1 (index 0, 1, 2, the
  // order of calibration_parameter) sits at, per level (limits.h), and the
  // limits the refits were searched within.
  limit_kind low_limit[kIntervalLevels][3] = {};
  limit_kind up_limit[kIntervalLevels][3] = {};
  value_limits limits[3];
  // The spatial expansion's bootstrap (with_M): the same for M, whose box
  // starts at 0 (its floor zone is that of the others, M up to 1e-4) and
  // ends at the refine cap.
  bool M_assessed = false;
  limit_kind M_low_limit[kIntervalLevels] = {};
  limit_kind M_up_limit[kIntervalLevels] = {};
  // The refits went on with the bounded optimiser (--refine): a refit whose
  // search stopped at its step limit is kept, since the optimiser's global
  // fit, not the search, decides its point.
  bool refits_refined = false;
};

// Above this share of attempts dropped, the accepted replicates are a
// selection of the data sets simulated under the fit rather than a sample of
// them: intervals and P-values taken over them alone are shifted towards the
// data sets that are easy to fit.
constexpr double kSelectionShare = 0.1;

// Attempts dropped (refits not converged, simulations failed) as a share of
// all attempts; 0 without an attempt.
inline double dropped_share(const bootstrap_report& b) {
  if (b.attempts <= 0) return 0.0;
  return static_cast<double>(b.refits_not_converged + b.simulations_failed) / b.attempts;
}

inline bool accepted_are_selection(const bootstrap_report& b) {
  return dropped_share(b) > kSelectionShare;
}

#endif
