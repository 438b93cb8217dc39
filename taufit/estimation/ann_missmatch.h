#ifndef TAUFIT_ESTIMATION_ANN_MISSMATCH_H
#define TAUFIT_ESTIMATION_ANN_MISSMATCH_H

#include <fstream>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "taufit/bootstrap/bootstrap_settings.h"
#include "taufit/estimation/mismatch_input.h"
#include "taufit/estimation/model_comparison.h"
#include "taufit/estimation/run_report.h"
#include "taufit/estimation/run_results.h"
#include "taufit/estimation/run_settings.h"
#include "taufit/estimation/search.h"
#include "taufit/estimation/summary_file.h"
#include "taufit/ratemodels/ex_hnum.h"
#include "taufit/ratemodels/expected.h"
#include "taufit/simulator/simulate_replicate.h"
#include "taufit/simulator/model_replicate.h"

struct fast_problem;
struct bootstrap_fit;
struct bootstrap_outcome;
class bootstrap_steps;

// The estimation record of one taufit run: the run's settings (read-only,
// settings()), the model read from the input, current parameter
// values (tau, theta0, theta1 from expansion_params), the probability tables
// of the mutation model, the work arrays of the expected distribution
// (watterson, stationary0, stationary1 from expansion_series), the fit
// settings and the bootstrap results.  The run, the input readers and the
// least-squares search live here; the members on the expected distribution,
// the bootstrap and the simulated replicate forward to the libraries below
// (ratemodels, bootstrap, simulator), which know nothing of the record.
class ann_missmatch : public expansion_params, public expansion_series {
 public:
  // Number of floats of the run arrays x, y and z.
  static const int kRunArraySize = ::kRunArraySize;

  float rate_ratio = 0.0f;
  float rate_ratio1 = 0.0f;
  float rate_ratio2 = 0.0f;
  float gamma_alpha = 0.0f;
  Ex_HNum class_table1;
  Ex_HNum class_table2;
  Ex_HNum class_table3;
  Ex_HNum mismatch_table;
  std::string h_file_name;
  int class_count_plus1 = 0;
  int count_lines = 0;  // count lines of the input
  float segregating_sites = 0.0f;
  // "glob_res.xl": created with its header in one step, each line appended
  // whole (summary_file.h).
  summary_stream summary_out;
  int pop_size = 0;
  int sample_size = 0;
  int pair_count = 0;
  int m1 = 0;
  int m2 = 0;
  int m3 = 0;
  float ssd = 0.0f;
  int max_steps = 0;
  float tolerance = 0.0f;
  int bootstraps_accepted = 0;  // replicates the bootstrap accepted (settings().bootstraps asked)
  float p_value = 0.0f;
  float observed_ssd = 0.0f;
  // True once the first part of this run's summary line (file name, main
  // estimates, intervals, P-value, sign) is on summary_out; make_bootstrap
  // sets it when it writes that part, estimate_rh reads and clears it.
  bool summary_head_written = false;
  // What the two runs did (seed, searches, bootstrap accounting), filled
  // as they go; written by the front end when the report is asked for.
  run_report report;
  // The last least-squares search: converged, steps, limit, SSD.
  search_report last_search;

  // First step of each parameter in the least-squares search; a parameter
  // moves up by at most this much per iteration.
  static constexpr float kFirstStepTheta1 = ::kFirstStepTheta1;
  static constexpr float kFirstStepTheta0 = ::kFirstStepTheta0;
  static constexpr float kFirstStepTau = ::kFirstStepTau;
  // With settings().refine every search is followed by the optimiser of
  // refine.h: refine_cap is its theta1 cap, set by the bootstrap for its
  // refits (which all start at the fit to the data) and 0 otherwise (the
  // cap then comes from the search's point); last_refine is what the last
  // one did.
  float refine_cap = 0.0f;
  refine_report last_refine;
  // The objective of the optimiser paths (fast_fit.h) for the model's table
  // and for infinitely many sites, made once for a run's classes.
  std::shared_ptr<fast_problem> fast_model, fast_rh;
  // The run's numbers as written, for the outputs asked by options.
  run_results results;
  // The fitted M of the spatial expansion (settings().spatial).
  float fit_M = 0.0f;
  // The models of settings().models compared on the data of the model fit
  // (ran false without a list or when the model fit did not run).
  model_comparison compared;

  // Whether the record opens the summary file: a record that only checks
  // the input file (read before anything is written) does not.
  enum class summary_file { open, none };

  // A record with the run's settings (default ones: none given yet).
  ann_missmatch();
  explicit ann_missmatch(summary_file summary);
  explicit ann_missmatch(const run_settings& settings, summary_file summary = summary_file::open);
  ~ann_missmatch();
  ann_missmatch(const ann_missmatch&) = delete;
  ann_missmatch& operator=(const ann_missmatch&) = delete;

