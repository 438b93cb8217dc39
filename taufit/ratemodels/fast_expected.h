#ifndef TAUFIT_RATEMODELS_FAST_EXPECTED_H
#define TAUFIT_RATEMODELS_FAST_EXPECTED_H

#include <vector>

#include "taufit/ratemodels/ex_hnum.h"

// The objective of the optimiser paths (--refine, and so --calibrate and the
// test inversion) in double precision, in time linear in the number of hits:
// the hit distribution of the sudden expansion by a recurrence, with its
// derivatives, and the class-by-hit table product as a dense loop.  The
// default path (expected.h) keeps its own single-precision sums; this one
// agrees with it to about 1e-8 in every frequency (the note of the speed
// work gives the measured differences).
//
// Two parts that meet only through hit probabilities, so that any model of
// P(j hits) can use the product: expansion_hits() makes W[j] = P(j hits)
// (and dW/d ln parameter), class_ssd() turns any such W into the expected
// class frequencies and their SSD.

// P(j hits), j = 0 .. count - 1, and optionally its derivatives with respect
// to ln tau, ln theta0, ln theta1.
struct hit_probabilities {
  int count = 0;
  // Entries held in w and d: the first min(count, stored limit) (see below).
  int stored = 0;
  // W fell to the threshold before the series ran out (with a threshold).
  bool complete = true;
  std::vector<double> w;
  std::vector<double> d[3];
};

// Sudden expansion (Rogers and Harpending 1992), W[j] as in expected.cpp:
//   W_j = F_j(theta1) + e^{-tau k1} sum_{k<=j} tau^k/k! [F_{j-k}(theta0) - F_{j-k}(theta1)],
// with F_m(theta) = a r^m, a = 1/(1+theta), r = theta/(1+theta), k1 = 1/r1.
// With p_k = e^{-tau k1} tau^k / k! and U_j(r) = sum_{k<=j} p_k r^{j-k}, the
// sum is a0 U_j(r0) - a1 U_j(r1) and U_j(r) = r U_{j-1}(r) + p_j: linear in
// j instead of quadratic.  p_k is a running product from p_0 = e^{-tau k1},
// or, where that underflows (tau k1 > 700), from one value at the last index
// taken from the log-gamma function and run downward; no per-term exp.
//
// Parameters must be in range (tau, theta0 > 0, theta1 >= theta0).  With
// threshold > 0 the vector stops after its first entry at or below it, and
// also where both stationary series have fallen to 0.001 x threshold or at
// limit entries (complete false when W was still above the threshold), as
// the default path does; with threshold 0, exactly limit entries.  Only the
// first stored_limit entries are kept (the rest only decide where the vector
// ends: a table whose later hit columns are all but zero needs no more).
void expansion_hits(double tau, double theta0, double theta1, double threshold, int limit,
                    bool derivatives, hit_probabilities& out, int stored_limit = 1 << 30);

// The classes of one fit and the model's table laid out hit by hit in double:
// by_hit[j * stride + i] = H[k_i][j], k_i = x[i + 1] (classes i = 0 ..
// K - 2; stride a whole number of blocks of kClassBlock classes, the rest 0).  identity: infinitely
// many sites (the Rogers and Harpending fit), E_i = W[k_i].
struct hit_class_table {
  int classes = 0;
  int hits = 0;  // hit columns in the table (W may have at most this many entries)
  bool identity = false;
  bool usable = false;  // false: no table, or too few rows for the classes
  std::vector<int> k;
  std::vector<double> observed;  // y[i + 1]
  static const int kClassBlock = 8;
  int stride = 0;
  std::vector<double> by_hit;
  // block_from[b]: the first hit column where a class of block b (classes
  // b kClassBlock ..) can have a non-zero H[k][j] (k <= j): the smallest k.
  std::vector<int> block_from;
  // Hit columns past which every H[k_i][j] is below 1e-18: the product stops
  // there (W sums to at most 1, so the rest adds less than 1e-18 to any E).
  int useful = 0;
};

// The table for the matrix model (m) or, with m null, for infinitely many
// sites with classes up to the largest k.
hit_class_table make_hit_class_table(const Ex_HNum* m, const float* x, const float* y, int K);

// SSD = sum_i (E_i - y_i)^2 with E_i = sum_j H[k_i][j] W[j] (an E below 0,
// from rounding, counts as 0).  10 when W has more entries than the table has
// hit columns, or none, or the table is not usable (as the default path
// scores a matrix that is too small).  residuals (E_i - y_i, classes values)
// and jacobian (jacobian[c * classes + i] = dE_i / d ln parameter c, needs
// the derivatives in W) may be null.
double class_ssd(const hit_class_table& t, const hit_probabilities& w, double* residuals,
                 double* jacobian);

#endif
