#include "mutab/mutabn.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "common/run_exit.h"
#include "mutab/worker_pool.h"
#include "numeric/log_gamma.h"

mutabn My_H;
int n_loci = 0;

namespace {

// C(j, m) p^m (1 - p)^(j - m) from logarithms, exponential in long double.
// Both the term-by-term and the tabulated evaluation go through here, so
// their values are the same bits.  0^0 counts as 1.
inline long double binomial_weight(int j, int m, double log_q, double log_p,
                                   long double lf_j, long double lf_jm, long double lf_m) {
  return std::exp(log_q * (j - m) + log_p * m + lf_j - lf_jm - lf_m);
}

inline bool degenerate_share(int j, int m, double p, long double& w) {
  if (p == 0.0) {
    w = (m == 0) ? 1.0L : 0.0L;
    return true;
  }
  if (p == 1.0) {
    w = (m == j) ? 1.0L : 0.0L;
    return true;
  }
  return false;
}

}  // namespace

mutabn::mutabn() {
  alph = new double[1002]();
  rates = new double[kRateRoom]();
  H.create(mat_size);
  H_old.create(mat_size);
}

mutabn::~mutabn() {
  pool_.reset();
  delete[] alph;
  delete[] rates;
  H.delete_H();
  H_old.delete_H();
}

namespace {

// Largest rate file read: far above 999 lines of any sensible length, and
// small enough that a wrong file name cannot fill the memory.
const long long kMaxRateFileBytes = 64LL << 20;

std::string shown(const std::string& text) {
  const size_t kMax = 40;
  std::string s = text.size() > kMax ? text.substr(0, kMax) + "..." : text;
  return "\"" + s + "\"";
}

// The rate of a line, as atof reads it, or false with the reason when the
// value cannot be a relative rate.
bool line_rate(const std::string& line, double& rate, std::string& why) {
  const char* s = line.c_str();
  char* end = nullptr;
  errno = 0;
  rate = std::strtod(s, &end);  // the value of atof
  const bool overflow = errno == ERANGE && std::isinf(rate);
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  const std::string number(s, end > s ? static_cast<size_t>(end - s) : 0);
  if (std::isnan(rate)) {
    why = "the rate " + shown(number) + " is not a number";
  } else if (overflow) {
    why = "the rate " + shown(number) + " is too large for a double";
  } else if (std::isinf(rate)) {
    why = "the rate " + shown(number) + " is infinite";
  } else if (rate < 0) {
    why = "the rate " + shown(number) + " is negative";
  } else {
    return true;
  }
  return false;
}

}  // namespace

int mutabn::read_mut_rates(const char* file, int limit) {
  rate_problem = RateFileProblem();
  struct stat st;
  if (::stat(file, &st) != 0) {
    const int err = errno;
    rate_problem.kind = err == ENOENT ? RateFileProblem::missing : RateFileProblem::unreadable;
    rate_problem.text = std::strerror(err);
    return 0;
  }
  // A directory, a pipe or a device is refused before it is opened: reading
  // one could block for ever or never end.
  if (!S_ISREG(st.st_mode)) {
    rate_problem.kind = RateFileProblem::unreadable;
    rate_problem.text = "not a regular file";
    return 0;
  }
  if (st.st_size > kMaxRateFileBytes) {
    rate_problem.kind = RateFileProblem::unreadable;
    rate_problem.text = "larger than 64 MiB, too large for a rate file";
    return 0;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    rate_problem.kind = RateFileProblem::unreadable;
    rate_problem.text = "cannot be opened";
    return 0;
  }
  return read_mut_rates(in, limit);
}

int mutabn::read_mut_rates(std::istream& in, int limit) {
  rate_problem = RateFileProblem();
  limit = std::min(std::max(limit, 1), kRateRoom);
  n_rates = 0;
  std::string line, why;
  long long line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    double rate = 0.0;
    if (!line_rate(line, rate, why)) {
      rate_problem.kind = RateFileProblem::bad_rate;
      rate_problem.text = "line " + std::to_string(line_no) + ": " + why;
      return 0;
    }
    rates[n_rates] = rate;
    ++n_rates;
    if (n_rates >= limit) {  // 1000 sites: too many
      rate_problem.kind = RateFileProblem::too_many;
      rate_problem.text = std::to_string(limit) + " or more rates";
      return 0;
    }
  }
  if (in.bad()) {
    rate_problem.kind = RateFileProblem::unreadable;
    rate_problem.text = "reading failed";
    return 0;
  }
  double sum = 0.0;
  for (int i = 0; i < n_rates; ++i) sum += rates[i];
  if (std::isinf(sum)) {
    rate_problem.kind = RateFileProblem::huge_sum;
    rate_problem.text = "the sum of the rates is too large for a double";
    return 0;
  }
  if (!(sum >= 1e-05)) {
    rate_problem.kind = RateFileProblem::small_sum;
    rate_problem.text = "the rates sum to less than 1e-05";
    return 0;
  }
  for (int i = 0; i < n_rates; ++i) rates[i] /= sum;
  return 1;
}

