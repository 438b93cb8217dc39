#ifndef TAUFIT_FRONTEND_QUIET_CONSOLE_H
#define TAUFIT_FRONTEND_QUIET_CONSOLE_H

#include <iosfwd>
#include <memory>
#include <string>

#include "taufit/estimation/run_results.h"

// taufit --quiet.  While a quiet_console lives, the progress lines of the
// fits and of each bootstrap replicate (the search's steps, the simulated
// scenario, "Replicate No. ..."), and the blank lines between them, are kept
// off standard output; every other line (a missing table, a file that could
// not be written, a bootstrap that stops early) still reaches it, whole.
class quiet_console {
 public:
  quiet_console();
  ~quiet_console();
  quiet_console(const quiet_console&) = delete;
  quiet_console& operator=(const quiet_console&) = delete;

 private:
  class filter;
  std::unique_ptr<filter> filter_;
  std::streambuf* previous_;
};

// True for a line (without its '\n') that --quiet keeps off the console;
// progress_rest gets what such a line carries besides its progress marks
// (a message printed in the middle of a search), to be printed instead.
bool is_progress_line(const std::string& line, std::string& progress_rest);

// What a quiet run says about the run it is starting: input, model,
// replicates requested, transition rate.
void print_quiet_settings(std::ostream& out, const std::string& input, int model, int bootstraps,
                          float transition_rate);

// What a quiet run says at its end: the estimates, the percentile
// intervals, the P-values of the fit test and of the raggedness, and the
// Rogers and Harpending estimates.
void print_quiet_results(std::ostream& out, const run_results& results);

#endif
