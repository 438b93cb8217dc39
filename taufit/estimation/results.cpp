/*
 * Carries a run from the seeding of the generator through the main fit to its summary line.
 * fit_and_report searches for the least-squares point, fills the record's report and results, then
 * hands over to bootstrap_after_fit, which runs or declines the bootstrap. The fitted values live
 * in the record itself, so each step reads whatever tau, theta0 and theta1 hold at that moment. A
 * summary line is built in two halves, and summary_head_written tells whether the first is already
 * out.
 */
#include "taufit/estimation/results.h"

#include <chrono>
#include <iostream>
#include <ostream>

#include "common/rate_models.h"
#include "numeric/deviates.h"
#include "taufit/bootstrap/raggedness.h"
#include "taufit/estimation/parameter_names.h"
#include "taufit/estimation/refine.h"
#include "taufit/estimation/run_arrays.h"

namespace {

// Largest seed magnitude ran3 handles.
const long long kMaxSeed = 161803398;

}  // namespace

void write_parameter_block(const ann_missmatch& r, float mu, std::ostream& out,
                           const char* theta_end) {
  out << "\t m1:\t" << r.m1 << "\n";
  out << "\t m2:\t" << r.m2 << "\n";
  out << "\t m3:\t" << r.m3 << "\n";
  if (rate_models::has_two_ratios(r.settings().model)) {
    out << "\t r1:\t" << r.rate_ratio1 << "\n";
    out << "\t r2:\t" << r.rate_ratio2 << "\n";
  } else {
    out << "\t r:\t" << r.rate_ratio << "\n";
  }
  out << "\t alpha:\t" << r.gamma_alpha << "\n";
  out << "\t Transition rate:\t" << r.settings().transition_rate << "\n";
  out << "\t mu:\t" << mu << "\n";
  out << "\t n:\t" << r.sample_size << "\n";
  out << "\t N:\t" << r.pop_size << "\n";
  out << "\t Tau:\t" << r.tau << "\n";
  out << "\t Theta0:\t" << r.theta0 << "\n";
  out << "\t Theta:\t" << r.theta1 << theta_end;
}

// The remainder keeps the magnitude at 161803397 or below: a clock reading of 161803405 ms, for
// example, leaves 7 and returns -7.
long clock_seed() {
  using namespace std::chrono;
  const long long ms =
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  long long v = ms % kMaxSeed;
  // A remainder takes the sign of the dividend, so a clock set before the epoch gives a negative
  // v, which the negation below would turn into a positive seed.
  if (v < 0) v = -v;
  return -static_cast<long>(v);
}

void write_summary_head(ann_missmatch& r, bool have_estimates, float tau,
                        float theta1, float theta0) {
  std::ostream& out = r.summary_out;
  out << r.settings().input_name << "\t";
  // Both branches write seven tabs, so the fields of write_summary_tail land in the same columns
  // with or without estimates. The order is tau, theta1, theta0, unlike the result file's tau,
  // theta0, theta1.
  if (have_estimates) {
    // Same precisions as a line whose bootstrap part is complete.
    out.precision(3);
    out << tau << "\t\t" << theta1 << "\t\t" << theta0 << "\t\t\t";
  } else {
    out << "\t\t\t\t\t\t\t";
  }
  out.precision(4);
  r.summary_head_written = true;
}

// Prints what the record holds at the time of the call, so the second fit's values must be in
// place by then.
void write_summary_tail(ann_missmatch& r) {
  if (!r.summary_head_written) write_summary_head(r, false, 0.0f, 0.0f, 0.0f);
  std::ostream& out = r.summary_out;
  out << "\t" << r.tau << "\t" << r.theta1 << "\t" << r.theta0 << std::endl;
  r.summary_head_written = false;
}

// Fills z[1] to z[K] and leaves z[0] alone. The estimates are put in the row order of
// expansion_rows: tau, theta0, theta1.
void ann_missmatch::store_estimates(float* x, float* y, float* z, int K,
                                    std::ostream& result) {
  (void)y;
  const float estimates[3] = {tau, theta0, theta1};
  write_estimated_parameters(result, expansion_rows(), estimates);
  for (int i = 1; i <= K; ++i) z[i] = expected_frequency(static_cast<int>(x[i]));
}