// Probability that a site hit m times differs from its first state, when a
// hit is a transition with probability tb and each of the two transversions
// with probability (1 - tb) / 2.  The per-hit transition matrix on the four
// bases has eigenvalues 1, R = 2 tb - 1 (purine/pyrimidine contrast) and -tb
// (twice, within-pair contrasts), so after m hits (as in Kimura 1980, J. Mol.
// Evol. 16:111, counted in hits instead of time)
//   alph[m] = 1 - P(same base) = 3/4 - R^m / 4 - (-tb)^m / 2,
// alph[0] = 0, alph[1] = 1; the powers are running products.
void mutabn::init_alph(int count) {
  const double tb = tr_bias;
  const double r = static_cast<double>(tr_bias) - 2.0 * tv_prob;  // 2 tb - 1
  double pow_r = 1.0;
  double pow_tb = 1.0;
  if (count > 0) alph[0] = 0.0;
  for (int m = 1; m < count && m < 1002; ++m) {
    pow_r *= r;
    pow_tb *= -tb;
    alph[m] = 0.75 - 0.25 * pow_r - 0.5 * pow_tb;
  }
}

long double mutabn::bin_prob(const int& j, const int& m, const double& p) {
  long double w;
  if (degenerate_share(j, m, p, w)) return w;
  return binomial_weight(j, m, std::log(1.0 - p), std::log(p), factlnl(j), factlnl(j - m),
                         factlnl(m));
}

void mutabn::copy_matrix() {
  for (int i = 0; i <= n_cur; ++i) std::copy(H.H[i], H.H[i] + n_cols + 1, H_old.H[i]);
}

double mutabn::new_site_share(int n_sites) const {
  double sum = 0.0;
  for (int i = 0; i < n_sites; ++i) sum += rates[i];
  // First sites all of rate 0: 0/0.  The new site then takes no hits; as soon
  // as a site of positive rate comes, its share 1 sends every hit there.
  if (sum == 0.0) return 0.0;
  return rates[n_sites - 1] / sum;
}

void mutabn::first_step() {
  n_cur = 1;
  n_cols = 300;
  for (int j = 0; j <= 300; ++j) {
    H.H[0][j] = 1 - alph[j];
    H.H[1][j] = alph[j];
  }
  H.H[0][0] = 1;
}

void mutabn::iterate() {
  if (n_cur + 42 >= mat_size) end_program();
  if (n_cur == 0) {
    first_step();
    return;
  }
  const int n_new = n_cur + 1;
  n_cur = n_new;
  n_cols = std::min(std::max(n_new + 60, 300), 1000);
  const double p = new_site_share(n_new);
  if (term_by_term) {
    copy_matrix();
    step_term_by_term(p);
  } else {
    step_fast(p);  // copies the matrix itself, row by row in parallel
  }
}

// One site added to n (Schneider and Excoffier 1999, Genetics 152:1079):
// condition on the number m of the j hits that fall on the new site, which
// is binomial with the new site's share p of the total rate; the new site
// then differs with probability alph[m] and the n old sites carry j - m hits:
//   H_{n+1}[k][j] = sum_{m=0..j} C(j, m) p^m (1 - p)^(j - m)
//                   * (alph[m] H_n[k-1][j-m] + (1 - alph[m]) H_n[k][j-m]),
// with H_n[-1][.] = 0 (row 0 keeps only the second term) and H[0][0] = 1.
// Terms with m > j - k + 1 have H_n[k-1][j-m] = H_n[k][j-m] = 0 (more
// differences than hits) and are left out.
void mutabn::step_term_by_term(double p) {
  const int C = n_cols;
  double* const* h = H.H;
  double* const* old = H_old.H;
  for (int j = 1; j <= C; ++j) {
    h[0][j] = 0;
    for (int m = 0; m <= j; ++m) h[0][j] += bin_prob(j, m, p) * (1 - alph[m]) * old[0][j - m];
  }
  h[0][0] = 1;
  for (int k = 1; k <= n_cur; ++k) {
    for (int j = 0; j <= C; ++j) {
      h[k][j] = 0;
      for (int m = 0; m <= j - k + 1; ++m)
        h[k][j] += bin_prob(j, m, p) * (alph[m] * old[k - 1][j - m] + (1 - alph[m]) * old[k][j - m]);
    }
  }
}

