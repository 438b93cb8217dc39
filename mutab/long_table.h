#ifndef MUTAB_LONG_TABLE_H
#define MUTAB_LONG_TABLE_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mutab/mutabn.h"

// Tables of any length up to kMaxLongSites sites, with a fixed number of hit
// columns C.  What bounds such a table is C, not the number of sites: with
// j < C hits at most j sites differ, so rows k > C - 1 are zero.  The file
// keeps the layout of the short tables (sites, C, then every row followed by
// its "* nb diffs:k" line); a table of more than 959 sites (more than any
// table of the dialogue) stops after row min(n, C - 1), and a reader derives
// that last row from the two header numbers.  Tables of at most 959 sites
// keep a row for every number of sites.

const int kMaxLongSites = 20000;
// Largest C: two matrices of C x C doubles (256 MB) and a file of about
// 110 MB at 4000.
const int kMaxHitColumns = 4000;

// Last row written for a table of n sites and C hit columns.
inline int long_table_last_row(int n, int cols) {
  return n <= mutabn::kMaxSites || n < cols - 1 ? n : cols - 1;
}

// The vector code of the tables' sums (all give the same bits): by default
// the best the processor has.  For tests: false when the processor lacks it.
enum class LongTableKernel { best, avx512, avx2, plain };
bool use_long_table_kernel(LongTableKernel kernel);

// Hit columns of a table of n sites when none are asked for: the rule of the
// short tables, min(max(n + 60, 300), 1000).
int default_hit_columns(int n);

// alph[m] for m = 0 .. count - 1: the probability that a site hit m times
// differs from its first state (the formula of mutabn::init_alph, the same
// bits for the same bias).
std::vector<double> difference_probabilities(float tr_bias, float tv_prob, int count);

// The matrix of a stretch of sites, grown one site at a time:
//   H_{n+1}[k][j] = sum_m C(j, m) p^m (1 - p)^(j - m)
//                   * (alph[m] H_n[k-1][j-m] + (1 - alph[m]) H_n[k][j-m])
// (m hits of j on the new site, whose share of the total rate is p; Schneider
// and Excoffier 1999, Genetics 152:1079), for the hit columns j = 0 .. C - 1
// all computed at every step, so every column sums to 1.  Two kinds of
// negligible terms are left out, which is what makes 16,569 sites cheap:
// binomial weights below 1e-30, and entries below 1e-45 (under the smallest
// value of single precision, in which taufit reads a table), which are set to
// 0.  Each step thus adds an absolute error below about 1e-29 to an entry, so
// after 20,000 sites every entry above 1e-19 is written with its 6 digits
// right.  Sums run in double over m in ascending order; a column is computed
// by one thread, so the values are the same for any thread count.
class LongTable {
 public:
  // rates: the relative rates of the sites in their order (any positive
  // scale); cols: C (1 .. kMaxHitColumns).
  LongTable(std::vector<double> rates, std::vector<double> alph, int cols, int threads);
  ~LongTable();
  LongTable(const LongTable&) = delete;
  LongTable& operator=(const LongTable&) = delete;

  int sites() const { return n_; }
  int cols() const { return cols_; }
  // Grows the matrix to n sites (n >= sites(), n <= number of rates).
  void grow_to(int n);
  // H_n[k][j] of the current n; 0 outside the stored triangle.
  double at(int k, int j) const;
  // Mean number of differing sites after j hits, sum_k k H[k][j].
  double mean_differences(int j) const;

 private:
  // Columns of one step: the binomial weights of column j (rows lo .. hi of
  // the thread's weight arrays of column g of a group; log_p and log_q: ln p
  // and ln(1 - p)), then the new columns j .. j - G + 1 from the one matrix
  // in place.
  void weights(int g, int j, double p, double log_p, double log_q, int& lo, int& hi) const;
  void weights_group(int j, int G, double p, double log_p, double log_q, int* lo, int* hi) const;
  void group(int j, int G, const int* lo, const int* hi, int sites);
  double* col(int j) { return base_ + static_cast<size_t>(j) * stride_ + kLead; }
  const double* col(int j) const { return base_ + static_cast<size_t>(j) * stride_ + kLead; }

  std::vector<double> rates_;
  std::vector<double> alph_;
  std::vector<double> lf_;  // ln i!, i = 0 .. C
  int cols_;
  int n_ = 0;
  // Column j holds rows -kLead .. C of H and some rows past C, all 0 but
  // rows 0 .. current n (row -1 is read as the row before row 0): entry
  // (k, j) at col(j)[k].  Every column starts on a 64-byte boundary at row
  // 0, so that rows 8 i .. 8 i + 7 are one aligned vector.
  static const int kLead = 8;
  int stride_;
  struct AlignedFree {
    void operator()(double* p) const;
  };
  std::unique_ptr<double[], AlignedFree> store_;
  double* base_ = nullptr;
  // lo[j] .. hi[j]: the rows of column j that may be non-zero (none when
  // hi[j] < lo[j]); all others are 0.  One matrix, updated in place: column
  // j of a step reads columns j - m <= j of the step before, so a step that
  // runs from the last column down may follow the one before it closely
  // (see grow_to).
  std::vector<int> lo_, hi_;
  double prefix_sum_ = 0.0;
  int threads_;
  std::unique_ptr<WorkerPool> pool_;
};

// Writes the table file of lt at its current size into an open file: the
// text of write_H with the rows up to long_table_last_row.  False when a
// write failed (reason in *error).  The digest covers the text.
bool write_long_table(const LongTable& lt, std::FILE* f, std::string* error,
                      TableDigest* digest);

// For a sample of mean pairwise differences `mean`, the share of pairs whose
// hit count is C or more.  Pairs are taken as in a population of constant
// size, whose hit counts are geometric, P(j) = mu^j / (1 + mu)^(j + 1) (the
// heaviest tail of the usual histories; a sudden expansion has a lighter
// one), with the mean mu for which the table's expected differences,
// sum_j P(j) D(j) with D(j) = mean_diff[j] and D(j) = D(C - 1) beyond the
// table (so mu is, if anything, too large), equal the sample's mean.  The
// share is then (mu / (1 + mu))^C.  When even C - 1 hits give fewer
// differences on average than the sample's mean, the share is 1 and mu is
// guessed as mean (C - 1) / D(C - 1).  hits_needed: the C that brings the
// share to at most `limit`.
struct HitTail {
  double mean_hits = 0.0;
  double share_beyond = 0.0;
  long hits_needed = 0;
};
HitTail hit_tail(const std::vector<double>& mean_diff, double mean, double limit);
// The share above which mutab warns.
const double kHitTailLimit = 1e-4;

#endif
