#ifndef TAUFIT_ESTIMATION_RUN_SETTINGS_H
#define TAUFIT_ESTIMATION_RUN_SETTINGS_H

#include <iosfwd>
#include <string>

#include "taufit/simulator/model_replicate.h"

// What the command line, the dialogue and the front end decide for one
// taufit run, gathered once before the run and then only read: the record
// takes a copy (ann_missmatch::settings()).  Nothing the run computes is
// here; a run that needs other settings (the spatial fit of --expansion
// both) gets a copy with the change.
struct run_settings {
  // The positional answers (arguments or dialogue), in the range rules'
  // bounds once the front end has applied them.
  int bootstraps = 0;  // replicates asked for
  int model = 0;       // rate model 2 .. 5 (common/rate_models.h); 0: none chosen yet
  float transition_rate = 0.95f;

  std::string table_dir;   // prefix of the H-table names ("": the working directory)
  std::string input_name;  // the input file, as named in the summary and result lines

  // Seeding: the generator gets -seed, the run's seed value, which the
  // front end takes from --seed (seed_value_of; seed_given) or from the
  // clock (-clock_seed(), results.h).
  bool seed_given = false;
  long seed = 0;

  // --dump-replicates: every bootstrap attempt is written here, one line
  // each (replicate_dump.h); nullptr: none.  The front end owns the stream.
  std::ostream* replicate_dump = nullptr;

  // --refine: every search is followed by the optimiser of refine.h.
  bool refine = false;
  // After the model fit and the Rogers-Harpending fit (not the bootstrap's
  // refits), probe the point reported for a lower SSD nearby (probe_point
  // of refine.h); set when the run report is written.
  bool probe = false;
  // The four-rate model's bootstrap simulates the three classes it fitted
  // (m1 sites at r1, m2 at 1, m3 at 1/r2); false: m1 + m2 sites, the m1 at
  // the record's single rate ratio, as without a run option.  Set by the
  // front end under --report, --refine, --mu, --expansion and --calibrate.
  bool fitted_rate_classes = false;
  // --threads: bootstrap workers (0: the bootstrap runs as it always has,
  // on the program's single generator stream).
  int threads = 0;
  // --calibrate: inner replicates per bootstrap replicate (0: none;
  // taufit/bootstrap/calibrate.h).
  int calibrate_inner = 0;
  // --calibrate-method inversion: data sets per tested value (0: the
  // double bootstrap's intervals).
  int inversion_simulations = 0;

  // --expansion spatial: the model fit is the spatial expansion's
  // (spatial_run.cpp), started at M = start_m; its bootstrap
  // (spatial_bootstrap.cpp) simulates `demes` demes (--demes).
  bool spatial = false;
  // --expansion with a list of models (e.g. "demographic,exponential,constant",
  // "all"): after the model fit, every model of it fitted to the same data,
  // bootstrapped and tested against constant size (model_comparison.h);
  // "": none.
  std::string models;
  float start_m = 1.0f;
  int demes = kDefaultDemes;
};

#endif
