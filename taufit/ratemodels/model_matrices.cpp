#include "taufit/ratemodels/model_matrices.h"

#include <algorithm>
#include <initializer_list>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "common/status.h"
#include "numeric/log_gamma.h"
#include "numeric/square_table.h"

namespace {

// A class table entry, 0 outside the part that was loaded: tables smaller
// than the builders' hit range then contribute nothing instead of being read
// out of bounds.
inline int usable_rows(const Ex_HNum& h) {
  if (!h.table) return 0;
  return std::min(h.last_diff + 1, h.dim);
}
inline int usable_cols(const Ex_HNum& h) {
  if (!h.table) return 0;
  return std::min(h.n_hits, h.dim);
}

// Log-factorials 0 .. n, taken once so the table builds do not recompute
// them for every entry (same values as factlnl gives one by one).
std::vector<long double> log_factorials(int n) {
  std::vector<long double> f(static_cast<size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) f[i] = factlnl(i);
  return f;
}

// Last row of a model matrix of `total` sites: total + 2.  A class of more
// than 959 sites (a long table, more than any the dialogue makes) would make
// that matrix huge, while its rows past the hit columns are all 0 (more
// differences than hits): then the matrix stops at n_hits + 2.
int model_last_row(int total, int n_hits, std::initializer_list<int> classes) {
  for (int m : classes)
    if (m >= 960) return std::min(total, n_hits) + 2;
  return total + 2;
}

bool all_finite(const float* v, long count) {
  for (long i = 0; i < count; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

}  // namespace

int model_matrix_last_row(int hit_columns, std::initializer_list<int> classes) {
  int total = 0;
  for (int m : classes) total += m;
  return model_last_row(total, hit_columns, classes);
}

// ---------------------------------------------------------------- Bin_pr

Bin_pr::~Bin_pr() { release(); }

void Bin_pr::release() {
  square_table::release(table, n + 1);
  n = -1;
}

float Bin_pr::entry(int j, int k, float p) {
  // A zero power contributes a factor 1 even where the logarithm is
  // infinite (p = 0 or p = 1).
  long double e = 0.0L;
  if (k > 0) e = k * std::log(static_cast<double>(p));
  e = e + factlnl(j) - factlnl(k) - factlnl(j - k);
  if (j - k > 0) e = e + (j - k) * std::log(1.0 - static_cast<double>(p));
  return static_cast<float>(std::exp(e));
}

int Bin_pr::build(int new_n, float p) {
  release();
  if (new_n < 0) return 0;
  table = square_table::allocate<float>(new_n + 1);
  if (!table) return 0;
  n = new_n;
  const double lp = std::log(static_cast<double>(p));
  const double lq = std::log(1.0 - static_cast<double>(p));
  std::vector<long double> lf = log_factorials(n);
  for (int j = 0; j <= n; ++j) {
    for (int k = 0; k <= n; ++k) {
      if (k > j) {
        table[j][k] = 0.0f;
        continue;
      }
      long double e = 0.0L;
      if (k > 0) e = k * lp;
      e = e + lf[j] - lf[k] - lf[j - k];
      if (j - k > 0) e = e + (j - k) * lq;
      table[j][k] = static_cast<float>(std::exp(e));
    }
  }
  return 1;
}

// --------------------------------------------------------------- MULT_pr

MULT_pr::~MULT_pr() { release(); }

void MULT_pr::release() {
  delete[] table;
  table = nullptr;
  n = -1;
}

float MULT_pr::entry(int a, int b, int c, float P1, float P2, float P3) {
  long double e = 0.0L;
  if (a > 0) e = a * std::log(static_cast<double>(P1));
  e = e + factlnl(a + b + c) - factlnl(a) - factlnl(b) - factlnl(c);
  if (b > 0) e = e + b * std::log(static_cast<double>(P2));
  if (c > 0) e = e + c * std::log(static_cast<double>(P3));
  return static_cast<float>(std::exp(e));
}

int MULT_pr::build(int new_n, float P1, float P2, float P3) {
  release();
  if (new_n < 0) return 0;
  const long side = new_n + 1;
  table = new (std::nothrow) float[side * side * side];
  if (!table) return 0;
  n = new_n;
  const double l1 = std::log(static_cast<double>(P1));
  const double l2 = std::log(static_cast<double>(P2));
  const double l3 = std::log(static_cast<double>(P3));
  std::vector<long double> lf = log_factorials(3 * n);
  float* out = table;
  for (int a = 0; a <= n; ++a) {
    for (int b = 0; b <= n; ++b) {
      for (int c = 0; c <= n; ++c) {
        long double e = 0.0L;
        if (a > 0) e = a * l1;
        e = e + lf[a + b + c] - lf[a] - lf[b] - lf[c];
        if (b > 0) e = e + b * l2;
        if (c > 0) e = e + c * l3;
        *out++ = static_cast<float>(std::exp(e));
      }
    }
  }
  return 1;
}

// -------------------------------------------------------------- builders

int BinProb(Ex_HNum& result, int total, int m1, int m2, float r,
            const Ex_HNum& h_m1, const Ex_HNum& h_m2) {
  if (total != m1 + m2) return 0;
  const int n_hits = 200;
  const int last_diff = model_last_row(total, n_hits, {m1, m2});
  const int dim = std::max(last_diff, 200) + 2;
  result.last_diff = last_diff;
  result.n_hits = n_hits;
  if (!result.allocate(dim)) return 0;

  const float b = total / (m1 * r + m2);
  const float r_site = r * b;
  const float p1 = m1 * r_site / total;

  Bin_pr binom;
  if (!binom.build(dim, p1)) {
    result.release();
    return 0;
  }

  // Entries outside the loaded class tables count as 0: the loops stop at
  // the rows and hit columns that exist.
  const int rows1 = usable_rows(h_m1), cols1 = usable_cols(h_m1);
  const int rows2 = usable_rows(h_m2), cols2 = usable_cols(h_m2);

  // More differences than hits is impossible: every inner sum of such a
  // cell is empty, so with finite binomial factors the cell is exactly 0.
  bool finite_split = true;
  for (int j = 0; j <= binom.n && finite_split; ++j)
    finite_split = all_finite(binom.table[j], binom.n + 1);

  for (int d = 0; d <= last_diff; ++d) {
    for (int h = 0; h < n_hits; ++h) {
      if (d > h && finite_split) {
        result.table[d][h] = 0.0f;
        continue;
      }
      double outer = 0.0;
      for (int k = 0; k <= h; ++k) {
        double inner = 0.0;
        const int k2 = h - k;
        if (k < cols1 && k2 < cols2) {
          // d1 <= min(d, m1, k) and d - d1 <= min(m2, h - k)
          int hi = std::min(std::min(d, m1), std::min(k, rows1 - 1));
          int lo = std::max(0, d - std::min(std::min(m2, k2), rows2 - 1));
          for (int d1 = lo; d1 <= hi; ++d1)
            inner += h_m1.table[d1][k] * h_m2.table[d - d1][k2];
        }
        float bin;
        if (h <= binom.n && k <= binom.n) {
          bin = binom.table[h][k];
        } else {
          note() << "BinProb: index out of range (" << h << "," << k << ")\n";
          bin = binom.table[0][0];
        }
        outer += bin * inner;
      }
      result.table[d][h] = static_cast<float>(outer);
    }
  }
  binom.release();
  return 1;
}

int build_three_rate(Ex_HNum& result, int total, int m1, int m2, int m3,
                     float r1, float r2, const Ex_HNum& h_m1,
                     const Ex_HNum& h_m2, const Ex_HNum& h_m3) {
  if (total != m1 + m2 + m3) return 0;
  const int n_hits = 100;
  const int last_diff = model_last_row(total, n_hits, {m1, m2, m3});
  const int dim = std::max(last_diff, 100) + 2;
  result.last_diff = last_diff;
  result.n_hits = n_hits;
  if (!result.allocate(dim)) return 0;

  const float l = 1.0f / (m1 * r1 + m2 + m3 / r2);
  const float q1 = r1 * l;
  const float q3 = l / r2;
  const float P1 = m1 * q1;
  const float P2 = m2 * l;
  const float P3 = m3 * q3;
  const float sum = P1 + P2 + P3;
  if (std::fabs(sum - 1.0f) > 0.0001f)
    note() << "Error in three rate function" << "\n";

  MULT_pr trinom;
  if (!trinom.build(std::min(n_hits + 2, 200), P1, P2, P3)) {
    result.release();
    return 0;
  }

  const int lim1 = std::min(m1, usable_rows(h_m1) - 1);
  const int lim2 = std::min(m2, usable_rows(h_m2) - 1);
  const int lim3 = std::min(m3, usable_rows(h_m3) - 1);
  // Hit-column-major copies of the class tables, so the innermost loop runs
  // through contiguous memory; the values and the order of the sums are the
  // same as reading the tables directly.
  auto columns = [n_hits](const Ex_HNum& t, int lim, int& ncol) {
    ncol = std::min(usable_cols(t), n_hits);
    const int nrow = lim + 1;
    std::vector<float> c(static_cast<size_t>(std::max(ncol, 0)) * std::max(nrow, 0));
    for (int h = 0; h < ncol; ++h)
      for (int d = 0; d < nrow; ++d) c[static_cast<size_t>(h) * nrow + d] = t.table[d][h];
    return c;
  };
  int cols1 = 0, cols2 = 0, cols3 = 0;
  const std::vector<float> c1 = columns(h_m1, lim1, cols1);
  const std::vector<float> c2 = columns(h_m2, lim2, cols2);
  const std::vector<float> c3 = columns(h_m3, lim3, cols3);

  // As in BinProb: a cell with more differences than hits is exactly 0.
  const long side = trinom.n + 1;
  const bool finite_split = all_finite(trinom.table, side * side * side);

  // The cells of kLanes consecutive difference counts d are summed side by
  // side, each lane adding its terms in the order of the plain loops (d1,
  // then d2 ascending) and only those terms (a term outside a lane's range
  // is not added, not added as zero); each lane thus has the bits of the
  // cell-by-cell sum.  With d3 = d - d1 - d2, a lane takes the term of (d1,
  // d2) when 0 <= d3 <= min(h3, m3): the columns of h_m3 are copied with
  // kLanes zeros on both sides so that every lane can read its d3.
  typedef float lanes __attribute__((vector_size(16)));
  typedef int lane_ints __attribute__((vector_size(16)));
  const lane_ints kLane0 = {0, 1, 2, 3}, kLane1 = {4, 5, 6, 7};
  const int kLanes = 8;
  const int pad = kLanes;
  const size_t padded = static_cast<size_t>(lim3 + 1 + 2 * pad);
  std::vector<float> c3_padded(static_cast<size_t>(std::max(cols3, 0)) * padded, 0.0f);
  for (int h3 = 0; h3 < cols3; ++h3)
    std::copy(c3.begin() + static_cast<size_t>(h3) * (lim3 + 1),
              c3.begin() + static_cast<size_t>(h3 + 1) * (lim3 + 1),
              c3_padded.begin() + static_cast<size_t>(h3) * padded + pad);
  for (int d = 0; d <= last_diff; ++d) {
    for (int h = 0; h < n_hits; ++h) {
      if (d > h && finite_split) result.table[d][h] = 0.0f;
    }
  }
  for (int h = 0; h < n_hits; ++h) {
    for (int d0 = 0; d0 <= last_diff; d0 += kLanes) {
      // Lanes whose cells are all exactly 0 (d > h) need no sum.
      if (d0 > h && finite_split) break;
      float outer[kLanes];
      for (int l = 0; l < kLanes; ++l) outer[l] = 0.0f;
      for (int h1 = 0; h1 <= h; ++h1) {
        for (int h2 = 0; h2 <= h - h1; ++h2) {
          const int h3 = h - h1 - h2;
          lanes inner0 = {0.0f, 0.0f, 0.0f, 0.0f}, inner1 = inner0;
          if (h1 < cols1 && h2 < cols2 && h3 < cols3) {
            const float* col1 = c1.data() + static_cast<size_t>(h1) * (lim1 + 1);
            const float* col2 = c2.data() + static_cast<size_t>(h2) * (lim2 + 1);
            const float* col3 = c3_padded.data() + static_cast<size_t>(h3) * padded + pad;
            const int d3_max = std::min(h3, lim3);
            const int d1_top = std::min(std::min(d0 + kLanes - 1, lim1), h1);
            const int d2_top = std::min(std::min(m2, h2), lim2);
            for (int d1 = 0; d1 <= d1_top; ++d1) {
              const float a = col1[d1];
              // d1 + d2 between d0 - d3_max and d0 + kLanes - 1.
              const int d2_lo = std::max(0, d0 - d3_max - d1);
              const int d2_hi = std::min(d2_top, d0 + kLanes - 1 - d1);
              for (int d2 = d2_lo; d2 <= d2_hi; ++d2) {
                const float ab = a * col2[d2];
                // Lane l takes d3 = d0 + l - d1 - d2 = first + l.
                const int first = d0 - d1 - d2;
                const lane_ints e0 = kLane0 + first, e1 = kLane1 + first;
                const lane_ints take0 = (e0 >= 0) & (e0 <= d3_max);
                const lane_ints take1 = (e1 >= 0) & (e1 <= d3_max);
                lanes v0, v1;
                std::memcpy(&v0, col3 + first, sizeof v0);
                std::memcpy(&v1, col3 + first + 4, sizeof v1);
                inner0 = take0 ? inner0 + ab * v0 : inner0;
                inner1 = take1 ? inner1 + ab * v1 : inner1;
              }
            }
          }
          float inner[kLanes];
          std::memcpy(inner, &inner0, sizeof inner0);
          std::memcpy(inner + 4, &inner1, sizeof inner1);
          float tri;
          if (h1 <= trinom.n && h2 <= trinom.n && h3 <= trinom.n) {
            tri = trinom.at(h1, h2, h3);
          } else {
            for (int l = 0; l < kLanes && d0 + l <= last_diff; ++l)
              if (!(d0 + l > h && finite_split))
                note() << "H number: index out of range (" << h1 << "," << h2 << "," << h3
                          << ")\n";
            tri = trinom.at(0, 0, 0);
          }
          for (int l = 0; l < kLanes; ++l) outer[l] += tri * inner[l];
        }
      }
      for (int l = 0; l < kLanes && d0 + l <= last_diff; ++l)
        if (!(d0 + l > h && finite_split)) result.table[d0 + l][h] = outer[l];
    }
  }
  trinom.release();
  return 1;
}
