#include "mutab/mutabn.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "common/run_exit.h"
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
  rates = new double[kMaxRates]();
  H.create(mat_size);
  H_old.create(mat_size);
}

mutabn::~mutabn() {
  delete[] alph;
  delete[] rates;
  H.delete_H();
  H_old.delete_H();
}

int mutabn::read_mut_rates(const char* file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return 0;
  n_rates = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    rates[n_rates] = std::atof(line.c_str());
    ++n_rates;
    if (n_rates >= kMaxRates) return 0;  // 1000 sites: too many
  }
  double sum = 0.0;
  for (int i = 0; i < n_rates; ++i) sum += rates[i];
  // Also refuses a sum that is not a number.
  if (!(sum >= 1e-05)) return 0;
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
  copy_matrix();
  const double p = new_site_share(n_new);
  if (term_by_term)
    step_term_by_term(p);
  else
    step_fast(p);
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
    lo_.resize(kMaxCols + 2);
    hi_.resize(kMaxCols + 2);
    mode_.resize(kMaxCols + 2);
    peak_.resize(kMaxCols + 2);
  }

  // Bounds of the factors other than the weight.
  bool finite = (p >= 0.0 && p <= 1.0);
  double mix = 0.0;  // max |alph| + |1 - alph|
  for (int m = 0; m <= C; ++m) {
    const double a = std::fabs(alph[m]) + std::fabs(1 - alph[m]);
    if (!std::isfinite(a)) finite = false;
    mix = std::max(mix, a);
  }
  double old_max = 0.0;
  for (int i = 0; i <= n; ++i) {
    const double* row = H_old.H[i];
    int last = -1;
    for (int c = 0; c <= C; ++c) {
      const double v = row[c];
      if (v != 0.0) last = c;  // NaN counts as non-zero
      if (!std::isfinite(v)) finite = false;
      old_max = std::max(old_max, std::fabs(v));
    }
    last_nonzero_[i] = last;
  }
  // Anything not finite could turn a zero entry into NaN: then no term is
  // skipped and no sum stops early.
  if (!finite)
    for (int i = 0; i <= n; ++i) last_nonzero_[i] = C;

  step_p_ = p;
  step_degenerate_ = (p == 0.0 || p == 1.0);
  step_log_q_ = step_degenerate_ ? 0.0 : std::log(1.0 - p);
  step_log_p_ = step_degenerate_ ? 0.0 : std::log(p);
  // 2^58: a quarter unit of the last place is 2^-55 of the value, 8 to spare.
  step_scale_ = static_cast<long double>(mix) * old_max * 0x1p58L;
  step_finite_ = finite;
  for (int j = 0; j <= C; ++j) {
    lo_[j] = 0;
    hi_[j] = -1;
    int mode = 0;
    if (finite) {
      const double centre = std::floor((j + 1) * p);
      mode = centre >= j ? j : static_cast<int>(centre);
    }
    mode_[j] = mode;
    long double peak = 0.0L;
    for (int m = std::max(0, mode - 2); m <= std::min(j, mode + 2); ++m)
      peak = std::max(peak, weight_at(j, m));
    peak_[j] = peak;
  }

  double* const* h = H.H;
  double* const* old = H_old.H;
  for (int j = 1; j <= C; ++j) {
    const size_t base = static_cast<size_t>(j) * (j + 1) / 2;
    const long double* w = &weight_[base];
    const double* b = &bound_[base];
    const double* o0 = old[0];
    const int m_start = std::max(0, j - last_nonzero_[0]);
    const int m_end = j;
    double acc = 0;
    if (m_start <= m_end) ensure_weights(j, m_start);
    for (int m = m_start; m <= m_end; ++m) {
      if (m > hi_[j]) ensure_weights(j, m);
      if (b[m] < std::fabs(acc)) break;
      acc += w[m] * (1 - alph[m]) * o0[j - m];
    }
    h[0][j] = acc;
  }
  h[0][0] = 1;
  // Rows in pairs: two independent sums in flight hide the latency of the
  // long double additions; each sum still takes its terms in order.
  for (int k = 1; k <= n; k += 2) {
    const bool pair = (k + 1 <= n);
    const double* a_lo = old[k - 1];
    const double* a_same = old[k];
    const double* b_same = pair ? old[k + 1] : nullptr;
    const int a_last = std::max(last_nonzero_[k - 1], last_nonzero_[k]);
    const int b_last = pair ? std::max(last_nonzero_[k], last_nonzero_[k + 1]) : 0;
    for (int j = 0; j <= C; ++j) {
      const size_t base = static_cast<size_t>(j) * (j + 1) / 2;
      const long double* w = &weight_[base];
      const double* bd = &bound_[base];
      int ma = std::max(0, j - a_last);
      const int a_end = j - k + 1;
      double a_acc = 0;
      int mb = 0, b_end = -1;
      double b_acc = 0;
      if (pair) {
        mb = std::max(0, j - b_last);
        b_end = j - k;
      }
      const int first = std::min(ma <= a_end ? ma : j + 1, mb <= b_end ? mb : j + 1);
      if (first <= j) ensure_weights(j, first);
      int hi = hi_[j];
      bool a_live = ma <= a_end;
      bool b_live = mb <= b_end;
      while (a_live && b_live) {
        const int top = std::max(ma, mb);
        if (top > hi) {
          ensure_weights(j, top);
          hi = hi_[j];
        }
        if (bd[ma] < std::fabs(a_acc)) {
          a_live = false;
        } else {
          a_acc += w[ma] * (alph[ma] * a_lo[j - ma] + (1 - alph[ma]) * a_same[j - ma]);
          a_live = ++ma <= a_end;
        }
        if (bd[mb] < std::fabs(b_acc)) {
          b_live = false;
        } else {
          b_acc += w[mb] * (alph[mb] * a_same[j - mb] + (1 - alph[mb]) * b_same[j - mb]);
          b_live = ++mb <= b_end;
        }
      }
      for (; a_live && ma <= a_end; ++ma) {
        if (ma > hi) {
          ensure_weights(j, ma);
          hi = hi_[j];
        }
        if (bd[ma] < std::fabs(a_acc)) break;
        a_acc += w[ma] * (alph[ma] * a_lo[j - ma] + (1 - alph[ma]) * a_same[j - ma]);
      }
      for (; b_live && mb <= b_end; ++mb) {
        if (mb > hi) {
          ensure_weights(j, mb);
          hi = hi_[j];
        }
        if (bd[mb] < std::fabs(b_acc)) break;
        b_acc += w[mb] * (alph[mb] * a_same[j - mb] + (1 - alph[mb]) * b_same[j - mb]);
      }
      h[k][j] = a_acc;
      if (pair) h[k + 1][j] = b_acc;
    }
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
    hi = std::min(j, m + 15);
    fill(lo, hi);
    return;
  }
  if (m < lo) {
    fill(m, lo - 1);
    lo = m;
  }
  if (m > hi) {
    const int to = std::min(j, std::max(m, hi + 16));
    fill(hi + 1, to);
    hi = to;
  }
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
