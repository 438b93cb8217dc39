#include "taufit/frontend/frontend.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/cpu_count.h"
#include "common/rate_models.h"
#include "common/version.h"
#include "taufit/estimation/bootstrap_texts.h"
#include "taufit/estimation/json_result.h"
#include "taufit/estimation/parameter_names.h"
#include "taufit/estimation/rate_years.h"
#include "taufit/estimation/real_units.h"
#include "taufit/estimation/results.h"
#include "common/run_exit.h"
#include "common/signal_cleanup.h"
#include "common/thread_start.h"
#include "common/write_check.h"
#include "taufit/estimation/ann_missmatch.h"
#include "taufit/estimation/expansion_comparison.h"
#include "taufit/estimation/model_comparison.h"
#include "taufit/estimation/scratch_files.h"
#include "taufit/frontend/input_file.h"
#include "taufit/estimation/run_arrays.h"
#include "taufit/ratemodels/h_table_loader.h"
#include "taufit/frontend/quiet_console.h"
#include "numeric/int_range.h"
#include "taufit/simulator/gamma_rates.h"
#include "taufit/simulator/rates_log.h"

void apply_range_rules(run_settings& s) {
  if (s.model < 2) s.model = 2;
  if (s.model > 5) s.model = 5;
  if (s.bootstraps < 0) s.bootstraps = 0;
  if (s.bootstraps > kMaxBootstraps) s.bootstraps = kMaxBootstraps;
  if (!(s.transition_rate >= 0.0f && s.transition_rate <= 1.0f)) s.transition_rate = 0.95f;
}

my_string result_file_name(const my_string& input_name) {
  const std::string name = input_name.c_str();
  std::string base;
  const std::string::size_type dot = name.rfind('.');
  if (dot != std::string::npos) base = name.substr(0, name.find(name.substr(dot)));
  return my_string(base.c_str()) + my_string("_res.xl");
}

