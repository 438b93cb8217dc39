/*
 * Fits the Rogers and Harpending model to an observed mismatch distribution and writes its
 * estimates and frequency table. Counts become frequencies, the fit moves the record's own tau,
 * theta0 and theta1, and the limits, the probes and the table then read those members, so they
 * have to come after the fit. What it finds is also kept in report and results for later writers.
 */
#include <ostream>

#include "taufit/estimation/ann_missmatch.h"
#include "taufit/estimation/refine.h"
#include "taufit/estimation/results.h"
#include "taufit/estimation/run_arrays.h"

status ann_missmatch::estimate_rh(std::istream& input, std::ostream& result) {
  mismatch_input parsed;
  const status read = parse_input(input, parsed);
  // On a failed read nothing is fitted or written to result; the caller learns of it from the
  // status.
  if (read.ok) estimate_rh(parsed, result);
  return read;
}

void ann_missmatch::estimate_rh(const mismatch_input& input, std::ostream& result) {
  run_arrays arrays;
  float* x = arrays.x.data();
  float* y = arrays.y.data();

  int k = 0;
  int T = 0;
  use_input(input, x, y, k, T);
  // The loops below run to k inclusive, so k may be at most one less than kRunArraySize.
  if (k > kRunArraySize - 1) k = kRunArraySize - 1;

  // The readers refuse a total of 0; the guard only keeps 0/0 out.
  if (T != 0) {
    const float total = static_cast<float>(T);
    for (int i = 0; i <= k; ++i) y[i] = y[i] / total;
  }

  // Copied before the fit, which overwrites these members; the limits need both ends of the
  // search.
  const float start[3] = {tau, theta0, theta1};
  fit_least_squares_rh(x, y, k, max_steps, tolerance);
  observed_ssd = ssd;
  report.rh_fit = last_search;
  report.rh_refine = last_refine;
  {
    const float est[3] = {tau, theta0, theta1};
    report.rh_limits = assess_fit_limits(est, start, max_steps, last_refine);
  }
  // The model fit's classes, as estimate() took them (beyond 99 for an
  // input of more count lines), or would take them when its fit did not
  // run; y is 0 past the classes read.
  const int model_K = results.fit.done ? results.fit.ssd_classes + 1 : model_fit_classes(k);
  report.rh_ssd_model_classes = expected_mismatch_rh(x, y, model_K);
  // The SSD runs over x[1 .. k-1], so k = 10 gives 9 classes, while the table below prints 10
  // rows.
  report.rh_ssd_classes = k - 1;
  report.model_ssd_classes = model_K - 1;
  if (settings_.probe) {
    report.rh_probe = probe_point(*this, ssd, [&] { return expected_mismatch_rh(x, y, k); });
    report.rh_screen = screen_basins(
        *this, ssd, [&] { return expected_mismatch_rh(x, y, k); }, x, y, k);
  }

  result << "After estimation: With Rogers an Harpendings model\n"
         << "\t Tau:\t" << tau << "\n"
         << "\t Theta0:\t" << theta0 << "\n"
         << "\t Theta:\t" << theta1 << "\n\n";
  const float fitted_ssd = expected_mismatch_rh(x, y, k);
  result << "\t SSd:\t" << fitted_ssd << "\n\n"
         << "\n#Diff \t Observed \t Model Freq." << "\n";
  results.rh = fit_at({tau, theta0, theta1}, fitted_ssd, k - 1);  // the sudden expansion's table
  // This k hides the outer one for the loop; the rows below use the outer k again.
  for (int k = 0; k < 3; ++k) results.rh.limit[k] = report.rh_limits.of[k];
  results.rh_observed.clear();
  results.rh_expected.clear();
  for (int i = 1; i <= k; ++i) {
    const float model_freq = expansion_probability(static_cast<int>(x[i]));
    result << x[i] << "\t" << y[i] << "\t" << model_freq << "\n";
    results.rh_observed.push_back(y[i]);
    results.rh_expected.push_back(model_freq);
  }

  write_summary_tail(*this);
}
