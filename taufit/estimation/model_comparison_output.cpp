// The writers of a model comparison (model_comparison.h): the section at
// the end of the result file and the console's lines.  Numbers in the
// stream's default format (six significant digits), tab-separated in the
// file.
#include <ostream>
#include <sstream>
#include <string>

#include "taufit/estimation/model_comparison.h"

namespace {

// A P-value from N data sets with none as extreme as the data is below
// 1/(N+1), not 0: written "< 1/(N+1)".
std::string p_text(double p, int n) {
  // A fresh stream keeps the default six significant digits whatever format the caller's stream
  // carries.
  std::ostringstream t;
  // The exact comparison with 0 works because p is a share: a count of zero divided by n gives
  // exactly 0. With n = 99 the text is "< 0.01"; with n = 0 there is no bound to state and p is
  // written as it stands.
  if (p == 0.0 && n > 0)
    t << "< " << 1.0 / (n + 1.0);
  else
    t << p;
  return t.str();
}

// The comparison's fits are bounded by the global optimiser's own cap, not
// by --refine's: the cap is said as that.
const char* side_words(limit_kind k, bool lower) {
  // Only the cap is reworded here; the other kinds go to bound_words, which also needs to know the
  // side. write_side handles none itself, so that kind does not arrive from there.
  return k == limit_kind::cap ? "not bounded by the data (at the optimiser's cap)"
                              : bound_words(k, lower);
}
const char* estimate_words(limit_kind k) {
  return k == limit_kind::cap ? "at the optimiser's cap, not bounded by the data" : limit_words(k);
}

// A side at a limit in words, otherwise its value.
void write_side(std::ostream& out, double value, limit_kind limit, bool lower) {
  // The number is dropped when a limit is set, so a column of sides can hold either a number or a
  // phrase.
  if (limit == limit_kind::none)
    out << value;
  else
    out << side_words(limit, lower);
}

// An estimate at a limit of its fit (parameter_limit) is flagged.
void write_estimate(std::ostream& out, const compared_model& r, size_t i) {
  // Unlike an interval side, an estimate at a limit keeps its number and the words follow in
  // brackets. The estimate must have an entry for index i.
  out << r.estimate[i];
  // estimate_limit may be shorter than the estimates; a missing entry counts as none and adds no
  // flag.
  const limit_kind k = i < r.estimate_limit.size() ? r.estimate_limit[i] : limit_kind::none;
  if (k != limit_kind::none) out << " (" << estimate_words(k) << ")";
}

// The result points into r, so it holds only while r and its intervals are unchanged. Null means
// that no 95% interval exists, as for a model without replicates, and callers must check for it.
const model_interval* interval95(const compared_model& r, size_t i) {
  if (i >= r.intervals.size()) return nullptr;
  // A window around 0.95 avoids an exact comparison of doubles and still excludes the neighbouring
  // 0.90 and 0.99.
  for (const model_interval& v : r.intervals[i])
    if (v.level > 0.94 && v.level < 0.96) return &v;
  return nullptr;
}

// The models whose test rejects constant size at 5%, "a, b" ("" for none).
std::string rejecting(const model_comparison& c) {
  std::string out;
  // p_constant starts at 0, so without the check on test_replicates a test with no data sets would
  // count as a rejection. The threshold is strict: 4 of 100 data sets rejects, 5 of 100 does not.
  for (const compared_model& r : c.models)
    if (r.tested && r.test_replicates > 0 && r.p_constant < 0.05)
      out += (out.empty() ? "" : ", ") + std::string(r.model->name());
  return out;
}

bool any_calibrated(const model_comparison& c) {
  for (const compared_model& r : c.models)
    if (r.calibration.ran) return true;
  return false;
}

// Finds the 95% entry as interval95 does, but in the calibrated intervals. a_low and a_up may be
// null, and are left untouched when the result is null.
const model_interval* calibrated95(const compared_model& r, size_t i, double* a_low,
                                   double* a_up) {
  const model_calibration& k = r.calibration;
  if (!k.ran || i >= k.intervals.size()) return nullptr;
  // levels is read with the same i and l as intervals, so the two must be filled in parallel.
  for (size_t l = 0; l < k.intervals[i].size(); ++l)
    if (k.intervals[i][l].level > 0.94 && k.intervals[i][l].level < 0.96) {
      if (a_low) *a_low = k.levels[i][l].first;
      if (a_up) *a_up = k.levels[i][l].second;
      return &k.intervals[i][l];
    }
  return nullptr;
}

// Separates "tested and not rejected" from "no test made": rejecting returns an empty string in
// both cases.
bool any_tested(const model_comparison& c) {
  for (const compared_model& r : c.models)
    if (r.tested && r.test_replicates > 0) return true;
  return false;
}

}  // namespace