namespace {

const char kEndOfInput[] = "\nEnd of console input: taufit ends without estimating.";
const char kNotANumber[] = "\nThe answer is not a number: taufit ends without estimating.";

// Integer of an argument as atol reads it, kept within int.
int argument_int(const char* arg) { return clamp_to_int(std::strtol(arg, nullptr, 10)); }

// A number typed on the console.  A value too large for its type is taken as
// its largest value (the range rules deal with it); end of input or text
// that is not a number end the dialogue with a message (false).
template <typename T>
bool ask_number(T& value) {
  T v{};
  std::cin >> v;
  if (!std::cin.fail()) {
    value = v;
    return true;
  }
  if (v == std::numeric_limits<T>::max() || v == std::numeric_limits<T>::lowest()) {
    std::cin.clear(std::cin.rdstate() & ~std::ios::failbit);
    value = v;
    return true;
  }
  std::cout << (std::cin.eof() ? kEndOfInput : kNotANumber) << std::endl;
  return false;
}

enum class opened { yes, ask_again, stop };

// Reads the named input file whole (input_file.h).  A file that cannot be
// opened (or a directory) is asked for again; one that is too large or
// cannot be read ends the program here, as a reading failure does.
opened open_input(std::string& text, const my_string& name) {
  int error = 0;
  switch (read_input_file(name.c_str(), text, error)) {
    case input_status::ok:
      return opened::yes;
    case input_status::unopened:
      return opened::ask_again;
    case input_status::too_large:
      std::cout << "Input file " << name << " is larger than " << (kMaxInputBytes >> 20)
                << " MB, aborting program..." << std::flush;
      return opened::stop;
    case input_status::read_error:
      std::cout << "Unable to read input file (" << name << "): " << std::strerror(error)
                << ", aborting program..." << std::flush;
      return opened::stop;
  }
  return opened::stop;
}

// Argument forms: the named file did not open.  Names are asked until one
// opens; then the program ends without estimating.
void unopened_argument_file(std::string& text, my_string& name) {
  std::cout << "Unable to open input file (" << name << ")" << std::endl;
  for (;;) {
    std::cout << "Input file containing the mismatch distribution: ";
    read_console_word(name, std::cin);
    if (name.is_empty() && !std::cin.good()) {
      std::cout << kEndOfInput << std::endl;
      return;
    }
    if (open_input(text, name) != opened::ask_again) return;
  }
}

void banner() {
  std::cout << "     ****** ESTIMATION OF DEMOGRAPHIC PARAMETER FROM ******\n"
            << "                 THE MISMATCH  DISTRIBUTION\n"
            << std::endl;
  std::cout << "\nPlease read help documentation carefully before use.\n" << std::endl;
  std::cout << "\nLeast-squares fit of a sudden expansion to the mismatch distribution,"
            << "\nwith unequal mutation rates among sites, a parametric bootstrap"
            << "\nand the Rogers and Harpending fit for comparison." << std::endl;
  std::cout << std::string(63, '-') << "\n" << std::endl;
}

const char kModelQuestion[] = "Mutation model to use: 2:2-rates, 3:3-rates, 4:4-rates, 5:n-rates: ";

// The dialogue of a start without arguments; false when it ended early.
bool interactive_dialogue(std::string& text, my_string& name, run_settings& s) {
  banner();
  for (;;) {
    std::cout << "Enter the name of the input file "
              << "\ncontaining the mismatch distribution: ";
    read_console_word(name, std::cin);
    if (name.is_empty() && !std::cin.good()) {
      std::cout << kEndOfInput << std::endl;
      return false;
    }
    const opened o = open_input(text, name);
    if (o == opened::stop) return false;
    if (o == opened::yes) break;
    std::cout << "Unable to open input file (" << name << ") " << std::endl;
  }
  std::cout << "\nNumber of bootstrap to perform: ";
  if (!ask_number(s.bootstraps)) return false;
  while (s.bootstraps < 0) {
    std::cout << "\nNumber of bootstrap to perform (> or = 0): ";
    if (!ask_number(s.bootstraps)) return false;
  }
  std::cout << kModelQuestion << std::endl;
  if (!ask_number(s.model)) return false;
  while (s.model < 0 || s.model > 5) {
    std::cout << "Invalid selection..." << kModelQuestion << std::endl;
    if (!ask_number(s.model)) return false;
  }
  std::cout << "Please enter transition rate: ";
  return ask_number(s.transition_rate);
}

bool one_argument_questions(run_settings& s) {
  std::cout << "\nNumber of bootstraps to perform: ";
  if (!ask_number(s.bootstraps)) return false;
  std::cout << "Used mutation model: 2:2-rates, 3:3-rates, 4:4-rates, 5:n-rates: " << std::endl;
  if (!ask_number(s.model)) return false;
  std::cout << "Please enter transition rate: ";
  return ask_number(s.transition_rate);
}

// Reads the input file with the model's reader before anything is written:
// a fault ends the program there (status 0), and no earlier result file is
// emptied.  This is the one reading of the file: both runs take what it
// holds from `parsed`.  Gives the H-table file of the n-rate model.
std::string check_input(const std::string& text, const run_settings& settings,
                        mismatch_input& parsed) {
  ann_missmatch check(settings, ann_missmatch::summary_file::none);
  check.set_initial_values(0.0f, 0.0f, 0.0f, 1.0f);
  std::istringstream input(text);
  const status read = check.parse_input(input, parsed);
  if (!read.ok) {
    std::cout << read.message << std::flush;
    end_program();
  }
  return rate_models::uses_class_tables(settings.model) ? std::string()
                                                        : settings.table_dir + check.h_file_name;
}

// True (after the message) when the file is one that runs write under a
// fixed name, or the result file of this run: the run would overwrite it.
bool refuse_written_file(const char* what, const std::string& path,
                         const std::string& result_name) {
  const std::string taken = scratch_file_named(path, {result_name});
  if (taken.empty()) return false;
  std::cout << "The " << what << " " << path << " is " << taken
            << ", a file that taufit or mutab writes, aborting program..." << std::flush;
  return true;
}

}  // namespace

int taufit_main(int argc, char** argv) {
  const parsed_command_line cl = parse_command_line(argc, argv);
  if (!cl.error.empty()) {
    std::cerr << "taufit: " << cl.error << "\n\n";
    print_help(std::cerr);
    return 2;
  }
  if (cl.options.help) {
    print_help(std::cout);
    return 0;
  }
  if (cl.options.version) {
    print_version(std::cout);
    return 0;
  }
  // A rate in the wrong unit gives times wrong by a generation time or more:
  // said on standard error (the console and the files stay as they are).
  {
    const std::string w = rate_unit_warning(cl.options.mutation_rate, cl.options.mu_per_year);
    if (!w.empty()) std::cerr << "taufit: warning: " << w << "\n";
  }
  // The program name, then the positional arguments.
  std::vector<char*> args(argv, argv + (argc > 0 ? 1 : 0));
  if (argc > 0) args.insert(args.end(), argv + cl.first_positional, argv + argc);
  return run_taufit(cl.options, static_cast<int>(args.size()), args.data());
}