void ann_missmatch::fit_and_report(float* x, float* y, float* z, int K,
                                   std::ostream& result) {
  // The generator is seeded once, here, with -(seed value); the report
  // keeps the value so that --seed repeats the run.
  const long seed_value = settings_.seed;
  long generator_seed = -seed_value;
  // Called for its reseeding only; the deviate is dropped. ran3 takes a pointer, so it gets a
  // local copy and seed_value stays intact for the report.
  ran3(&generator_seed);
  report.seed = seed_value;
  report.seed_given = settings_.seed_given;
  report.seed_used = true;

  // Computed once from the starting theta1 and shown unchanged in both
  // parameter blocks.
  const float mu = 0.5f * theta1 / pop_size;

  if (!rate_models::uses_class_tables(settings_.model))
    result << "We used the gamarate-rate model with following H-file: "
           << h_file_name << "\n";
  else
    result << "We used the " << settings_.model << "-rate model"
           << "\n";
  if (settings_.spatial) {
    fit_spatial_and_report(x, y, z, K, result);
    return;
  }

  result << "Initial parameter values:\n";
  write_parameter_block(*this, mu, result, "\n");
  const float ssd0 = expected_mismatch(x, y, K);
  result << "\t SSd:\t" << ssd0 << "\n\n";
  // The search moves tau, theta0 and theta1 in the record, so the starting point is saved first;
  // assess_fit_limits measures the search's reach from it.
  results.initial_tau = tau;
  results.initial_theta0 = theta0;
  results.initial_theta1 = theta1;
  results.initial_ssd = ssd0;

  fit_least_squares(x, y, K, max_steps, tolerance);
  observed_ssd = ssd;
  report.model_fit = last_search;
  report.model_refine = last_refine;
  {
    const float est[3] = {tau, theta0, theta1};
    const float start[3] = {results.initial_tau, results.initial_theta0, results.initial_theta1};
    report.model_limits = assess_fit_limits(est, start, max_steps, last_refine);
  }
  // The lambdas need no arguments: the probes move this record's own parameters, expected_mismatch
  // reads them there, and both calls put the fitted values back.
  if (settings_.probe) {
    report.model_probe = probe_point(*this, ssd, [&] { return expected_mismatch(x, y, K); });
    report.model_screen = screen_basins(
        *this, ssd, [&] { return expected_mismatch(x, y, K); }, x, y, K);
  }
  report.raggedness = raggedness_index(y, K);
  report.have_raggedness = true;

  result << "After estimation:\n";
  write_parameter_block(*this, mu, result, "\n\n");
  // Evaluated again at the point reported, so that the SSD printed and the frequencies
  // store_estimates reads next belong to the same values.
  const float ssd1 = expected_mismatch(x, y, K);
  result << "\t SSd:\t" << ssd1 << "\n\n";

  store_estimates(x, y, z, K, result);

  results.fit = fit_at({tau, theta0, theta1}, ssd1, K - 1);  // the sudden expansion's table
  for (int k = 0; k < 3; ++k) results.fit.limit[k] = report.model_limits.of[k];
  // Kept now: the bootstrap overwrites y with its replicates.
  results.observed.assign(y + 1, y + 1 + K);
  results.expected.assign(z + 1, z + 1 + K);
  summary_head_written = false;
  bootstrap_after_fit(x, y, z, K, result, false);
}

void ann_missmatch::bootstrap_after_fit(float* x, float* y, float* z, int K, std::ostream& result,
                                        bool range_expansion) {
  // Copied before the bootstrap, so that the summary line shows the fit's values whatever the
  // bootstrap leaves in the record.
  const float fit_tau = tau, fit_theta1 = theta1, fit_theta0 = theta0;
  // A result file that can no longer be written (a full disk) would lose
  // the bootstrap's results: the hours it can take are not spent then.
  const long long replicate_bytes = replicate_sequence_bytes(replicate_model());
  if (settings_.bootstraps != 0 && !result.flush()) {
    std::cout << "\nThe result file cannot be written: the bootstrap is not run." << std::endl;
  } else if (settings_.bootstraps != 0 && replicate_bytes > kMaxReplicateBytes) {
    // A sample this large (n sequences of m1 + m2 sites) cannot be simulated.
    std::cout << "\nA simulated data set of " << sample_size << " sequences of " << m1 + m2
              << " sites needs " << (replicate_bytes >> 20) << " MB, more than "
              << (kMaxReplicateBytes >> 20) << " MB: the bootstrap is not run." << std::endl;
  } else if (settings_.bootstraps != 0) {
    // A moved write position is the sign that the bootstrap wrote the first half of the summary
    // line. If it returned without writing, the position is unchanged and the half is written
    // below from the saved fit.
    const std::streampos before = summary_out.tellp();
    if (range_expansion)
      make_spatial_bootstrap(x, y, z, K, bootstrap_classes(K), result);
    else
      make_bootstrap(x, y, z, K, bootstrap_classes(K), result);
    if (summary_out.tellp() != before) summary_head_written = true;
  }
  if (!summary_head_written)
    write_summary_head(*this, true, fit_tau, fit_theta1, fit_theta0);
}
