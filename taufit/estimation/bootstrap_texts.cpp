/*
 * Turns the finished numbers of a parametric bootstrap into text; nothing is estimated here. The
 * console class receives the bootstrap's progress calls: attempts become console lines, and once
 * the replicates are in, one outcome feeds first the result sections and then the head of the
 * summary line, whose success is remembered in a flag. Calibrated intervals are printed later,
 * from an outcome of their own. The streams and the arrays x and z are borrowed, so they must
 * outlive the console object.
 */
#include "taufit/estimation/bootstrap_texts.h"

#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>

#include "common/status.h"
#include "common/write_check.h"
#include "numeric/gamma_weights.h"
#include "taufit/estimation/parameter_names.h"

namespace {

// The name brings its own trailing tab, so a caller that has already written a label passes an
// empty string.
void write_row(std::ostream& out, const char* name, const interval_row& r) {
  out << name << r.estimate << "\t" << r.lower << "\t" << r.upper << "\n";
}

}  // namespace

void write_bootstrap_sections(std::ostream& result, const bootstrap_outcome& o, const float* x,
                              const float* z, int K) {
  // With no replicates there are no means or intervals to show, so the message stands in for all
  // the sections below.
  if (o.replicates == 0) {
    result << "\n\nNo bootstrap replicate could be fitted." << std::endl;
    return;
  }
  result << "\n\n Comparing observed and average of simulated distributions"
         << "\n"
         << "\n#Diff \t Observed \t Simulated\t Model Freq."
         << "\n";
  // x and z are read from index 1 to K, while the outcome's vectors start at 0: class i pairs x[i]
  // and z[i] with entry i - 1.
  for (int i = 1; i <= K; ++i)
    result << x[i] << "\t" << o.observed[i - 1] << "\t" << o.simulated_mean[i - 1] << "\t" << z[i]
           << "\n";

  for (const interval_block& block : o.intervals) {
    result << "\n\nConfidence intervals (Percentile method):\t alpha=\t" << block.alpha << "\n\n";
    result << "Variable: \t Est. val \t Low. bound \t Up. bound"
           << "\n";
    // The expansion's rows in the file's order and words (tau, theta1,
    // theta0), then the model's further rows (M) by their labels.
    const char* const words[3] = {"Tau\t", "theta\t", "theta0\t"};
    // The table's order is tau, theta0, theta1. For k = 1 the word "theta" therefore takes
    // parameters[2], which is theta1, and k = 2 takes parameters[1], theta0.
    const int file_order[3] = {0, 2, 1};  // indexes in the table's order
    for (int k = 0; k < 3; ++k) write_row(result, words[k], block.parameters[file_order[k]]);
    const std::vector<demography_model::parameter>& table =
        demography_model::spatial_model().parameters();
    // Runs only when the model has rows beyond the first three. Labels are looked up by the same
    // index, so block.parameters must follow the order of the spatial model's table and be no
    // longer than it.
    for (size_t k = 3; k < block.parameters.size(); ++k)
      write_row(result, (table[k].label + "\t").c_str(), block.parameters[k]);
    write_row(result, "theta/theta0\t", block.theta_ratio);
    write_row(result, "Mean No. of pairwise diff.\t", block.mean_differences);
    write_row(result, "No. pol. sites\t", block.polymorphic_sites);
    for (size_t i = 0; i < block.classes.size(); ++i) {
      result << "y[" << i + 1 << "]\t";
      write_row(result, "", block.classes[i]);
    }
  }

  result << "\nDistribution of polymorphic sites\n\n";
  for (const histogram_row& r : o.polymorphic_sites) result << r.start << "\t" << r.content << "\n";
  result << "\n";

  result << "\nTest that data follows the model:"
         << "\nP=" << o.p_value << std::endl;
}

bool write_bootstrap_summary_head(std::ostream& summary, const std::string& input_name,
                                  const bootstrap_outcome& o) {
  // The 95% bounds are read from intervals[1], so at least two levels are required. Returning here
  // leaves the stream's precision untouched too.
  if (o.replicates == 0 || o.intervals.size() < 2) return false;
  const interval_block& b95 = o.intervals[1];  // alpha 0.05
  summary << input_name << "\t";
  // Precision stays set on the stream until changed, so it covers all three estimates and their
  // bounds.
  summary.precision(3);
  // tau, theta1, theta0: the expansion's rows in the summary's order.
  for (int k : {0, 2, 1}) {
    const interval_row& r = b95.parameters[k];
    summary << r.estimate << "\t[" << r.lower << " , " << r.upper << "]\t";
  }
  summary.precision(4);
  // The comparison is strict: a P-value of exactly 0.05 gives "-".
  summary << o.p_value << "\t" << (o.p_value < 0.05f ? "+" : "-");
  return true;
}

