#ifndef TAUFIT_RATEMODELS_MODEL_MATRICES_H
#define TAUFIT_RATEMODELS_MODEL_MATRICES_H

#include <initializer_list>

#include "taufit/ratemodels/ex_hnum.h"

// Binomial table B[j][k] = C(j, k) p^k (1 - p)^(j - k) for k <= j, 0 above
// the diagonal: the chance that k of j hits fall on the first rate class.
class Bin_pr {
 public:
  float** table = nullptr;  // n + 1 rows of n + 1 values
  int n = -1;               // last index of both dimensions

  Bin_pr() = default;
  ~Bin_pr();
  Bin_pr(const Bin_pr&) = delete;
  Bin_pr& operator=(const Bin_pr&) = delete;

  // 1 = filled, 0 = out of memory (nothing left allocated).
  int build(int n, float p);
  static float entry(int j, int k, float p);
  void release();
};

// Trinomial table T[a][b][c] = (a+b+c)! / (a! b! c!) P1^a P2^b P3^c.
class MULT_pr {
 public:
  float* table = nullptr;  // (n + 1)^3 values, a-major
  int n = -1;              // last index of each dimension

  MULT_pr() = default;
  ~MULT_pr();
  MULT_pr(const MULT_pr&) = delete;
  MULT_pr& operator=(const MULT_pr&) = delete;

  // 1 = filled, 0 = out of memory (nothing left allocated).
  int build(int n, float P1, float P2, float P3);
  static float entry(int a, int b, int c, float P1, float P2, float P3);
  float at(int a, int b, int c) const {
    return table[(static_cast<long>(a) * (n + 1) + b) * (n + 1) + c];
  }
  void release();
};

// Two rate classes: m1 sites at relative rate r, m2 sites at rate 1.  Each
// hit falls on class 1 with probability p1 = m1 r / (m1 r + m2), so
//   H[d][h] = sum_{k=0..h} B[h][k] sum_{d1} H_m1[d1][k] H_m2[d - d1][h - k]
// (B the binomial table of p1; the three-class form below is the same with
// the trinomial split of the hits).
// Fills `result` (rows 0 .. total + 2, columns 0 .. 199).  1 = built,
// 0 = site counts do not add up or out of memory (result left empty then).
int BinProb(Ex_HNum& result, int total, int m1, int m2, float r,
            const Ex_HNum& h_m1, const Ex_HNum& h_m2);

// Last row of the matrix BinProb (hit_columns 200) or build_three_rate
// (hit_columns 100) builds for classes of these sizes: the most differences
// a fit over it may count.
int model_matrix_last_row(int hit_columns, std::initializer_list<int> classes);

// Three rate classes: m1 sites at rate r1, m2 at rate 1, m3 at rate 1/r2.
// Fills `result` (rows 0 .. total + 2, columns 0 .. 99).  1 or 0 likewise.
int build_three_rate(Ex_HNum& result, int total, int m1, int m2, int m3,
                     float r1, float r2, const Ex_HNum& h_m1,
                     const Ex_HNum& h_m2, const Ex_HNum& h_m3);

#endif