void mutabn::run_pieces(int count, const std::function<void(int)>& piece) {
  if (threads > 1 && (!pool_ || pool_->threads() != threads))
    pool_ = std::make_unique<WorkerPool>(threads);
  if (threads > 1)
    pool_->run(count, piece);
  else
    for (int i = 0; i < count; ++i) piece(i);
}

// The same sums as step_term_by_term, term for term in the same order and
// precision, with savings that leave every result bit unchanged:
//  - a weight bin_prob(j, m, p) is evaluated at most once per step, by the
//    same formula, only when a sum needs it; the log-factorials are tabulated;
//  - leading terms whose old entries are exactly 0 are skipped: they add
//    +0 to a sum that is still +0;
//  - a sum stops once every remaining term is below a quarter of its last
//    unit: such a term, added in long double and rounded to double, gives
//    the sum back unchanged, so all later additions are no-ops.  The bound
//    on the remaining terms is the largest remaining weight (the binomial
//    weights rise to the mode and fall after it, so past the mode it is the
//    current weight) times bounds on the alph mixture and on the old entries,
//    with a factor 8 to spare.
// Every entry of the new matrix depends on the old matrix only, and the
// weights of hit column j serve only the sums of column j.  So the columns
// are shared out among the threads, each column with its weights, and a
// sum is the same sequence of operations whichever thread takes it.
void mutabn::step_fast(double p) {
  const int C = n_cols;
  const int n = n_cur;
  if (log_fact_.empty()) {
    log_fact_.resize(kMaxCols + 1);
    for (int i = 0; i <= kMaxCols; ++i) log_fact_[i] = factlnl(i);
    const size_t tri = static_cast<size_t>(kMaxCols + 2) * (kMaxCols + 3) / 2;
    weight_.resize(tri);
    bound_.resize(tri);
    last_nonzero_.resize(kMaxRates + 2);
    row_max_.resize(kMaxRates + 2);
    row_finite_.resize(kMaxRates + 2);
    sum_ratio_.resize(kMaxRates + 2);
    lo_.resize(kMaxCols + 2);
    hi_.resize(kMaxCols + 2);
    mode_.resize(kMaxCols + 2);
    peak_.resize(kMaxCols + 2);
    one_minus_alph_.resize(kMaxCols + 2);
  }

  // Bounds of the factors other than the weight.
  bool finite = (p >= 0.0 && p <= 1.0);
  double mix = 0.0;  // max |alph| + |1 - alph|
  for (int m = 0; m <= C; ++m) {
    one_minus_alph_[m] = 1 - alph[m];
    const double a = std::fabs(alph[m]) + std::fabs(1 - alph[m]);
    if (!std::isfinite(a)) finite = false;
    mix = std::max(mix, a);
  }
  // The copy of the matrix (rows 0 .. n, columns 0 .. C, as copy_matrix)
  // and what the bounds need of each row.
  run_pieces(n + 1, [this, C](int i) {
    const double* row = H.H[i];
    double* copy = H_old.H[i];
    int last = -1;
    double largest = 0.0;
    bool all_finite = true;
    for (int c = 0; c <= C; ++c) {
      const double v = row[c];
      copy[c] = v;
      if (v != 0.0) last = c;  // NaN counts as non-zero
      if (!std::isfinite(v)) all_finite = false;
      largest = std::max(largest, std::fabs(v));
    }
    last_nonzero_[i] = last;
    row_max_[i] = largest;
    row_finite_[i] = all_finite;
  });
  double old_max = 0.0;
  for (int i = 0; i <= n; ++i) {
    if (!row_finite_[i]) finite = false;
    old_max = std::max(old_max, row_max_[i]);
  }
  // Anything not finite could turn a zero entry into NaN: then no term is
  // skipped and no sum stops early.
  if (!finite)
    for (int i = 0; i <= n; ++i) last_nonzero_[i] = C;
  // The sums of row k read the old rows k - 1 and k only (row 0: row 0), so
  // their terms are bounded with the largest of those rows instead of the
  // largest of the matrix: the bound of a column, made with old_max, times
  // this ratio (at most 1).  A ratio of 0 means rows of zeros, whose sums
  // are skipped whole.
  for (int k = 0; k <= n; ++k) {
    const double largest = k == 0 ? row_max_[0] : std::max(row_max_[k - 1], row_max_[k]);
    sum_ratio_[k] = (finite && old_max > 0) ? largest / old_max : 1.0;
  }

  step_p_ = p;
  step_degenerate_ = (p == 0.0 || p == 1.0);
  step_log_q_ = step_degenerate_ ? 0.0 : std::log(1.0 - p);
  step_log_p_ = step_degenerate_ ? 0.0 : std::log(p);
  // 2^58: a quarter unit of the last place is 2^-55 of the value, 8 to spare.
  step_scale_ = static_cast<long double>(mix) * old_max * 0x1p58L;
  step_finite_ = finite;

  // Pieces of a few columns, the costly high columns first.
  const int kColumnsPerPiece = 4;
  const int pieces = (C + 1 + kColumnsPerPiece - 1) / kColumnsPerPiece;
  run_pieces(pieces, [this, C](int piece) {
    const int top = C - piece * kColumnsPerPiece;
    for (int j = top; j > top - kColumnsPerPiece && j >= 0; --j) fast_column(j);
  });
}

