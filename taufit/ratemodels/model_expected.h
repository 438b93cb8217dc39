#ifndef TAUFIT_RATEMODELS_MODEL_EXPECTED_H
#define TAUFIT_RATEMODELS_MODEL_EXPECTED_H

#include <vector>

#include "taufit/model/demography.h"
#include "taufit/ratemodels/ex_hnum.h"
#include "taufit/ratemodels/fast_expected.h"

// A demographic model's expected mismatch distribution through a model
// matrix: E[k] = sum_j H[k][j] P(j), P the model's hit distribution
// (taufit/model/demography.h), in double precision.

// Hit classes that hold all but 1e-8 of the distribution, at most the
// matrix's hit columns: the distribution itself, or empty when the matrix
// cannot hold it.
std::vector<double> held_hits(const demography_model::demography& model,
                              const std::vector<double>& p, int columns);

// Whether the matrix holds all but 1e-8 of the hit distribution at p.
bool matrix_holds(const demography_model::demography& model, const std::vector<double>& p,
                  const Ex_HNum& matrix);

// The reach of the matrix along parameter i from p (the others held): the
// lowest value above p[i], found to a relative 1e-6 by bisection on the
// logarithm, at which the matrix no longer holds the hit distribution.  0
// when it holds it up to `limit`; p[i] when it does not hold it at p.  A
// fit cannot go beyond it (the SSD is 10 there), so an estimate there is
// set by the table's size, not by the data.
double table_reach(const demography_model::demography& model, const std::vector<double>& p,
                   size_t i, const Ex_HNum& matrix, double limit);

// Expected frequencies of k = 0 .. k_count - 1 observed differences; empty
// when the matrix cannot hold all but 1e-8 of the hit distribution.
std::vector<double> model_expected(const demography_model::demography& model,
                                   const std::vector<double>& p, const Ex_HNum& matrix,
                                   int k_count);

// Sum over classes i = 1 .. K - 1 of (E[x[i]] - y[i])^2, E through the
// matrix, or the hit distribution itself when matrix is null (infinitely
// many sites).  Clamps p first.  10.0 when the matrix is too small.
double model_ssd(const demography_model::demography& model, std::vector<double>& p,
                 const Ex_HNum* matrix, const float* x, const float* y, int K);

// The same SSD for many points of one fit, faster: the classes' table laid
// out hit by hit once (fast_expected.h), the hit distribution computed once
// per point at the length it needs (the length of the last point as the
// first guess), and the product by class_ssd.  It differs from model_ssd
// only by the terms class_ssd leaves out (H entries below 1e-18): below
// 1e-15 in the SSD.  Not shared between threads (it keeps its last length).
class model_objective_table {
 public:
  // The classes x[i], frequencies y[i], i = 1 .. K - 1; the matrix (null:
  // infinitely many sites) must outlive the object.
  model_objective_table(const Ex_HNum* matrix, const float* x, const float* y, int K);
  // The SSD at p (clamped first, as model_ssd); with residuals, E_i - y_i
  // of each class i = 1 .. K - 1 at [i - 1] (all sqrt(10 / classes) when the
  // matrix is too small, so that their squares sum to the SSD of 10).
  double ssd(const demography_model::demography& model, std::vector<double>& p,
             std::vector<double>* residuals);
  int classes() const { return classes_; }

 private:
  const Ex_HNum* matrix_;
  std::vector<float> x_, y_;
  int K_ = 0;
  int classes_ = 0;
  int k_count_ = 0;
  hit_class_table table_;
  hit_probabilities w_;
  int length_ = 64;
};

#endif