namespace {

// The file a --json name would replace when it is one the run reads or
// writes itself ("" when it is none of them): writing the JSON document
// there would destroy the input or the run's own output.
std::string file_json_would_replace(const std::string& json_name, const std::string& input,
                                    const std::string& result, const run_options& options) {
  namespace fs = std::filesystem;
  // The path a name stands for: links of the existing part resolved, "."
  // and ".." of the rest removed (the run's own files may not exist yet).
  auto where = [](const std::string& n, std::error_code& ec) {
    return fs::weakly_canonical(fs::absolute(n, ec), ec).lexically_normal();
  };
  std::error_code ec;
  const fs::path json_path = where(json_name, ec);
  if (ec) return "";
  const std::vector<std::string> own = {input, result, "glob_res.xl", "gamma_distr.txt",
                                        "test_gam.txt", options.replicate_dump};
  for (const std::string& name : own) {
    if (name.empty()) continue;
    const fs::path p = where(name, ec);
    if (!ec && p == json_path) return name;
  }
  // Any other file already there is replaced only when it is a JSON
  // document (an earlier run's): the name may be an H table, which took
  // hours to make, or a file of another run.
  if (fs::is_regular_file(json_path, ec)) {
    std::ifstream old(json_path);
    char first = 0;
    if (old >> first && first != '{')
      return json_name + ", a file that is not a JSON document";
  }
  return "";
}

// Where a rename must put a file so that it replaces what path names: the
// target of a link (its folder then holds the temporary), path otherwise.
std::string rename_destination(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_symlink(path, ec)) return path;
  const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : target.string();
}

