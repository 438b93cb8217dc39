#ifndef TAUFIT_FRONTEND_OPTIONS_H
#define TAUFIT_FRONTEND_OPTIONS_H

#include <ostream>
#include <string>

// Leading "--" options of taufit, read before the positional forms of its
// command line (taufit [options] [<input> [<bootstraps> [<model> <rate>]]]).
// With none of them every run is exactly as without this parser.
//
// To add an option: a field here, and one row in kOptions in options.cpp
// (name, value name or nullptr, help line, a lambda storing the value).  The
// usage text lists the rows of that table.
struct run_options {
  bool help = false;     // --help
  bool version = false;  // --version
  // --seed N: the generator is seeded from N instead of the clock (seed
  // value |N| brought into 0 .. 161803398, see seed_value_of).
  bool seed_given = false;
  long long seed = 0;
  bool report = false;  // --report: the run report without other options
  // --dump-replicates FILE: every bootstrap attempt, one line each
  // (empty: none).
  std::string replicate_dump;
  // --refine: a bounded optimiser goes on from where each search stopped
  // (refine.h); the lower of the two SSDs decides the point reported.
  bool refine = false;
  // --no-refine: the spatial expansion's fits (which refine by default)
  // without the optimiser.
  bool no_refine = false;
  // --threads N: bootstrap replicates on N threads (0: every core), each
  // from its own generator stream, the same results for any N.
  bool threads_given = false;
  int threads = 0;
  std::string json_file;         // --json FILE: the run as one JSON document ("" = none)
  double mutation_rate = 0.0;    // --mu RATE, per site per generation (0 = not given)
  double generation_time = 0.0;  // --generation-time YEARS (0 = not given; needs --mu or --mu-per-year)
  double mu_per_year = 0.0;      // --mu-per-year RATE, per site per year (0 = not given)
  // --mu-interval LOW:HIGH: the interval of the rate given (--mu or
  // --mu-per-year, same unit); each bootstrap replicate draws its rate
  // log-uniform in it (0 = not given).
  double mu_low = 0.0, mu_high = 0.0;
  // --quiet: the console shows the settings and the results, not the
  // progress of each search and replicate.  Like every run option it adds
  // the run report; it changes nothing else that is written.
  bool quiet = false;
  // --expansion spatial|demographic: the model fit is the spatial expansion
  // (demes linked by migration M) instead of the sudden demographic one.
  bool spatial = false;
  // --expansion both: the demographic run as with --expansion demographic,
  // then the spatial fit (and bootstrap) of the same data, compared in a
  // section at the end of the result file and in the JSON document.
  bool both = false;
  // --expansion with any other list of models (taufit/model/registry.h,
  // e.g. demographic,exponential,constant or all): the list as given.  The
  // run is the demographic one (the spatial one when the list has spatial
  // and not demographic), then every model of the list fitted, bootstrapped
  // and tested against constant size (model_comparison.h), in a section at
  // the end of the result file, the JSON document and the console.
  std::string models;
  // --start-m M: starting value of M in the spatial fit (needs --expansion
  // spatial or both).
  bool start_m_given = false;
  double start_m = 1.0;
  // --demes D: demes of the island model the spatial bootstrap simulates
  // (needs --expansion spatial or both).
  bool demes_given = false;
  int demes = 100;
  // --calibrate: intervals and fit-test P-value calibrated by a double
  // bootstrap (taufit/bootstrap/calibrate.h), calibrate_inner inner
  // replicates per replicate (--calibrate-inner M); needs a bootstrap.
  bool calibrate = false;
  bool calibrate_inner_given = false;
  int calibrate_inner = 0;
  // --calibrate-method double|inversion: the calibrated intervals from the
  // double bootstrap or from the test inversion (inversion.h), with
  // inversion_simulations data sets per tested value
  // (--inversion-simulations S).
  bool calibrate_method_given = false;
  bool calibrate_inversion = false;
  bool inversion_simulations_given = false;
  int inversion_simulations = 0;
  // --dump-calibration FILE: each replicate's refit and the counts of its
  // inner bootstrap, one line each (needs --calibrate).
  std::string calibration_dump;
};

// True when the run writes its run report (at the end of the result file)
// and the console lines that go with it: its seed value and the warning of a
// model fit that did not converge.  Any option that acts on the run turns it
// on; without one the run prints and writes exactly as it always has.  A
// new option of that kind adds its test here.
bool run_report_wanted(const run_options& options);

// Whether the run report and the console's closing lines say every
// estimate and bound at a limit in words: --report, --refine, --mu,
// --expansion and --calibrate.  The options that only repeat, log or show a
// run differently (--seed, --threads, --dump-replicates, --json, --quiet)
// keep the report's earlier lines, so that they change no file; the JSON
// document and the quiet console say the limits themselves.  The same
// options make the four-rate model's bootstrap simulate its three fitted
// rate classes.
bool limits_said(const run_options& options);

struct parsed_command_line {
  run_options options;
  int first_positional = 1;  // argv index of the first positional argument
  std::string error;         // empty when the options are sound
};

// Reads the leading options of argv.  An unknown option, a missing value or
// a refused one give error (and the options read before it).
parsed_command_line parse_command_line(int argc, char** argv);

// The positional forms ("Usage:" and four lines), as printed for a wrong
// argument count.
void print_usage(std::ostream& out);

// print_usage and the option table (--help).
void print_help(std::ostream& out);

// "taufit <version>" and a line end (--version).
void print_version(std::ostream& out);

#endif