  // The run's settings, read by the runs and everything they call.
  const run_settings& settings() const { return settings_; }
  // Replaces the settings before a run (a record made before they were
  // known, or reused for another input).
  void use_settings(const run_settings& settings) { settings_ = settings; }

  void set_initial_values(float theta0, float theta1, float tau, float rate_ratio);

  // Appends what is left of the summary line and closes the summary file;
  // false when anything written to it was lost (summary_out.error() says
  // why).
  bool close_summary();

  // --- runs (estimation) ---
  // Each run reads the input it is given, or parses the stream first.
  // The model fit and its bootstrap of settings().bootstraps replicates.
  // An input the model's matrix cannot fit (more count lines than its hit
  // columns reach) is returned as a status (bad_input, the message the
  // program prints before it ends) before anything is fitted or written.
  status estimate(const mismatch_input& input, std::ostream& result);
  void estimate_rh(const mismatch_input& input, std::ostream& result);
  // The same from a stream parsed first; a fault of the file is returned
  // (nothing run, nothing printed).
  status estimate(std::istream& input, std::ostream& result);
  status estimate_rh(std::istream& input, std::ostream& result);
  void store_estimates(float* x, float* y, float* z, int K, std::ostream& result);
  // Steps of estimate() after the normalisation: seeding, the fit, the
  // result blocks and the bootstrap.
  void fit_and_report(float* x, float* y, float* z, int K, std::ostream& result);
  // The part of fit_and_report after the model line under the spatial
  // expansion: fit, result blocks with M, the comparison table.
  void fit_spatial_and_report(float* x, float* y, float* z, int K, std::ostream& result);
  // The end of both: the bootstrap (the range expansion's with
  // range_expansion), unless its results could not be written or its data
  // sets not simulated (said on the console), then the head of the summary
  // line at the fit when the bootstrap wrote none.
  void bootstrap_after_fit(float* x, float* y, float* z, int K, std::ostream& result,
                           bool range_expansion);

  // --- input readers (estimation); k and T are outputs ---
  // Each returns a fault of the file as a status (status_kind::bad_input)
  // with the message the program prints; nothing is printed here.
  status read_two_rate(std::istream& input, float* x, float* y, int& k, int& T);
  status read_three_rate(std::istream& input, float* x, float* y, int& k, int& T);
  status read_four_rate(std::istream& input, float* x, float* y, int& k, int& T);
  status read_n_rate(std::istream& input, float* x, float* y, int& k, int& T);
  // Reads the file with the reader of `model`, then sets the fields that
  // the model does not use (m2, m3, gamma_alpha).
  status read_input(std::istream& input, float* x, float* y, int& k, int& T);
  // read_input into this record, kept as a plain struct in `parsed`.
  status parse_input(std::istream& input, mismatch_input& parsed);
  // Sets what read_input sets (the fields of the record's model, the arrays,
  // k and T) from a parsed input.
  void use_input(const mismatch_input& input, float* x, float* y, int& k, int& T);

  // --- least-squares search (estimation) ---
  int fit_least_squares(float* x, float* y, int K, int max_steps, float tolerance);
  int fit_least_squares_rh(float* x, float* y, int K, int max_steps, float tolerance);

  // --- expected mismatch distribution (forwarded to ratemodels) ---
  float expansion_probability(int i);
  void fill_watterson_vector(float threshold, int& last);
  float expected_mismatch(float* x, float* y, int K);
  float expected_mismatch_rh(float* x, float* y, int K);
  float expected_frequency(int k);

  // --- parametric bootstrap (record_bootstrap.cpp, over the bootstrap library) ---
  void make_bootstrap(float* x, float* y, float* z, int K, int length, std::ostream& result);
  // The same under the range expansion, at the fitted M (spatial_bootstrap.cpp).
  void make_spatial_bootstrap(float* x, float* y, float* z, int K, int length,
                              std::ostream& result);
  // What both bootstraps take from the run's settings and the fit: the
  // replicates, the data's SSD, the classes with intervals, the threads and
  // seed, --refine, --calibrate (record_bootstrap.cpp).
  bootstrap_settings bootstrap_request() const;
  // run_bootstrap with the run's console, result file and summary line
  // (bootstrap_texts.h); ends the program when the bootstrap could not be
  // done (no memory for its lists), as the run has always ended then.
  bootstrap_outcome run_shown_bootstrap(bootstrap_steps& steps, const bootstrap_fit& fit,
                                        const bootstrap_settings& s, float* x, float* y,
                                        const float* z, int K, int length, std::ostream& result);

  // --- one simulated data set under the current values (forwarded to simulator) ---
  int simulate_replicate(float* x, float* freq, const int& classes);
  replicate_settings replicate_model() const;

 private:
  run_settings settings_;
};

#endif