// Writes text as the whole content of the file at path; false when the
// file cannot be written (errno tells why).  A regular file is written
// under a temporary name and renamed when whole, so a full disk or a
// signal leaves the previous document, never part of one.
bool write_whole_file(const std::string& path, const std::string& text) {
  if (!signal_cleanup::replaced_by_rename(path)) {
    std::ofstream out(path.c_str(), std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out.is_open()) return false;
    out << text;
    out.close();
    return !out.fail();
  }
  const std::string destination = rename_destination(path);
  const std::string temp = signal_cleanup::make_temporary_beside(destination);
  if (temp.empty()) return false;
  signal_cleanup::add(temp.c_str());
  std::ofstream out(temp.c_str(), std::ios::out | std::ios::trunc | std::ios::binary);
  bool ok = out.is_open();
  int error = errno;
  if (ok) {
    // The reason of the first failure: a write that filled the disk, or
    // the close.
    errno = 0;
    out << text;
    out.flush();
    error = out.fail() ? errno : 0;
    out.close();
    ok = !out.fail();
    if (error == 0) error = errno;
  }
  if (ok && std::rename(temp.c_str(), destination.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) ::unlink(temp.c_str());
  signal_cleanup::remove(temp.c_str());
  errno = error;
  return ok;
}

// The result file of a run, written under a temporary name beside it and
// renamed over the previous one when the run ends: a rerun stopped by
// SIGINT or SIGTERM, or one whose disk filled, leaves the previous results,
// and runs of one input in one folder each leave one whole file.  A run
// that the program ends early (out of memory in the bootstrap) leaves its
// file as far as it was written, as it always has.  A name that is not a
// regular file (a link to a device) is written in place.
class result_file {
 public:
  ~result_file() { discard(); }

  // Opens the file; reports a failure on the console (false), unless
  // report is false (error() then says why).
  bool open(const std::string& name, bool report = true) {
    name_ = name;
    report_ = report;
    if (!signal_cleanup::replaced_by_rename(name)) {
      out_.open(name);
      error_ = errno;
      return report ? check_opened(out_, name) : out_.is_open();
    }
    destination_ = rename_destination(name);
    // An existing file that could not be written in place is refused as
    // before (a directory, a read-only file), without touching it.
    const int fd = ::open(destination_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
    } else if (errno != ENOENT) {
      return failed(errno);
    }
    temp_ = signal_cleanup::make_temporary_beside(destination_);
    if (temp_.empty()) return failed(errno);
    signal_cleanup::add(temp_.c_str());
    out_.open(temp_);
    if (!out_.is_open()) {
      const int e = errno;
      discard();
      return failed(e);
    }
    active().push_back(this);
    static const bool at_exit = std::atexit(keep_at_exit) == 0;
    (void)at_exit;
    return true;
  }

  std::ofstream& stream() { return out_; }
  bool is_open() const { return out_.is_open(); }
  int error() const { return error_; }

  // Closes the file and puts it in place; reports a failure (false), and
  // then leaves the previous file.
  bool finish() {
    const bool ok = close_and_check(out_, name_);
    if (temp_.empty()) return ok;
    if (ok && std::rename(temp_.c_str(), destination_.c_str()) != 0) {
      report_write_failure(name_, errno);
      discard();
      return false;
    }
    if (!ok) {
      discard();
      return false;
    }
    forget();
    return true;
  }

 private:
  bool failed(int error) {
    error_ = error;
    if (report_) report_write_failure(name_, error);
    return false;
  }
  // The files open under a temporary name (the result file, the dumps).
  static std::vector<result_file*>& active() {
    static std::vector<result_file*> files;
    return files;
  }
  // std::exit from inside the run: each file as far as it was written.
  static void keep_at_exit() {
    const std::vector<result_file*> files = active();
    for (result_file* f : files) {
      if (f->temp_.empty()) continue;
      f->out_.flush();
      std::rename(f->temp_.c_str(), f->destination_.c_str());
      f->forget();
    }
  }
  void forget() {
    if (!temp_.empty()) signal_cleanup::remove(temp_.c_str());
    temp_.clear();
    std::vector<result_file*>& files = active();
    files.erase(std::remove(files.begin(), files.end(), this), files.end());
  }
  void discard() {
    if (out_.is_open()) out_.close();
    if (!temp_.empty()) ::unlink(temp_.c_str());
    forget();
  }

  std::string name_, destination_, temp_;
  std::ofstream out_;
  bool report_ = true;
  int error_ = 0;
};

// The warning of a fit whose point is not a minimum (a fit stopped at its
// step limit has its own warning).
void warn_not_at_minimum(const char* name, const search_report& s, const probe_report& probe) {
  if (!s.ran || !s.converged || !probe.ran || probe.at_minimum) return;
  std::cout << "Warning: the " << name << " is not at a minimum: its SSD " << probe.fit_ssd
            << " goes down to " << probe.ssd
            << " nearby (see the run report; --refine goes on to the optimum)\n";
}

// The warning of a fit that another start of the screen beats.
void warn_other_basin(const char* name, const screen_report& s) {
  if (!s.ran || s.lowest) return;
  std::cout << "Warning: the " << name << " is not at the lowest minimum found: SSD " << s.ssd
            << " at tau " << s.tau << ", theta0 " << s.theta0 << ", theta1 " << s.theta1
            << " against its " << s.fit_ssd << " (use --refine; see the run report)\n";
}

// One line per estimate and per percentile bound that sits at a limit
// (limits.h): the console shows those numbers as the search left them.
void warn_limits(const run_report& report) {
  const std::vector<demography_model::parameter>& names = expansion_rows();
  const fit_limit_report* fits[2] = {&report.model_limits, &report.rh_limits};
  const char* const fit_names[2] = {"model fit", "Rogers-Harpending fit"};
  for (int f = 0; f < 2; ++f)
    for (int k = 0; k < 3; ++k)
      if (fits[f]->of[k] != limit_kind::none)
        std::cout << "Warning: the " << fit_names[f] << "'s " << names[k].name << " is "
                  << limit_words(fits[f]->of[k]) << " (see the run report)\n";
  if (report.spatial && report.spatial_M_limit != limit_kind::none)
    std::cout << "Warning: the model fit's " << migration_row().name << " is "
              << limit_words(report.spatial_M_limit) << " (see the run report)\n";
  const bootstrap_report& b = report.bootstrap;
  if (!b.ran) return;
  // The spatial model's table: the expansion's rows, then M.
  const std::vector<demography_model::parameter>& bound_names =
      demography_model::spatial_model().parameters();
  for (int k = 0; k < (b.M_assessed ? 4 : 3); ++k)
    for (int side = 0; side < 2; ++side) {
      // The levels whose bound on this side sits at a limit, by kind.
      std::string levels;
      limit_kind kind = limit_kind::none;
      for (int l = 0; l < kIntervalLevels; ++l) {
        const limit_kind at = k == 3 ? (side == 0 ? b.M_low_limit[l] : b.M_up_limit[l])
                                     : (side == 0 ? b.low_limit[l][k] : b.up_limit[l][k]);
        if (at == limit_kind::none) continue;
        if (kind != limit_kind::none && at != kind) {
          std::cout << "Warning: the " << bound_names[k].name
                    << (side == 0 ? " lower" : " upper") << " bound at " << levels << " is "
                    << limit_words(kind) << "\n";
          levels.clear();
        }
        kind = at;
        levels += (levels.empty() ? "" : ", ") +
                  std::to_string(static_cast<int>(100.0f * (1.0f - kIntervalAlphas[l]) + 0.5f)) +
                  "%";
      }
      if (kind != limit_kind::none)
        std::cout << "Warning: the " << bound_names[k].name
                  << (side == 0 ? " lower" : " upper") << " bound at " << levels << " is "
                  << limit_words(kind) << "\n";
    }
}

// Console lines of a run with its report: its seed value, then a warning
// when a fit stopped at its step limit or away from a minimum, then the
// bootstrap's accounting (the last lines of the run).
void report_on_console(const run_report& report) {
  if (report.seed_used)
    std::cout << "Seed value: " << report.seed << " (--seed " << report.seed
              << " repeats this run)\n";
  else
    std::cout << "Seed value: not used (the run stopped before the fit)\n";
  if (report.model_fit.ran && report.model_fit.flat)
    std::cout << "Warning: the model fit did not converge: its SSD never changed, so its "
                 "estimates are the starting values (see the run report)\n";
  else if (report.model_fit.ran && !report.model_fit.converged)
    std::cout << "Warning: the model fit did not converge in " << report.model_fit.step_limit
              << " steps; its estimates are where the search stopped (see the run report)\n";
  warn_not_at_minimum("model fit", report.model_fit, report.model_probe);
  warn_not_at_minimum("Rogers-Harpending fit", report.rh_fit, report.rh_probe);
  if (report.say_limits) {
    warn_other_basin("model fit", report.model_screen);
    warn_other_basin("Rogers-Harpending fit", report.rh_screen);
    warn_limits(report);
  }
  write_accounting_lines(std::cout, report.bootstrap);
  std::cout << std::flush;
}

// --dump-calibration: one line per accepted replicate, in the order they
// were accepted: its refit, the inner replicates and attempts, and the
// inner refits below / equal to the fit to the data per parameter and
// fitting worse than the replicate's own refit.
void write_calibration_dump(std::ostream& out, const calibration_outcome& c) {
  out << "replicate\ttau\ttheta0\ttheta1\tssd\tinner\tinner_attempts\ttau_below\ttau_equal"
         "\ttheta0_below\ttheta0_equal\ttheta1_below\ttheta1_equal\tworse\n";
  const std::streamsize precision = out.precision(9);
  for (size_t b = 0; b < c.rows.size(); ++b) {
    const calibration_replicate& r = c.rows[b];
    out << b + 1 << "\t" << r.value[kCalTau] << "\t" << r.value[kCalTheta0] << "\t"
        << r.value[kCalTheta1] << "\t" << r.ssd << "\t" << r.inner << "\t" << r.inner_attempts;
    for (int k = 0; k < kCalParameters; ++k) out << "\t" << r.below[k] << "\t" << r.equal[k];
    out << "\t" << r.worse << "\n";
  }
  out.precision(precision);
}

const char* const kBothHeading = "The spatial expansion fitted to the same data (--expansion both):";

// The settings of the spatial fit of --expansion both: the run's, seed
// included, under the spatial expansion, without the probe of the run
// report, the replicate dump or the calibration; refined when refine is set
// (the default of a spatial fit, --no-refine not given).
run_settings spatial_alongside_settings(const run_settings& run, bool refine) {
  run_settings s = run;
  s.spatial = true;
  if (refine) s.refine = true;
  s.probe = false;
  s.replicate_dump = nullptr;
  s.calibrate_inner = 0;
  s.inversion_simulations = 0;
  return s;
}

// A run that could not be done (an input its model's matrix cannot fit):
// its message, then the end (status 0), what was written kept.
void end_if_failed(const status& run, ann_missmatch& record) {
  if (run.ok) return;
  std::cout << run.message << std::flush;
  record.summary_out.flush();
  end_program();
}

// --expansion both: the spatial fit of the same input on a record of its
// own (made with spatial_alongside_settings); the simulator's site rates are
// dropped first, so that its bootstrap draws as a spatial run with that
// seed would (the demographic bootstrap left rates of its own).  Its result
// file text is not kept: what it found goes into the comparison at the end
// of the run's outputs.  It writes no summary line and no replicate dump.
void fit_spatial_alongside(ann_missmatch& spatial, const mismatch_input& parsed) {
  spatial.set_initial_values(0.0f, 0.0f, 0.0f, 1.0f);
  std::cout << "\n" << kBothHeading << "\n" << std::flush;
  gamma_rates.release();
  std::ostringstream unused_result;
  end_if_failed(spatial.estimate(parsed, unused_result), spatial);
}

}  // namespace