void write_model_comparison(std::ostream& out, const model_comparison& c) {
  if (!c.ran) return;
  out << "\nModels compared (--expansion " << c.list << "):\n";
  out << "Each model fitted over the same " << c.classes
      << " classes by least squares with the global optimiser; intervals and fit test from "
         "data sets simulated under each model's own fit.\n";
  // run_fit_listed is true when the run's fit is unknown, so run_fit is not null inside this
  // branch. main_result is then the first model, which needs a list that is not empty.
  if (!run_fit_listed(c))
    out << "Main result: " << main_result(c)->model->name()
        << " (the first model of the list); the sections above are the reference fit of the "
        << c.run_fit->name() << " model, not in the list.\n";
  out << "Model\tParameter\tEstimate\t95% lower\t95% upper\n";
  for (const compared_model& r : c.models) {
    const auto& ps = r.model->parameters();
    for (size_t i = 0; i < ps.size(); ++i) {
      out << r.model->name() << "\t" << ps[i].name << "\t";
      write_estimate(out, r, i);
      // Without a 95% interval the row ends after the estimate, so rows of this table can be
      // shorter than its header.
      if (const model_interval* v = interval95(r, i)) {
        out << "\t";
        write_side(out, v->lower, v->lower_limit, true);
        out << "\t";
        write_side(out, v->upper, v->upper_limit, false);
      }
      out << "\n";
    }
  }
  out << "\nModel\tSSD\tReplicates\tFit-test P\tSSD improvement on constant size\t"
         "Data sets\tP (constant size)\n";
  for (const compared_model& r : c.models) {
    out << r.model->name() << "\t" << r.ssd << "\t" << r.replicates << "\t";
    if (r.replicates > 0) out << p_text(r.p_value, r.replicates);
    // This tab is written even when the P-value is left blank, which keeps the columns of the test
    // in place.
    out << "\t";
    if (r.tested)
      out << r.improvement << "\t" << r.test_replicates << "\t"
          << p_text(r.p_constant, r.test_replicates);
    out << "\n";
  }
  if (any_tested(c)) {
    const std::string r = rejecting(c);
    if (r.empty())
      out << "Constant size is not rejected at 5% by any model.\n";
    else
      out << "Constant size is rejected at 5% in favour of: " << r << "\n";
  }
  if (!any_calibrated(c)) return;
  out << "\nCalibrated by a double bootstrap (--calibrate, " << c.models.front().calibration.inner_requested
      << " inner replicates per replicate; the test against constant size is not calibrated):\n";
  out << "Model\tParameter\tCalibrated 95% lower\tCalibrated 95% upper\tPercentile levels\n";
  for (const compared_model& r : c.models) {
    const auto& ps = r.model->parameters();
    for (size_t i = 0; i < ps.size(); ++i) {
      double a_low = 0.0, a_up = 0.0;
      const model_interval* v = calibrated95(r, i, &a_low, &a_up);
      // A model or parameter without a calibrated interval gets no row, so the zeros set above are
      // never printed as levels.
      if (!v) continue;
      out << r.model->name() << "\t" << ps[i].name << "\t";
      write_side(out, v->lower, v->lower_limit, true);
      out << "\t";
      write_side(out, v->upper, v->upper_limit, false);
      // The levels show how far calibration moved the sides: 0.01 and 0.99, for example, lie
      // further out than the plain 0.025 and 0.975.
      out << "\t" << a_low << " " << a_up << "\n";
    }
  }
  out << "\nModel\tCalibrated fit-test P\tReplicates used\tInner replicates\tInner attempts\n";
  for (const compared_model& r : c.models) {
    const model_calibration& k = r.calibration;
    if (!k.ran) continue;
    // The bound for a zero P-value rests on the replicates used, not on all rows: with 199 used it
    // reads "< 0.005".
    out << r.model->name() << "\t" << p_text(k.p_value, k.replicates_used) << "\t"
        << k.replicates_used << "\t" << k.inner_accepted << "\t" << k.inner_attempts << "\n";
  }
}

void write_comparison_console(std::ostream& out, const model_comparison& c) {
  if (!c.ran) return;
  out << "\nModels compared (--expansion " << c.list << "):\n";
  for (const compared_model& r : c.models) {
    out << "  " << r.model->name() << ":";
    const auto& ps = r.model->parameters();
    for (size_t i = 0; i < ps.size(); ++i) {
      out << " " << ps[i].name << " = ";
      write_estimate(out, r, i);
      if (const model_interval* v = interval95(r, i)) {
        out << " [";
        write_side(out, v->lower, v->lower_limit, true);
        out << ", ";
        write_side(out, v->upper, v->upper_limit, false);
        out << "]";
      }
    }
    out << "; SSD " << r.ssd;
    if (r.replicates > 0) out << ", fit-test P " << p_text(r.p_value, r.replicates);
    if (r.tested) out << ", against constant size P " << p_text(r.p_constant, r.test_replicates);
    out << "\n";
    if (r.calibration.ran) {
      out << "    calibrated (--calibrate):";
      for (size_t i = 0; i < ps.size(); ++i) {
        // The percentile levels are not shown on the console, hence the null pointers.
        const model_interval* v = calibrated95(r, i, nullptr, nullptr);
        if (!v) continue;
        out << " " << ps[i].name << " [";
        write_side(out, v->lower, v->lower_limit, true);
        out << ", ";
        write_side(out, v->upper, v->upper_limit, false);
        out << "]";
      }
      out << "; fit-test P " << p_text(r.calibration.p_value, r.calibration.replicates_used)
          << "\n";
    }
  }
  if (any_tested(c)) {
    const std::string r = rejecting(c);
    if (r.empty())
      out << "Constant size is not rejected at 5% by any model.\n";
    else
      out << "Constant size is rejected at 5% in favour of: " << r << "\n";
  } else {
    // No usable test can also mean that constant size is not in the list or is alone in it. The
    // message about missing replicates is kept for the case where a test was possible.
    bool has_constant = false;
    for (const compared_model& r : c.models)
      if (r.model->name() == std::string("constant")) has_constant = true;
    if (has_constant && c.models.size() > 1)
      out << "No test against constant size without bootstrap replicates.\n";
  }
  if (!run_fit_listed(c))
    out << "Main result: " << main_result(c)->model->name()
        << " (the first model of the list); the fit printed above is the reference fit of the "
        << c.run_fit->name() << " model, not in the list.\n";
  out << std::flush;
}
