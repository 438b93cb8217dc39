#include "taufit/estimation/ann_missmatch.h"

#include <algorithm>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/cpu_count.h"
#include "common/rate_models.h"
#include "common/run_exit.h"
#include "taufit/estimation/run_arrays.h"
#include "taufit/ratemodels/h_table_loader.h"
#include "taufit/ratemodels/model_matrices.h"

namespace {

const char kSummaryFile[] = "glob_res.xl";

// Hit columns read from a class table by the two- and three-class builders.
const int kTwoClassHits = 200;
const int kThreeClassHits = 100;

// Name of the class table of n sites, as the loader opens it.
std::string class_table_name(const ann_missmatch& r, int n) {
  return r.settings().table_dir + rate_models::class_table_name(n);
}

// A table loaded, or the loader's message on the console.
bool table_loaded(const status& s) {
  if (!s.ok) std::cout << s.message;
  return s.ok;
}

// Loads the class tables and builds the model matrix (models 2 to 4), or
// loads the n-rate model's table.  0 when the run must stop here, after
// saying why.  Each table loaded is listed in
// r.results.tables.
int build_model_tables(ann_missmatch& r, int K) {
  std::vector<std::string>& loaded = r.results.tables;
  std::string& error = r.results.model_fit_error;
  auto unreadable = [&error](const std::string& name) {
    error = "the H table " + name + " could not be read: the model fit did not run";
    return 0;
  };
  const char* const kNotBuilt = "the model matrix could not be built: the model fit did not run";
  const int class_tables = rate_models::model(r.settings().model).class_tables;
  if (class_tables == 2) {
    const h_table_needs needs1{r.m1, kTwoClassHits, true}, needs2{r.m2, kTwoClassHits, true};
    if (!table_loaded(load_h_table(r.class_table1, r.m1, r.settings().table_dir, needs1)))
      return unreadable(class_table_name(r, r.m1));
    loaded.push_back(class_table_name(r, r.m1));
    if (!table_loaded(load_h_table(r.class_table2, r.m2, r.settings().table_dir, needs2)))
      return unreadable(class_table_name(r, r.m2));
    loaded.push_back(class_table_name(r, r.m2));
    std::cout << "\nBuilding the " << rate_models::model(r.settings().model).matrix
              << " matrix with:"
              << "\n\tm1=" << r.m1 << "\n\tm2=" << r.m2 << "\n\tr=" << r.rate_ratio << "...";
    const int built = BinProb(r.mismatch_table, r.m1 + r.m2, r.m1, r.m2, r.rate_ratio,
                              r.class_table1, r.class_table2);
    print_notes(std::cout);
    if (!built) {
      error = kNotBuilt;
      return 0;
    }
    std::cout << "done!" << std::endl;
    return 1;
  }
  if (class_tables == 3) {
    const h_table_needs needs1{r.m1, kThreeClassHits, true}, needs2{r.m2, kThreeClassHits, true},
        needs3{r.m3, kThreeClassHits, true};
    if (!table_loaded(load_h_table(r.class_table1, r.m1, r.settings().table_dir, needs1)))
      return unreadable(class_table_name(r, r.m1));
    loaded.push_back(class_table_name(r, r.m1));
    if (!table_loaded(load_h_table(r.class_table2, r.m2, r.settings().table_dir, needs2)))
      return unreadable(class_table_name(r, r.m2));
    loaded.push_back(class_table_name(r, r.m2));
    if (!table_loaded(load_h_table(r.class_table3, r.m3, r.settings().table_dir, needs3)))
      return unreadable(class_table_name(r, r.m3));
    loaded.push_back(class_table_name(r, r.m3));
    std::cout << "\nBuilding the four-rate matrix with:"
              << "\n\tm1=" << r.m1 << "\n\tm2=" << r.m2 << "\n\tm3=" << r.m3
              << "\n\tr1=" << r.rate_ratio1 << "\n\tr2=" << r.rate_ratio2 << "...";
    const int built = build_three_rate(r.mismatch_table, r.m1 + r.m2 + r.m3, r.m1, r.m2, r.m3,
                                       r.rate_ratio1, r.rate_ratio2, r.class_table1,
                                       r.class_table2, r.class_table3);
    print_notes(std::cout);
    if (!built) {
      error = kNotBuilt;
      return 0;
    }
    std::cout << "done!" << std::endl;
    return 1;
  }
  // n-rate model: the table is the model matrix; the fit reads its rows up
  // to the class count K.
  const h_table_needs needs{K, 1};
  if (!table_loaded(load_h_table(r.mismatch_table, r.h_file_name, r.settings().table_dir, needs)))
    return unreadable(r.settings().table_dir + r.h_file_name);
  loaded.push_back(r.settings().table_dir + r.h_file_name);
  return 1;
}

}  // namespace