// Bootstrap threads for --threads n: n, or every core the process may run on for 0.
static int worker_count(int n) {
  if (n > 0) return n;
  return static_cast<int>(common::usable_cores());
}

// A rough cost of the run before it starts.  Simulating one data set of n
// sequences and its mismatch distribution (its pairs) takes about
// 5e-10 n^2 s on one core of the development machine (2.2 s at n = 65536,
// 0.06 s at n = 10000, measured with taufit --threads 1), its refit about
// 1 ms.  The data sets: the bootstrap's, B x inner more for the double
// bootstrap, and about 60 tested values x S for the test inversion (three
// parameters, two sides, some ten values each).  A run estimated at more
// than an hour says so on the console, so that it can be stopped at once.
void print_long_run_estimate(const run_settings& s, int sample_size) {
  if (s.bootstraps <= 0) return;
  double data_sets = s.bootstraps;
  if (s.calibrate_inner > 0) data_sets += static_cast<double>(s.bootstraps) * s.calibrate_inner;
  if (s.inversion_simulations > 0) data_sets += 60.0 * s.inversion_simulations;
  const double n = sample_size;
  const double each = 5e-10 * n * n + 1e-3;
  const int threads = s.threads > 0 ? s.threads : 1;
  const double seconds = data_sets * each / threads;
  const double kHour = 3600.0;
  if (!(seconds > kHour)) return;
  char text[64];
  std::snprintf(text, sizeof text, "%.1f hours", seconds / kHour);
  char per[64];
  std::snprintf(per, sizeof per, "%.2g s", each);
  std::cout << "Note: this run is estimated to take about " << text << " ("
            << static_cast<long long>(data_sets) << " simulated data sets of " << sample_size
            << " sequences, about " << per << " each on one core, on " << threads
            << (threads == 1 ? " thread" : " threads")
            << "); it starts now (--threads, fewer bootstraps or a smaller sample shorten it)\n"
            << std::flush;
}