// Column j of the new matrix: rows 0 .. n_cur.
void mutabn::fast_column(int j) {
  const int n = n_cur;
  lo_[j] = 0;
  hi_[j] = -1;
  int mode = 0;
  if (step_finite_) {
    const double centre = std::floor((j + 1) * step_p_);
    mode = centre >= j ? j : static_cast<int>(centre);
  }
  mode_[j] = mode;
  long double peak = 0.0L;
  for (int m = std::max(0, mode - 2); m <= std::min(j, mode + 2); ++m)
    peak = std::max(peak, weight_at(j, m));
  peak_[j] = peak;

  double* const* h = H.H;
  double* const* old = H_old.H;
  const double* const al = alph;
  const double* const oma = one_minus_alph_.data();
  const double* const ratio = sum_ratio_.data();
  const size_t base = static_cast<size_t>(j) * (j + 1) / 2;
  const long double* const w = &weight_[base];
  const double* const bd = &bound_[base];

  if (j == 0) {
    h[0][0] = 1;
  } else {
    const double* o0 = old[0];
    const int m_start = std::max(0, j - last_nonzero_[0]);
    double acc = 0;
    if (m_start <= j) ensure_weights(j, m_start);
    for (int m = m_start; m <= j; ++m) {
      if (m > hi_[j]) ensure_weights(j, m);
      if (bd[m] * ratio[0] < std::fabs(acc)) break;
      acc += w[m] * oma[m] * o0[j - m];
    }
    h[0][j] = acc;
  }

  // Rows in groups of four: independent sums in flight hide the latency of
  // the long double additions; each sum still takes its terms in order.
  constexpr int R = 4;
  for (int k0 = 1; k0 <= n; k0 += R) {
    const double* lo_row[R];
    const double* same_row[R];
    int m[R], end[R];
    double acc[R], r[R];
    bool live[R];
    int first = j + 1;
    for (int i = 0; i < R; ++i) {
      const int k = k0 + i;
      acc[i] = 0;
      if (k <= n) {
        lo_row[i] = old[k - 1];
        same_row[i] = old[k];
        m[i] = std::max(0, j - std::max(last_nonzero_[k - 1], last_nonzero_[k]));
        end[i] = j - k + 1;
        r[i] = ratio[k];
      } else {
        lo_row[i] = same_row[i] = old[0];
        m[i] = 0;
        end[i] = -1;
        r[i] = 1;
      }
      live[i] = m[i] <= end[i];
      if (live[i]) first = std::min(first, m[i]);
    }
    if (first > j) {
      for (int i = 0; i < R && k0 + i <= n; ++i) h[k0 + i][j] = 0;
      continue;
    }
    ensure_weights(j, first);
    int hi = hi_[j];

    // Usual case: four sums from the same first term.  They go together up
    // to the end of the shortest (the last row's) or until one of them may
    // stop; the general loop below then finishes each on its own.
    if (live[R - 1] && m[0] == first && m[1] == first && m[2] == first && m[3] == first) {
      const double *r0 = lo_row[0], *r1 = lo_row[1], *r2 = lo_row[2], *r3 = lo_row[3],
                   *r4 = same_row[3];
      double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
      int mm = first;
      // The bounds are looked at every second term only: a term past the
      // point where they would have stopped the sum adds nothing to it.
      const int last = end[R - 1];
      auto add_terms = [&](int t) {
        const long double wm = w[t];
        const double am = al[t], om = oma[t];
        const int c = j - t;
        a0 += wm * (am * r0[c] + om * r1[c]);
        a1 += wm * (am * r1[c] + om * r2[c]);
        a2 += wm * (am * r2[c] + om * r3[c]);
        a3 += wm * (am * r3[c] + om * r4[c]);
      };
      while (mm <= last) {
        const int upto = std::min(mm + 1, last);
        if (upto > hi) {
          ensure_weights(j, upto);
          hi = hi_[j];
        }
        const double b = bd[mm];
        if (b * r[0] < std::fabs(a0) || b * r[1] < std::fabs(a1) || b * r[2] < std::fabs(a2) ||
            b * r[3] < std::fabs(a3))
          break;
        add_terms(mm++);
        if (mm > last) break;
        add_terms(mm++);
      }
      acc[0] = a0;
      acc[1] = a1;
      acc[2] = a2;
      acc[3] = a3;
      for (int i = 0; i < R; ++i) {
        m[i] = mm;
        live[i] = mm <= end[i];
      }
    }

    for (;;) {
      int top = -1;
      for (int i = 0; i < R; ++i)
        if (live[i]) top = std::max(top, m[i]);
      if (top < 0) break;
      if (top > hi) {
        ensure_weights(j, top);
        hi = hi_[j];
      }
      for (int i = 0; i < R; ++i) {
        if (!live[i]) continue;
        const int mi = m[i];
        if (bd[mi] * r[i] < std::fabs(acc[i])) {
          live[i] = false;
        } else {
          acc[i] += w[mi] * (al[mi] * lo_row[i][j - mi] + oma[mi] * same_row[i][j - mi]);
          live[i] = ++m[i] <= end[i];
        }
      }
    }
    for (int i = 0; i < R && k0 + i <= n; ++i) h[k0 + i][j] = acc[i];
  }
}

