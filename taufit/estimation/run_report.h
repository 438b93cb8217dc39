#ifndef TAUFIT_ESTIMATION_RUN_REPORT_H
#define TAUFIT_ESTIMATION_RUN_REPORT_H

#include <ostream>

#include "taufit/bootstrap/bootstrap_report.h"
#include "taufit/bootstrap/calibrate.h"

// The run report: how far a taufit run can be trusted and how to repeat it,
// as plain data.  The estimation record fills it during its two runs; the
// front end writes it at the very end of the result file (write_run_report)
// when the report is asked for, and other writers (JSON) read it.
//
// To add an item: a field in the struct it belongs to, with its meaning in
// a comment; fill it where the value is known; add its line(s) in
// write_run_report (run_report.cpp), one item per line.

// Largest seed magnitude the generator accepts (ran3 seeds from
// 161803398 - |seed|).
constexpr long kMaxSeedValue = 161803398L;

// One least-squares search (the model fit or the Rogers-Harpending fit).
struct search_report {
  bool ran = false;        // the search was run (the model fit is skipped when its tables fail)
  bool converged = false;  // it stopped on its step sizes, not on the step limit
  int steps = 0;           // iterations done
  int step_limit = 0;      // iterations allowed
  float ssd = 0.0f;        // SSD at the values it ended at
  bool flat = false;       // the SSD never changed over the search (never converged then)
};

// --refine after one search: the search's point and SSD, the refined SSD
// and which of the two points is reported.
struct refine_report {
  bool ran = false;
  float search_tau = 0.0f, search_theta0 = 0.0f, search_theta1 = 0.0f;
  float search_ssd = 0.0f;    // SSD at the search's point
  float refined_ssd = 0.0f;   // lowest SSD the optimiser found
  bool refined_kept = false;  // true: the refined point is reported (its SSD is lower)
  float theta1_cap = 0.0f;    // theta1 (and tau) were kept at or below this
  float tau_cap = 0.0f;       // tau's cap (0: the theta1 cap)
  // The reported theta1 (tau) is at the cap: not bounded by the data.
  bool theta1_at_cap = false;
  bool tau_at_cap = false;
  int evaluations = 0;        // SSD evaluations of the optimiser
};

// A probe of the point a fit reports: small moves around it and a short
// local descent.  When they find an SSD lower by more than kProbeShare of
// the fit's, the point is not a minimum, whatever stopped the search.
struct probe_report {
  bool ran = false;
  bool at_minimum = true;
  float fit_ssd = 0.0f;  // SSD at the point probed
  float ssd = 0.0f;      // lowest SSD the probe found (fit_ssd when none is lower)
  float tau = 0.0f, theta0 = 0.0f, theta1 = 0.0f;  // where it found it
  int evaluations = 0;
};

// What each estimate of a fit sits at (taufit/bootstrap/limits.h): the
// floor of the searches, the refine cap or the search's reach; such an
// estimate is not a value of the data and converts into no time or size.
struct fit_limit_report {
  bool assessed = false;
  limit_kind of[3] = {};  // tau, theta0, theta1
  bool any() const {
    return of[0] != limit_kind::none || of[1] != limit_kind::none || of[2] != limit_kind::none;
  }
};

// The limits of a fit that started at start[] (tau, theta0, theta1) with
// step_limit iterations, refine the optimiser's report (ran false: none),
// applied to its estimates est[].
fit_limit_report assess_fit_limits(const float est[3], const float start[3], int step_limit,
                                   const refine_report& refine);

// The screen of other basins after a fit (screen_basins of refine.h).
struct screen_report {
  bool ran = false;
  bool lowest = true;    // no start found an SSD lower by more than kProbeShare
  float fit_ssd = 0.0f;  // SSD of the fit screened
  float ssd = 0.0f;      // lowest SSD found (fit_ssd when none is lower)
  float tau = 0.0f, theta0 = 0.0f, theta1 = 0.0f;  // where
  int starts = 0;
  int evaluations = 0;
};

struct run_report {
  // Seed value of the generator: ran3 was seeded with -seed, 0 <= seed <=
  // kMaxSeedValue, so "--seed <seed>" repeats the run.
  long seed = 0;
  bool seed_given = false;  // from --seed; false: from the clock
  bool seed_used = false;   // the generator was seeded (the model fit ran)

  // --expansion spatial: the model fit is the spatial expansion, M its
  // fitted migration parameter (false: the sudden demographic expansion).
  bool spatial = false;
  float spatial_M = 0.0f;
  // What M sits at: the floor of its box (0; M up to 1e-4), the refine cap
  // or the reach of the H table (limits.h).
  limit_kind spatial_M_limit = limit_kind::none;
  // Demes of the island model its bootstrap simulated (0: no bootstrap).
  int spatial_demes = 0;

  search_report model_fit;  // fit of the expansion under the rate model
  search_report rh_fit;     // fit under the Rogers and Harpending model
  // --refine after each of the two searches (ran is false without it).
  refine_report model_refine;
  refine_report rh_refine;
  // The probe of each fit's reported point (ran is false when not asked).
  probe_report model_probe;
  probe_report rh_probe;
  // The screen of other basins after each fit (ran is false when not run).
  screen_report model_screen;
  screen_report rh_screen;
  // What each fit's estimates sit at.
  fit_limit_report model_limits;
  fit_limit_report rh_limits;
  // Classes each SSD sums (0 .. n - 1 differences; 0: that fit did not
  // run): the model fit sums the classes read plus ten, the
  // Rogers-Harpending fit the classes read, so their SSDs cannot be
  // compared.  rh_ssd_model_classes is the Rogers-Harpending fit's SSD over
  // the model fit's classes, which can.
  int model_ssd_classes = 0;
  int rh_ssd_classes = 0;
  float rh_ssd_model_classes = 0.0f;

  // Raggedness index r of the observed distribution (raggedness.h); valid
  // when have_raggedness.  Its bootstrap P-value is in bootstrap.raggedness.
  bool have_raggedness = false;
  double raggedness = 0.0;

  // Every estimate and bound at a limit (limits.h) is said in words (false:
  // a run whose options only repeat or log it, --seed, --threads and
  // --dump-replicates, keeps the report's earlier lines: the reach and cap
  // of the bootstrap's bounds).
  bool say_limits = true;

  bootstrap_report bootstrap;  // bootstrap.ran is false without a bootstrap
  // The four-rate model's bootstrap simulated its three fitted classes (m1
  // sites at r1, m2 at 1, m3 at 1/r2).
  bool bootstrap_three_classes = false;
  calibration_outcome calibration;  // --calibrate (ran is false without it)
};

// Writes the report section: an empty line, "Run report", then one item per
// line, "<item>:\t<value>", in plain words.
void write_run_report(std::ostream& out, const run_report& report);

// Seed value used for a --seed argument: |n| brought into 0 ..
// kMaxSeedValue (remainder of the division by kMaxSeedValue + 1).
long seed_value_of(long long n);

#endif