// Exit status of a run with options whose model fit could not run.
const int kModelFitNotRunStatus = 3;

int run_taufit(const run_options& options, int argc, char** argv) {
  run_settings s;
  std::string text;             // the input file, read once
  my_string name;

  if (argc == 5 || argc == 3 || argc == 2) {
    name = argv[1];
    const opened o = open_input(text, name);
    if (o == opened::stop) return 0;
    if (o == opened::ask_again) {
      unopened_argument_file(text, name);
      return 0;
    }
    if (argc == 5) {
      s.bootstraps = argument_int(argv[2]);
      s.model = argument_int(argv[3]);
      if (s.model < 2) s.model = 2;
      if (s.model > 5) s.model = 5;
      s.transition_rate = static_cast<float>(std::strtod(argv[4], nullptr));
    } else if (argc == 3) {
      s.bootstraps = argument_int(argv[2]);
      s.model = 2;
      std::cout << "Please enter transition rate:";
      if (!ask_number(s.transition_rate)) return 0;
    } else {
      if (!one_argument_questions(s)) return 0;
    }
  } else if (argc == 1) {
    if (!interactive_dialogue(text, name, s)) return 0;
  } else {
    // No input named: the rates log is emptied as at every start.
    start_rates_log();
    print_usage(std::cout);
    return 0;
  }

  apply_range_rules(s);
  // The calibration refines the bootstrap's intervals: without replicates
  // there is nothing to calibrate.
  if (options.calibrate && s.bootstraps <= 0) {
    std::cerr << "taufit: option --calibrate needs a bootstrap: give a number of bootstraps"
              << " above 0" << std::endl;
    return 2;
  }
  const std::string result_name = result_file_name(name).c_str();

  // --json: a document saying the run has started replaces any earlier one
  // now, before the input is checked: a run that ends early, on faulty input
  // too, leaves it, never a stale result under the name given for this run.
  // The full document replaces it at the end.  A name that cannot be
  // written, or that names a file of the run itself or a file that is not
  // a JSON document, stops the run before any file is touched.
  json_run_info json_info;
  if (!options.json_file.empty()) {
    json_info.program_version = PROJECT_VERSION_STRING;
    json_info.arguments.assign(argv + 1, argv + argc);
    json_info.result_file = result_file_name(name).c_str();
    json_info.bootstraps_requested = s.bootstraps;
    if (options.threads_given) json_info.threads_requested = options.threads;
    const std::string clash =
        file_json_would_replace(options.json_file, name.c_str(), json_info.result_file, options);
    if (!clash.empty()) {
      std::cerr << "taufit: the JSON file " << options.json_file << " would replace " << clash
                << "; choose another name" << std::endl;
      return 2;
    }
    if (!write_whole_file(options.json_file, started_json(json_info))) {
      std::cerr << "taufit: cannot write the JSON file " << options.json_file << ": "
                << std::strerror(errno) << std::endl;
      return 2;
    }
  }

  // The rest of the run's settings, from the options (the replicate dump
  // and the probe once they are known, below).
  s.table_dir = "";  // H tables are looked up in the working directory
  s.input_name = name.c_str();
  s.seed_given = options.seed_given;
  s.seed = options.seed_given ? seed_value_of(options.seed) : -clock_seed();
  // A new fit uses the best method by default: the spatial expansion's fits
  // refine unless --no-refine.
  s.refine = options.refine || (options.spatial && !options.no_refine);
  s.spatial = options.spatial;
  s.models = options.models;
  s.start_m = static_cast<float>(options.start_m);
  s.demes = options.demes;
  if (options.threads_given) s.threads = worker_count(options.threads);
  if (options.calibrate) s.calibrate_inner = options.calibrate_inner;
  if (options.calibrate_inversion) s.inversion_simulations = options.inversion_simulations;

  // Apart from that document, nothing is written before the input has been
  // read without fault, and no file the run writes may be its input or table.
  mismatch_input parsed;
  const std::string table = check_input(text, s, parsed);
  if (refuse_written_file("input file", name.c_str(), result_name)) return 0;
  if (!rate_models::uses_class_tables(s.model) &&
      refuse_written_file("H-table file", table, result_name))
    return 0;
  // The n-rate table must have a row for every count line the fit sums (the
  // class tables' matrix is checked by the reader): its header is read now,
  // so that a table too small stops the run before anything is written.
  if (!rate_models::uses_class_tables(s.model) && parsed.count_lines <= kShortInputLines) {
    const status size = check_h_table_size(parsed.h_file_name, s.table_dir, h_table_needs{parsed.k, 1});
    if (!size.ok) {
      std::cout << size.message << "Too many count lines in input file for its H table ("
                << parsed.count_lines << " count lines need its rows up to " << parsed.k
                << "), aborting program..." << std::flush;
      return 0;
    }
  }
  print_long_run_estimate(s, parsed.sample_size);

  // Opened before the result file, so a name that cannot be written stops
  // the run before anything is written.
  // The dumps too are written beside their names and renamed when whole:
  // parallel runs each leave a whole dump, a failed run the previous one.
  result_file dump_file;
  std::ofstream& dump = dump_file.stream();
  if (!options.replicate_dump.empty()) {
    if (!dump_file.open(options.replicate_dump, false)) {
      std::cerr << "taufit: cannot write the replicate file " << options.replicate_dump << ": "
                << std::strerror(dump_file.error()) << std::endl;
      return 2;
    }
    register_exit_flush(&dump);
  }

  result_file calibration_file;
  std::ofstream& calibration_dump = calibration_file.stream();
  if (!options.calibration_dump.empty()) {
    if (!calibration_file.open(options.calibration_dump, false)) {
      std::cerr << "taufit: cannot write the calibration file " << options.calibration_dump
                << ": " << std::strerror(calibration_file.error()) << std::endl;
      if (dump.is_open()) unregister_exit_flush(&dump);
      return 2;
    }
  }

  if (dump.is_open()) s.replicate_dump = &dump;
  const bool with_report = run_report_wanted(options);
  s.probe = with_report;
  // Not under the options that only repeat, log or show a run (their files
  // stay those of the runs before): see limits_said.
  s.fitted_rate_classes = limits_said(options);
  std::string model_fit_error;
  start_rates_log();
  // A summary or result file that cannot be opened ends the run before the
  // fit: its results could not be kept.
  auto stop_unwritable = [&dump]() {
    if (dump.is_open()) unregister_exit_flush(&dump);
    report_failed_write(finish_rates_log());
    return exit_status_after_writes(0);
  };
  {
    ann_missmatch record(s);
    if (!record.summary_out.is_open()) {
      report_write_failure("glob_res.xl", record.summary_out.error());
      return stop_unwritable();
    }
    result_file result_out;
    if (!result_out.open(result_name)) {
      record.close_summary();
      return stop_unwritable();
    }
    std::ofstream& result = result_out.stream();
    register_exit_flush(&result);
    record.set_initial_values(0.0f, 0.0f, 0.0f, 1.0f);

    std::unique_ptr<ann_missmatch> spatial_record;  // --expansion both
    if (options.quiet)
      print_quiet_settings(std::cout, name.c_str(), s.model, s.bootstraps, s.transition_rate);
    // A list without the run's own model: its fit is labelled a reference
    // before anything of it is written.
    if (!options.models.empty()) {
      const std::string heading = reference_fit_heading(options.models);
      result << heading;
      std::cout << heading << std::flush;
    }
    {
      std::unique_ptr<quiet_console> quiet;
      if (options.quiet) quiet.reset(new quiet_console);
      end_if_failed(record.estimate(parsed, result), record);
      // The second run starts again from the file's values.
      record.estimate_rh(parsed, result);
      if (options.both) {
        spatial_record.reset(new ann_missmatch(spatial_alongside_settings(s, !options.no_refine),
                                               ann_missmatch::summary_file::none));
        fit_spatial_alongside(*spatial_record, parsed);
      }
    }
    // Threads the system refused (the work went on with fewer).
    std::cout << thread_start::shortfall_message() << std::flush;
    // The run report's console lines (seed, a fit that did not converge)
    // follow.
    if (options.quiet) {
      print_quiet_results(std::cout, record.results);
      if (spatial_record) {
        std::cout << kBothHeading << "\n";
        print_quiet_results(std::cout, spatial_record->results);
      }
    }

    real_units units;
    units.rate = options.mutation_rate;
    // A rate per year with a generation time is a rate per generation.
    if (options.mu_per_year > 0.0 && options.generation_time > 0.0)
      units.rate = options.mu_per_year * options.generation_time;
    units.generation_time = options.generation_time;
    units.sites = model_sites(record.m1, record.m2, record.m3);
    rate_years rates;
    rates.per_year = options.mu_per_year;
    rates.per_generation = options.mutation_rate;
    rates.generation_time = options.generation_time;
    rates.low = options.mu_low;
    rates.high = options.mu_high;
    rates.sites = units.sites;
    // The rates' own stream, from the run's seed.
    rates.seed = static_cast<std::uint64_t>(s.seed < 0 ? -static_cast<long long>(s.seed) : s.seed) ^
                 0x9E3779B97F4A7C15ull;
    model_fit_error = record.results.model_fit_error;
    if (with_report) {
      record.report.say_limits = limits_said(options);
      write_run_report(result, record.report);
      write_real_units(result, units, record.results);
      write_rate_years(result, rates, record.results);
      report_on_console(record.report);
    }
    if (calibration_dump.is_open()) {
      write_calibration_dump(calibration_dump, record.results.bootstrap.calibration);
      calibration_file.finish();
    }
    if (spatial_record)
      write_expansion_comparison(result, summary_of(record), summary_of(*spatial_record));
    write_model_comparison(result, record.compared);
    write_comparison_console(std::cout, record.compared);
    unregister_exit_flush(&result);
    result_out.finish();
    if (!record.close_summary()) report_write_failure("glob_res.xl", record.summary_out.error());
    if (!options.json_file.empty()) {
      json_info.units = units;
      json_info.rates = rates;
      json_info.spatial_alongside = spatial_record.get();
      if (record.compared.ran) json_info.models_compared = &record.compared;
      if (!write_whole_file(options.json_file, result_json(record, json_info)))
        report_write_failure(options.json_file, errno);
    }
  }
  if (dump.is_open()) {
    unregister_exit_flush(&dump);
    dump_file.finish();
  }
  report_failed_write(finish_rates_log());
  // With a run option, a model fit that could not run is an error of the
  // run: status 3 (1 when a file could not be written too, the larger
  // loss); without one the status stays 0 as it always was.
  if (with_report && !model_fit_error.empty()) {
    std::cout << "Error: " << model_fit_error << "\n" << std::flush;
    return write_failure_seen() ? kWriteFailureStatus : kModelFitNotRunStatus;
  }
  return exit_status_after_writes(0);
}