long double mutabn::weight_at(int j, int m) const {
  long double w;
  if (!degenerate_share(j, m, step_p_, w))
    w = binomial_weight(j, m, step_log_q_, step_log_p_, log_fact_[j], log_fact_[j - m],
                        log_fact_[m]);
  return w;
}

// Makes the weights and bounds of column j available from m on (and down to
// m when below the computed range), a block at a time.
void mutabn::ensure_weights(int j, int m) {
  const size_t base = static_cast<size_t>(j) * (j + 1) / 2;
  long double* w = &weight_[base];
  double* b = &bound_[base];
  int& lo = lo_[j];
  int& hi = hi_[j];
  auto fill = [&](int from, int to) {
    for (int i = from; i <= to; ++i) {
      w[i] = weight_at(j, i);
      const long double largest_left = (i >= mode_[j] + 2) ? w[i] : peak_[j];
      b[i] = step_finite_ ? static_cast<double>(largest_left * step_scale_) : HUGE_VAL;
    }
  };
  if (hi < lo) {  // nothing computed yet
    lo = m;
    hi = std::min(j, m + 7);
    fill(lo, hi);
    return;
  }
  if (m < lo) {
    fill(m, lo - 1);
    lo = m;
  }
  if (m > hi) {
    const int to = std::min(j, std::max(m, hi + 8));
    fill(hi + 1, to);
    hi = to;
  }
}

void mutabn::restart() {
  // Only rows 0 .. n_cur (and the copy's next row, read as zeros) were
  // ever written.
  for (int k = 0; k <= n_cur + 1 && k < H.dim; ++k) {
    std::fill(H.H[k], H.H[k] + H.dim, 0.0);
    std::fill(H_old.H[k], H_old.H[k] + H_old.dim, 0.0);
  }
  n_cur = 0;
  n_cols = kMaxCols;
}

double mutabn::p_val(int n, int k, int j) {
  while (n_cur < n) {
    std::cout << "We did iterate from n=" << n_cur;
    iterate();
    std::cout << "... to " << n_cur << std::endl;
  }
  if (n_cur == n) return H.H[k][j];
  std::cout << "IMPOSSILE TO UPDATE THE MATRIX" << std::endl;
  return 0.0;
}

void mutab(mutabn& engine, int& n) {
  if (engine.read_mut_rates("mut_rates.txt")) n = engine.n_rates;
}

void mutab() { mutab(My_H, n_loci); }

int verify_H(mutabn& engine, int n) {
  const int cols = engine.n_cols;
  for (int j = 0; j < cols; ++j)
    for (int k = 0; k <= n; ++k) engine.p_val(n, k, j);
  return 1;
}

int verify_H() { return verify_H(My_H, n_loci); }
