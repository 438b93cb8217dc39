/*
 * Puts the fits of two expansions side by side at the end of the result file. Each record is first
 * reduced to a summary, and the writers work from the two summaries alone: a row of estimates for
 * each, then the 95% intervals where there are any, then the lower SSD. A summary points into its
 * record's bootstrap intervals, so the record must outlive it and keep those intervals unchanged.
 */
#include "taufit/estimation/expansion_comparison.h"

#include <algorithm>
#include <cmath>

#include "taufit/model/registry.h"

expansion_summary summary_of(const ann_missmatch& record) {
  const run_results& res = record.results;
  expansion_summary s;
  s.done = res.fit.done;
  s.spatial = res.spatial;
  for (size_t k = 0; k < 4 && k < res.fit.value.size(); ++k) s.value[k] = res.fit.value[k];
  s.ssd = res.fit.ssd;
  s.ssd_classes = res.fit.ssd_classes;
  // A bootstrap that ran but accepted no replicate counts as not tested, so no P-value or interval
  // is taken from it.
  if (res.bootstrap_ran && res.bootstrap.replicates > 0) {
    s.tested = true;
    s.replicates = res.bootstrap.replicates;
    s.p_value = res.bootstrap.p_value;
    const std::vector<interval_block>& blocks = res.bootstrap.intervals;
    // Alpha is a float, so the 5% block is found within 1e-6 and not by equality.
    for (size_t l = 0; l < blocks.size(); ++l)
      if (std::fabs(blocks[l].alpha - 0.05f) < 1e-6f) {
        s.interval95 = &blocks[l];
        // The report's limit arrays hold kIntervalLevels levels; a block beyond them keeps the
        // summary's initial limits.
        for (int k = 0; k < 3 && static_cast<int>(l) < kIntervalLevels; ++k) {
          s.lower_limit[k] = res.bootstrap.report.low_limit[l][k];
          s.upper_limit[k] = res.bootstrap.report.up_limit[l][k];
        }
        if (res.bootstrap.report.M_assessed && static_cast<int>(l) < kIntervalLevels) {
          s.lower_limit[3] = res.bootstrap.report.M_low_limit[l];
          s.upper_limit[3] = res.bootstrap.report.M_up_limit[l];
        }
      }
  }
  for (size_t k = 0; k < 4 && k < res.fit.limit.size(); ++k) s.fit_limit[k] = res.fit.limit[k];
  return s;
}

const char* lower_ssd(const expansion_summary& demographic, const expansion_summary& spatial) {
  if (!demographic.done || !spatial.done) return "";
  if (spatial.ssd < demographic.ssd) return demography_model::spatial_model().name();
  if (demographic.ssd < spatial.ssd) return demography_model::demographic_model().name();
  return "equal";
}

namespace {

void write_row(std::ostream& out, const char* name, const expansion_summary& s) {
  out << name << "\t";
  if (!s.done) {
    out << "not fitted\n";
    return;
  }
  // An estimate at a limit is flagged in words, as the run's own are.
  const float* const values = s.value;
  for (int k = 0; k < 4; ++k) {
    // Without M the column gets a dash. The tab before it was written with theta1, and the one
    // after it comes with the SSD, so both rows keep the same columns.
    if (k == 3 && !s.spatial) {
      out << "-";
      break;
    }
    out << values[k];
    if (s.fit_limit[k] != limit_kind::none) out << " (" << limit_words(s.fit_limit[k]) << ")";
    if (k < 3) out << "\t";
  }
  out << "\t" << s.ssd << "\t";
  if (s.tested)
    out << s.p_value << "\t" << s.replicates;
  else
    out << "none\t0";
  out << "\n";
}

void write_intervals(std::ostream& out, const char* name, const expansion_summary& s) {
  if (!s.interval95) return;
  const interval_block& b = *s.interval95;
  // The spatial model's table: the expansion's rows, then M.
  const std::vector<demography_model::parameter>& ps =
      demography_model::spatial_model().parameters();
  out << name << " 95% intervals";
  // Rows are bounded by the block's own size as well, so a block with fewer parameters is not read
  // past its end.
  const size_t rows = std::min<size_t>(s.spatial ? 4 : 3, b.parameters.size());
  for (size_t k = 0; k < rows; ++k) {
    out << "\t" << ps[k].name << " [";
    // A side at a limit is written in words, since its number would only repeat where the search
    // was stopped.
    if (s.lower_limit[k] == limit_kind::none)
      out << b.parameters[k].lower;
    else
      out << bound_words(s.lower_limit[k], true);
    out << ", ";
    if (s.upper_limit[k] == limit_kind::none)
      out << b.parameters[k].upper;
    else
      out << bound_words(s.upper_limit[k], false);
    out << "]";
  }
  out << "\n";
}

}  // namespace

void write_expansion_comparison(std::ostream& out, const expansion_summary& demographic,
                                const expansion_summary& spatial) {
  // The caller's precision is put back at the end, so later output to the stream is not changed.
  const std::streamsize precision = out.precision(6);
  out << "\nComparison of the expansions (the same data and classes)\n";
  out << "expansion\tTau\tTheta0\tTheta1\tM\tSSD\tP-value\treplicates\n";
  const char* const demographic_name = demography_model::demographic_model().name();
  const char* const spatial_name = demography_model::spatial_model().name();
  write_row(out, demographic_name, demographic);
  write_row(out, spatial_name, spatial);
  write_intervals(out, demographic_name, demographic);
  write_intervals(out, spatial_name, spatial);
  const char* lower = lower_ssd(demographic, spatial);
  // The name is empty when either fit did not run, and then there is nothing to compare.
  if (*lower)
    out << "lower SSD:\t" << lower
        << "\tover the same classes; P-value: share of replicates of that model fitting worse"
           " than the data\n";
  out.precision(precision);
}
