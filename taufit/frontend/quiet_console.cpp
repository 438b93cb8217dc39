#include "taufit/frontend/quiet_console.h"

#include "taufit/estimation/bootstrap_texts.h"
#include "taufit/estimation/parameter_names.h"

#include <cstring>
#include <iostream>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

bool starts_with(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Lines of the simulated scenario printed for each replicate (the event of
// the expansion, simulator/deme_collection.h).
const char* const kScenarioLines[] = {
    "Time            :", "Source          :", "Sink            :",
    "Migrants        :", "New size        :", "New growth rate :"};

const char* const kProgressLines[] = {
    "Building  genealogies for simulated data set", "Solving least squares",
    "Building the two-rate matrix with:", "Building the tree-rate matrix with:",
    "Building the four-rate matrix with:",
    // --refine reports every fit's optimiser, each bootstrap refit's too;
    // the run report and the JSON keep the data fits'.
    "Refined: SSD ",
    // --calibrate's progress, and its intervals as the bootstrap ends: the
    // closing lines give them once.
    "Calibrating: an inner bootstrap", "Calibrated intervals (", "  99%: tau [", "  95%: tau [",
    "  90%: tau [", "Calibrated P-value of the fit test",
    // --expansion both: the closing lines give each fit under a heading.
    "The spatial expansion fitted to the same data"};

// "<digits> steps done." or " no convergence after <digits> steps" at the
// end of a search line: the length of that ending, 0 when there is none.
size_t search_ending(const std::string& s) {
  const char* const endings[][2] = {{"ok! ", " steps done."}, {" no convergence after ", " steps"}};
  for (const auto& e : endings) {
    const size_t tail = std::strlen(e[1]);
    if (s.size() < tail || s.compare(s.size() - tail, tail, e[1]) != 0) continue;
    size_t i = s.size() - tail;
    while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
    const size_t head = std::strlen(e[0]);
    if (i == s.size() - tail || i < head || s.compare(i - head, head, e[0]) != 0) continue;
    return s.size() - (i - head);
  }
  return 0;
}

}  // namespace

bool is_progress_line(const std::string& line, std::string& progress_rest) {
  progress_rest.clear();
  if (line.empty()) return true;
  for (const char* p : kScenarioLines)
    if (starts_with(line, p)) return true;
  for (const char* p : kProgressLines)
    if (starts_with(line, p)) return true;
  // The rate-model matrix lines: "\tm1=...", "\tr=...done!".
  if (line[0] == '\t' && line.find('=') != std::string::npos &&
      (line.find("done!") != std::string::npos || line.find(' ') == std::string::npos))
    return true;
  if (starts_with(line, "Replicate No. ")) {
    const size_t colon = line.find(" :");
    if (colon != std::string::npos) progress_rest = line.substr(colon + 2);
    return true;
  }
  if (starts_with(line, "Step:")) {
    std::string rest = line.substr(5);
    rest.erase(rest.size() - search_ending(rest));
    size_t slashes = 0;
    while (slashes < rest.size() && rest[slashes] == '/') ++slashes;
    progress_rest = rest.substr(slashes);
    return true;
  }
  return false;
}

// A stream buffer that holds each line until its end and passes on only
// the lines that are not progress.
class quiet_console::filter : public std::streambuf {
 public:
  explicit filter(std::streambuf* to) : to_(to) {}
  ~filter() override {
    if (!line_.empty()) pass(false);
    to_->pubsync();
  }

 protected:
  int_type overflow(int_type c) override {
    // A bootstrap thread may report a file it could not write meanwhile.
    std::lock_guard<std::mutex> hold(mutex_);
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (traits_type::to_char_type(c) == '\n')
      pass(true);
    else
      line_.push_back(traits_type::to_char_type(c));
    return c;
  }
  int sync() override {
    std::lock_guard<std::mutex> hold(mutex_);
    return to_->pubsync();
  }

 private:
  void pass(bool newline) {
    std::string rest;
    if (!is_progress_line(line_, rest)) {
      to_->sputn(line_.data(), static_cast<std::streamsize>(line_.size()));
      if (newline) to_->sputc('\n');
    } else if (!rest.empty()) {
      to_->sputn(rest.data(), static_cast<std::streamsize>(rest.size()));
      to_->sputc('\n');
    }
    line_.clear();
  }

  std::streambuf* to_;
  std::string line_;
  std::mutex mutex_;
};

quiet_console::quiet_console()
    : filter_(new filter(std::cout.rdbuf())), previous_(std::cout.rdbuf()) {
  std::cout.flush();
  std::cout.rdbuf(filter_.get());
}

quiet_console::~quiet_console() {
  std::cout.flush();
  std::cout.rdbuf(previous_);
  filter_.reset();
}

void print_quiet_settings(std::ostream& out, const std::string& input, int model, int bootstraps,
                          float transition_rate) {
  out << "taufit: " << input << ", model " << model << ", " << bootstraps
      << " bootstrap replicates requested, transition rate " << transition_rate << "\n"
      << std::flush;
}

namespace {

// A side at a limit in words (limits.h).
void interval(std::ostream& out, const char* separator, const char* name, const interval_row& r,
              limit_kind lower = limit_kind::none, limit_kind upper = limit_kind::none) {
  out << separator << name << " [";
  if (lower == limit_kind::none)
    out << r.lower;
  else
    out << bound_words(lower, true);
  out << ", ";
  if (upper == limit_kind::none)
    out << r.upper;
  else
    out << bound_words(upper, false);
  out << "]";
}

// An estimate, flagged when it sits at a limit.
void estimate(std::ostream& out, const char* separator, const std::string& name, float v,
              limit_kind k) {
  out << separator << name << " " << v;
  if (k != limit_kind::none) out << " (" << limit_words(k) << ")";
}

// The three estimates of a fit, as "tau v, theta0 v, theta1 v", after lead.
void estimates(std::ostream& out, const char* lead, const fit_numbers& f) {
  const std::vector<demography_model::parameter>& rows = expansion_rows();
  for (size_t k = 0; k < rows.size(); ++k)
    estimate(out, k == 0 ? lead : ", ", rows[k].name, f.value[k], f.limit[k]);
}

}  // namespace

void print_quiet_results(std::ostream& out, const run_results& results) {
  if (results.fit.done) {
    estimates(out, "Estimates: ", results.fit);
    if (results.spatial) {
      estimate(out, ", ", migration_row().name, results.fit.value[kFitM],
               results.fit.limit[kFitM]);
      out << " (spatial expansion)";
    }
    out << " (SSD " << results.fit.ssd << ")\n";
  } else {
    out << "Estimates: none (the model fit did not run)\n";
  }
  const bootstrap_outcome& b = results.bootstrap;
  if (results.bootstrap_ran && b.replicates > 0) {
    out << "Percentile intervals (" << b.replicates << " replicates accepted):\n";
    for (size_t i = 0; i < b.intervals.size(); ++i) {
      const interval_block& block = b.intervals[i];
      const int l = static_cast<int>(i) < kIntervalLevels ? static_cast<int>(i) : 0;
      const bootstrap_report& rep = b.report;
      out << "  " << static_cast<int>(100.0f * (1.0f - block.alpha) + 0.5f) << "%:";
      for (int k = 0; k < 3; ++k)
        interval(out, k == 0 ? " " : ", ", expansion_rows()[k].name.c_str(), block.parameters[k],
                 rep.low_limit[l][k], rep.up_limit[l][k]);
      if (results.spatial)
        interval(out, ", ", migration_row().name.c_str(), block.parameters[3], rep.M_low_limit[l],
                 rep.M_up_limit[l]);
      out << "\n";
    }
    out << "P-value of the fit test: " << b.p_value << "\n";
    print_calibrated(out, b.calibration);
    const raggedness_test& r = b.report.raggedness;
    if (r.tested) out << "Raggedness index: " << r.observed << ", P-value " << r.p_value << "\n";
  }
  if (results.rh.done) {
    estimates(out, "Rogers-Harpending estimates: ", results.rh);
    out << "\n";
  }
  out << std::flush;
}
