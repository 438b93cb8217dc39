#ifndef MUTAB_MUTABN_H
#define MUTAB_MUTABN_H

#include <cstdio>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "mutab/hnum.h"

class WorkerPool;

// Why the last read_mut_rates refused its file (kind ok after a success).
struct RateFileProblem {
  enum Kind {
    ok,
    missing,     // the file does not exist
    unreadable,  // cannot be opened or read, not a regular file, or too big
    too_many,    // 1000 (or the limit asked for) or more rates
    small_sum,   // rates summing to less than 1e-05
    bad_rate,    // a negative, infinite or non-number rate
    huge_sum,    // rates whose sum is beyond the range of a double
  };
  Kind kind = ok;
  std::string text;  // what was wrong, in words, without the file name
};

// The H_n engine: H_n[k][j] is the probability that exactly k of n sites
// differ from their initial state after j hits have fallen on the stretch.
// The matrix grows by one site per step; the sites' relative rates and the
// transition bias decide how.
class mutabn {
 public:
  int n_cur = 0;          // sites in the current matrix
  int mat_size = 1001;    // size of both matrices and bound of iterate
  double* alph;           // alph[m]: a site hit m times differs (m = 0 .. 1000)
  My_HNum H;              // current matrix: row = differences, column = hits
  My_HNum H_old;          // copy of the previous matrix during a step
  double* rates;          // per-site rates, normalised by read_mut_rates
  int n_rates = 0;
  float tr_bias = 0.0f;
  float tv_prob = 0.0f;   // (1 - tb) / 2, each of the two transversions
  int rate_kind = 0;      // 1 homogeneous, 2 gamma, 3 rate file
  int n_cols = 1000;      // hit columns written to files

  // Evaluate every binomial weight afresh for every term (slow; kept as the
  // reference that the fast step must match bit for bit).
  bool term_by_term = false;

  // Threads of one step of the fast evaluation (1: the calling thread
  // only).  The hit columns of a step are independent and every sum is
  // taken in the same order whatever the thread, so the matrices are the
  // same bits for any count.
  int threads = 1;

  static constexpr int kMaxRates = 1000;
  // Room for the rates of the longest table of the command line (20000
  // sites); a read refuses a file at its limit, kMaxRates unless told.
  static constexpr int kRateRoom = 20001;
  static constexpr int kMaxCols = 1000;
  // Largest table the matrices can hold: iterate refuses to go beyond
  // mat_size - 42 sites.
  static constexpr int kMaxSites = 1001 - 42;

  mutabn();
  ~mutabn();
  mutabn(const mutabn&) = delete;
  mutabn& operator=(const mutabn&) = delete;

  // Loads a rate file: one rate per line, empty lines skipped, at most 999
  // sites, divided by their sum.  0 when the file cannot be opened (nothing
  // changed) or is rejected (1000 sites, or a sum below 1e-05: the rates read
  // so far stay, unnormalised).  A negative, infinite or non-number rate,
  // or rates whose sum overflows, are rejected too (nothing could be made
  // of them).  Only a regular file of at most 64 MiB is read.  The reason of
  // a refusal is left in rate_problem.
  // limit: the count of rates at which a file is refused (at most
  // kRateRoom).
  int read_mut_rates(const char* file, int limit = kMaxRates);
  // The same rules on text that is already open.
  int read_mut_rates(std::istream& in, int limit = kMaxRates);
  RateFileProblem rate_problem;
  void init_alph(int count);
  long double bin_prob(const int& j, const int& m, const double& p);
  void copy_matrix();
  // One step n -> n + 1.  Ends the program (status 0) when the matrix
  // capacity is reached, that is with n_cur >= 959.
  void iterate();
  // Back to no site, every entry as after construction; the rates, the
  // bias and alph stay.  (Cheaper than a new engine for many short runs.)
  void restart();
  // H_n[k][j], iterating up to n first with one progress line per step.
  double p_val(int n, int k, int j);

  // Share of the newest of the first n_sites sites in their total rate.
  // Sites that all have rate 0 give 0: the new site takes no hits.
  double new_site_share(int n_sites) const;

 private:
  void first_step();
  void step_term_by_term(double p);
  void step_fast(double p);
  void fast_column(int j);
  void run_pieces(int count, const std::function<void(int)>& piece);
  long double weight_at(int j, int m) const;
  void ensure_weights(int j, int m);

  // Work tables of the fast step, allocated on its first use.
  std::vector<long double> log_fact_;   // factlnl(0 .. kMaxCols)
  std::vector<long double> weight_;     // triangular: weight_[j(j+1)/2 + m]
  std::vector<double> bound_;           // same layout: bound on the terms from m on
  std::vector<int> last_nonzero_;       // per row of H_old
  std::vector<int> lo_, hi_;            // per column: weights computed in [lo, hi]
  std::vector<int> mode_;               // per column: mode of the weights
  std::vector<long double> peak_;       // per column: largest weight
  std::vector<double> one_minus_alph_;  // 1 - alph[m], the same bits as inline
  std::vector<double> row_max_;         // per row of H_old: largest magnitude
  std::vector<char> row_finite_;        // per row of H_old: all entries finite
  std::vector<double> sum_ratio_;       // per row of H: see step_fast
  std::unique_ptr<WorkerPool> pool_;    // made when threads > 1
  double step_p_ = 0.0, step_log_q_ = 0.0, step_log_p_ = 0.0;
  bool step_degenerate_ = false, step_finite_ = false;
  long double step_scale_ = 0.0L;
};

// Globals connecting the engine to the driver.
extern mutabn My_H;
extern int n_loci;

// Reloads "mut_rates.txt" when it can; on success n_loci becomes its count.
void mutab();
void mutab(mutabn& engine, int& n);
// Brings the matrix up to n_loci (with progress lines); returns 1.
int verify_H();
int verify_H(mutabn& engine, int n);
// Size and FNV-1a hash of the text of a table.
struct TableDigest {
  unsigned long long bytes = 0;
  unsigned long long fnv1a = 0;
};

// Writes the H-table file of n_loci.  False when the file could not be
// created or written whole (the reason in *error when given).
bool print_H(const char* file);
bool print_H(mutabn& engine, int n, const char* file, std::string* error = nullptr);
// The text of the H-table file of n sites into an open file; false when a
// write failed.  The digest covers the text produced.
bool write_H(mutabn& engine, int n, std::FILE* f, std::string* error = nullptr,
             TableDigest* digest = nullptr);

#endif
