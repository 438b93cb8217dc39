#ifndef TAUFIT_ESTIMATION_BOOTSTRAP_TEXTS_H
#define TAUFIT_ESTIMATION_BOOTSTRAP_TEXTS_H

#include <ostream>
#include <string>

#include "taufit/bootstrap/bootstrap.h"

// The texts of a parametric bootstrap (taufit/bootstrap/bootstrap.h), which
// itself prints and writes nothing: the console lines while it runs, the
// result file's sections, the head of the summary line, the closing
// accounting and the calibrated intervals, written from its outcome.

// The result file's sections of a bootstrap: the comparison of observed and
// average simulated distributions (x: the run's classes, z: the model's
// frequencies, K classes), the percentile intervals at 1%, 5% and 10%, the
// histogram of polymorphic sites and the fit test; when no replicate was
// accepted, the line that says so.
void write_bootstrap_sections(std::ostream& result, const bootstrap_outcome& o, const float* x,
                              const float* z, int K);

// The first part of the summary line: the input's name, tau, theta1 and
// theta0 with their 95% bounds (three digits), the fit test's P-value (four
// digits) and its sign at 5% ("+" rejected, "-" not).  Leaves the stream
// at four digits, as the rest of the line is written.  False (nothing
// written) when no replicate was accepted.
bool write_bootstrap_summary_head(std::ostream& summary, const std::string& input_name,
                                  const bootstrap_outcome& o);

// The closing console lines of a bootstrap: the replicates accepted of those
// requested and the share of attempts dropped, e.g.
//   Bootstrap: 20 of 20 replicates accepted; 19 of 39 attempts dropped
//   (48.7%: 19 refits that did not converge, 0 simulations that failed)
// (one line), then, above kSelectionShare dropped, a warning that the
// accepted replicates are a selection.  Nothing when no replicate was
// requested.
void write_accounting_lines(std::ostream& out, const bootstrap_report& b);

// Console lines of a calibration that ran: the intervals ("95%: tau [a, b],
// ..."; a side the data do not bound in words) and the P-value.
void print_calibrated(std::ostream& out, const calibration_outcome& c);

// The console of a bootstrap while it runs ("Replicate No. 3 :" and what
// the steps print, the calibration's lines), the gamma check file when the
// site rates are made, and, once the replicates are in, the result file's
// sections and the summary line's head.
class bootstrap_console : public bootstrap_progress {
 public:
  bootstrap_console(std::ostream& console, std::ostream& result, std::ostream& summary,
                    std::string input_name, const float* x, const float* z, int K)
      : console_(console),
        result_(result),
        summary_(summary),
        input_name_(std::move(input_name)),
        x_(x),
        z_(z),
        K_(K) {}

  void attempt_begins(int accepted, const std::string& steps_text) override;
  void attempt_taken() override;
  void gave_up(int in_a_row, int accepted) override;
  void gamma_weights_made(const std::string& text) override;
  void replicates_done(const bootstrap_outcome& so_far) override;
  void calibration_begins(int inner, int replicates) override;
  void inner_bootstraps_done(const calibration_outcome& c) override;
  void inversion_begins(int simulations) override;
  void calibration_done(const calibration_outcome& c) override;

  // The summary line's head was written (replicates_done with replicates).
  bool summary_head_written() const { return summary_head_written_; }

 private:
  std::ostream& console_;
  std::ostream& result_;
  std::ostream& summary_;
  const std::string input_name_;
  const float* const x_;
  const float* const z_;
  const int K_;
  bool summary_head_written_ = false;
};

#endif