ann_missmatch::ann_missmatch() : ann_missmatch(run_settings(), summary_file::open) {}

ann_missmatch::ann_missmatch(summary_file summary) : ann_missmatch(run_settings(), summary) {}

ann_missmatch::ann_missmatch(const run_settings& settings, summary_file summary)
    : settings_(settings) {
  theta0 = theta1 = tau = rate_ratio = 0.0f;
  try {
    watterson.assign(kSeriesCapacity, 0.0f);
    stationary0.assign(kSeriesCapacity, 0.0f);
    stationary1.assign(kSeriesCapacity, 0.0f);
  } catch (const std::bad_alloc&) {
    // The record cannot work without these arrays: end here.
    std::vector<float>().swap(watterson);
    std::vector<float>().swap(stationary0);
    std::vector<float>().swap(stationary1);
    std::cout << "ann_missmatch::ann_missmatch() : unable to allocate enough memory\n";
    end_program();
  }
  if (summary == summary_file::none) return;
  // A file that cannot be opened leaves the stream failed; the front end
  // reports it (summary_out.is_open()).
  summary_out.open(kSummaryFile,
                   "Data file\tTau\tC.I. Tau\tTheta1\tC.I. Theta1\tTheta0\tC.I. Theta0\tP-value"
                   "\tSignif. 5%\tTau (R-H)\tTheta1 (R-H)\tTheta0 (R-H)\n");
  register_exit_flush(&summary_out);
}

ann_missmatch::~ann_missmatch() {
  unregister_exit_flush(&summary_out);
  summary_out.close();
}

bool ann_missmatch::close_summary() {
  unregister_exit_flush(&summary_out);
  return summary_out.close();
}

void ann_missmatch::set_initial_values(float theta0_in, float theta1_in, float tau_in,
                                       float rate_ratio_in) {
  theta0 = theta0_in;
  theta1 = theta1_in;
  tau = tau_in;
  rate_ratio = rate_ratio_in;
  pop_size = 4000000;
  max_steps = 900;
  tolerance = 0.0001f;
}

status ann_missmatch::estimate(std::istream& input, std::ostream& result) {
  mismatch_input parsed;
  const status read = parse_input(input, parsed);
  if (!read.ok) return read;
  return estimate(parsed, result);
}

status ann_missmatch::estimate(const mismatch_input& input, std::ostream& result) {
  run_arrays arrays;
  std::vector<float>& x = arrays.x;
  std::vector<float>& y = arrays.y;
  std::vector<float>& z = arrays.z;
  int k = 0, T = 0;
  use_input(input, x.data(), y.data(), k, T);
  // At most 99 count lines: 99 classes at most, as always.  More: as many
  // as the model's matrix has hit columns for (the n-rate model's table is
  // loaded first to know them).
  int K = model_fit_classes(k);
  bool built = false;
  if (count_lines <= kShortInputLines) {
    // The fit sums classes 1 ... K - 1 of rows up to K: never more than the
    // matrix has (a short sequence's matrix ends a few rows past its
    // sites, where an input of a divergent sample may end too).  Every
    // class read must be summed: the n-rate table needs rows up to k (the
    // readers check that of the class tables).
    built = build_model_tables(*this, k);
    if (built) K = std::min(K, mismatch_table.last_diff);
  } else {
    // The rows are checked below, with a message that names the way out.
    built = build_model_tables(*this, 0);
    if (built) {
      // The expected distribution reads hit columns below min(C, 1000).
      const int cap = std::min(std::min(mismatch_table.n_hits, 1000) - 1,
                               std::min(mismatch_table.last_diff, kMaxClasses));
      if (count_lines > cap) {
        std::ostringstream message;
        message << "Too many count lines in input file (at most " << cap << " for the "
                << mismatch_table.n_hits << " hit columns of the model"
                << (!rate_models::uses_class_tables(settings_.model) ? " table " + h_file_name
                                                                     : std::string())
                << "; mutab --hits "
                << "makes tables with more), aborting program...";
        mismatch_table.release();
        class_table1.release();
        class_table2.release();
        return status::failure(status_kind::bad_input, message.str());
      }
      K = model_fit_classes(k, cap);
    }
  }
  if (built) {
    // The readers refuse a total of 0.
    for (int i = 0; i <= K; ++i) y[i] = y[i] / T;
    fit_and_report(x.data(), y.data(), z.data(), K, result);
    if (!settings_.models.empty()) {
      console() << "\nFitting and bootstrapping the models of --expansion " << settings_.models
                << " ..." << std::endl;
      const int threads = settings_.threads > 0 ? settings_.threads
                                                : static_cast<int>(common::usable_cores());
      compared = compare_run_models(*this, settings_.models, threads);
    }
  }
  mismatch_table.release();
  class_table1.release();
  class_table2.release();
  return status::success();
}
