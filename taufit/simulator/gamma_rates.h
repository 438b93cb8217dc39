#ifndef TAUFIT_SIMULATOR_GAMMA_RATES_H
#define TAUFIT_SIMULATOR_GAMMA_RATES_H

#include <ostream>
#include <string>

// Three rate classes of sites, in this order: m1 sites at rate r1, m2 at
// rate 1, m3 at rate r3 (the four-rate model's classes, r3 = 1/r2).
struct rate_classes {
  int m1 = 0, m2 = 0, m3 = 0;
  double r1 = 1.0, r3 = 1.0;
};

// Relative mutation rates of the sites of the simulated sequences, kept for
// the whole run.  Every time they are made, one line goes to the rates log.
class GammaRates {
 public:
  double* rates = nullptr;  // site_count rates adding up to 1
  double alpha = 0.0;       // gamma shape; gamma-distributed rates when > 0
  double mut_ratio = 1.0;   // rate of the first fast_count sites otherwise
  int fast_count = 1;
  int site_count = 0;       // 0 while no rates exist
  // The gamma check file's text ("test_gam.txt", numeric/gamma_weights.h)
  // of the last build with a > 0, kept until the caller takes it to write.
  std::string weights_text;

  GammaRates() = default;
  GammaRates(const GammaRates&) = delete;
  GammaRates& operator=(const GammaRates&) = delete;
  ~GammaRates() { release(); }

  // Makes the rates of n sites: gamma quantiles when a > 0, else ratio for
  // the first fast_count = int(n * prop + 1) sites and 1 for the others.
  // Returns site_count (0 for n < 1 or, after a message, on exhausted memory).
  // With classes (and a <= 0): the rates of its three classes instead, n
  // being m1 + m2 + m3.
  int build(int n, const double& a, const float& ratio, const float& prop,
            const rate_classes* classes = nullptr);
  // Fresh rates for the next replicate: new gamma deviates when a > 0.
  // A different n builds anew.  Returns site_count.
  int resample(int n, const double& a, const double& ratio, const double& prop,
               const rate_classes* classes = nullptr);
  // Storage for n rates, without values and without a log line (resample
  // then draws them).  Returns site_count (0 on exhausted memory).
  int reserve(int n);
  // Site hit by a uniform u: the smallest i with u below the sum of rates
  // 0 .. i, else the last site.  Needs site_count >= 1.
  int site_for(double u) const;
  // Drops the rates (site_count 0).
  void release();

 private:
  double* cumulative_ = nullptr;  // running sums of rates, in index order
  bool ascending_ = false;        // cumulative_ can be searched by bisection
  // Divides the rates by sum, builds the running sums, logs the line.
  void normalise_and_log(double a, double ratio, double sum);
  // The rates of the three classes (fast_count = m1).
  void class_rates(const rate_classes& c);
};

// The run's per-site rates.
extern GammaRates gamma_rates;

// The rates the simulator of the calling thread uses: gamma_rates, unless a
// rates_scope of this thread gave it others.
GammaRates& current_gamma_rates();

// A bootstrap thread's own rates for one replicate: while it lives, this
// thread simulates with `rates`, and the rates lines it makes go to `log`
// (none when null), numbered from first_line on, instead of the rates log
// file.  The rates do not depend on what the thread simulated before: the
// first replicate of a run gets the rates a run starts with (built anew),
// any later one rates drawn anew from the thread's generator stream, as the
// replicates after the first do in a run on one thread.
class rates_scope {
 public:
  rates_scope(GammaRates& rates, std::ostream* log, int first_line, bool first_replicate);
  ~rates_scope();
  int lines_made() const;
  rates_scope(const rates_scope&) = delete;
  rates_scope& operator=(const rates_scope&) = delete;
};

// The simulator's way to the rates of a replicate: in a rates_scope as told
// there, else gamma_rates built the first time and drawn anew after.
void rates_for_replicate(int n, float a, float ratio, float prop,
                         const rate_classes* classes = nullptr);

// Appends lines made under a rates_scope to the rates log file (when it is
// open), as if they had been made here: `lines` of them.
void append_rates_log(const std::string& text, int lines);

#endif