void write_accounting_lines(std::ostream& out, const bootstrap_report& b) {
  if (!b.ran || b.requested <= 0) return;
  const int dropped = b.refits_not_converged + b.simulations_failed;
  // The percentage is formatted in a stream of its own, so that fixed notation and one decimal do
  // not stick to the caller's stream. With 19 of 39 attempts dropped it reads 48.7%.
  std::ostringstream share;
  share << std::fixed << std::setprecision(1) << 100.0 * dropped_share(b) << "%";
  out << "Bootstrap: " << b.accepted << " of " << b.requested << " replicates accepted; " << dropped
      << " of " << b.attempts << " attempts dropped (" << share.str() << ": "
      << b.refits_not_converged << " refits that did not converge, " << b.simulations_failed
      << " simulations that failed)\n";
  if (!accepted_are_selection(b)) return;
  out << "Warning: " << share.str()
      << " of the bootstrap's attempts were dropped: the accepted replicates are a selection of "
         "the data sets simulated under the fit, and the intervals and P-values are taken over "
         "that selection only";
  // Without the optimiser, refits are dropped when their search stops at its
  // step limit; with it they are kept.
  if (!b.refits_refined && b.refits_not_converged > 0)
    out << " (--refine keeps the refits that stop at the step limit)";
  out << "\n";
}

void print_calibrated(std::ostream& out, const calibration_outcome& c) {
  if (!c.ran) return;
  const std::vector<demography_model::parameter>& names = expansion_rows();
  if (c.inversion)
    out << "Calibrated intervals (test inversion, up to " << c.inversion_simulations
        << " data sets per tested value):\n";
  else
    out << "Calibrated intervals (double bootstrap, " << c.inner_requested
        << " inner replicates per replicate):\n";
  for (const calibrated_level& l : c.levels) {
    // Adding 0.5 before the cast rounds to the nearest whole percent: alpha 0.05 gives about 95.5,
    // cut to 95. Without it, a float just under 95 would print as 94.
    out << "  " << static_cast<int>(100.0f * (1.0f - l.alpha) + 0.5f) << "%:";
    for (int k = 0; k < kCalParameters; ++k) {
      out << (k ? ", " : " ") << names[k].name << " [";
      // Each side is tested separately, so one interval can have a number on one side and words on
      // the other. The flag passed to calibrated_side_words is true for the lower side.
      if (l.lower[k].bounded)
        out << l.lower[k].value;
      else
        out << calibrated_side_words(l.lower[k], true);
      out << ", ";
      if (l.upper[k].bounded)
        out << l.upper[k].value;
      else
        out << calibrated_side_words(l.upper[k], false);
      out << "]";
    }
    out << "\n";
  }
  // After a test inversion the P-value is marked as coming from the double bootstrap, because the
  // intervals above it came from another method.
  out << "Calibrated P-value of the fit test" << (c.inversion ? " (double bootstrap): " : ": ")
      << c.p_value << "\n";
}

// Leaves the line open; attempt_taken writes the newline that ends it.
void bootstrap_console::attempt_begins(int accepted, const std::string& steps_text) {
  console_ << "Replicate No. " << accepted << " :" << steps_text;
}

void bootstrap_console::attempt_taken() { console_ << "\n"; }

void bootstrap_console::gave_up(int in_a_row, int accepted) {
  console_
      << "\n"
      << in_a_row
      << " attempts in a row gave no replicate that could be fitted: the bootstrap stops after "
      << accepted << " replicates" << std::endl;
}

// Line by line, each flushed, so that a disk that fails is seen at the first
// line.  The weights do not depend on the check file: they are used even
// when it cannot be written (which is reported).
void bootstrap_console::gamma_weights_made(const std::string& text) {
  std::ofstream out(kGammaCheckFile);
  if (!check_opened(out, kGammaCheckFile)) return;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out << line << std::endl;
  close_and_check(out, kGammaCheckFile);
}

void bootstrap_console::replicates_done(const bootstrap_outcome& so_far) {
  // What the histogram of the polymorphic sites had to say, where it was made.
  print_notes(console_);
  write_bootstrap_sections(result_, so_far, x_, z_, K_);
  // Without replicates the summary stream is not touched and the flag stays false, so the caller
  // can tell that the head is still to be written.
  if (so_far.replicates == 0) return;
  summary_head_written_ = write_bootstrap_summary_head(summary_, input_name_, so_far);
  result_ << std::endl;
}

void bootstrap_console::calibration_begins(int inner, int replicates) {
  console_ << "\nCalibrating: an inner bootstrap of " << inner << " replicates for each of the "
           << replicates << " replicates ..." << std::endl;
}

void bootstrap_console::inner_bootstraps_done(const calibration_outcome& c) {
  console_ << "Calibrated: " << c.inner_accepted << " inner replicates from " << c.inner_attempts
           << " attempts\n";
}

void bootstrap_console::inversion_begins(int simulations) {
  console_ << "Inverting the tests of held values of tau, theta0 and theta1 (up to " << simulations
           << " data sets each) ..." << std::endl;
}

void bootstrap_console::calibration_done(const calibration_outcome& c) {
  print_calibrated(console_, c);
  // print_calibrated ends its lines with plain newlines, so the flush here is what pushes them out
  // at once.
  console_ << std::flush;
}
