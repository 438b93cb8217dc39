#ifndef TAUFIT_RATEMODELS_EXPECTED_H
#define TAUFIT_RATEMODELS_EXPECTED_H

#include <vector>

#include "taufit/ratemodels/ex_hnum.h"

// The sudden-expansion model evaluated on plain data.  The estimation record
// derives from both structs below and forwards its members here.

// Parameters in mutational units: tau = 2 mu t since the expansion, theta0 =
// 2 N0 mu before it, theta1 = 2 N1 mu after it.  Every evaluation moves
// values outside the model's range to its edge and writes them back (tau and
// theta0 at least 1e-7, theta1 at least theta0): the least-squares search
// relies on this to pull a trial step back into range.
struct expansion_params {
  float tau = 0.0f;
  float theta0 = 0.0f;
  float theta1 = 0.0f;
};

// Work storage of expected_mismatch: the Watterson vector W[j] and the
// stationary series F_j(theta0), F_j(theta1) (see expected.cpp), each of
// kSeriesCapacity entries once allocated.  The stationary series are written
// there only by the wide form of an evaluation (exp(-tau k1) below the
// single-precision range); the usual form keeps its own in reuse.
struct expansion_series {
  static const int kSeriesCapacity = 1005;
  std::vector<float> watterson;
  std::vector<float> stationary0;
  std::vector<float> stationary1;

  // Work kept between evaluations so that an unchanged input is not worked
  // out again (see expected.cpp).  Only fill_watterson_vector reads it; the
  // results are bit for bit those of a fresh evaluation.
  struct reuse_state {
    static const int kSlots = 4;
    static const int kVectorSlots = 8;
    unsigned long clock = 0;  // stamps the slots for least-recent replacement
    // F_n(theta1) and F_n(theta0) - F_n(theta1) for two thetas, n < n.
    struct stationary_slot {
      unsigned long used = 0;
      float theta0 = 0.0f, theta1 = 0.0f, eps = 0.0f;
      int n = 0;
      std::vector<float> series1, difference;
    };
    // tau^k / k! by the running product, k < terms.
    struct poisson_slot {
      unsigned long used = 0;
      float tau = 0.0f;
      std::vector<float> values;
    };
    // A Watterson vector: parameters, threshold, last index, the final
    // value tested against the threshold, and the entries 0 .. last.
    struct vector_slot {
      unsigned long used = 0;
      float tau = 0.0f, theta0 = 0.0f, theta1 = 0.0f, threshold = 0.0f;
      int last = -1;
      float final_value = 0.0f;
      std::vector<float> values;
    };
    stationary_slot stationary[kSlots];
    poisson_slot poisson[kSlots];
    vector_slot vectors[kVectorSlots];
  };
  reuse_state reuse;
};

// Probability of i differences between two sequences under infinitely many
// sites (Rogers and Harpending), term by term.
float expansion_probability(expansion_params& p, int i);

// Fills the stationary series and the Watterson vector up to the entry where
// it falls to threshold; last = index of the last entry written (-1: none).
void fill_watterson_vector(expansion_params& p, expansion_series& s, float threshold,
                           int& last);

// Sum over classes i = 1 .. K - 1 of (expected - y[i])^2, the expected
// frequency of x[i] differences mixing the Watterson vector through the
// model matrix.  1.0 without series storage, 10.0 when the matrix is too
// small (after a console message).
float expected_mismatch(expansion_params& p, expansion_series& s, const Ex_HNum& matrix,
                        const float* x, const float* y, int K);

// The same sum under infinitely many sites, without a matrix.
float expected_mismatch_rh(expansion_params& p, const float* x, const float* y, int K);

// Expected frequency of k differences through the model matrix, from
// expansion_probability term by term.
float expected_frequency(expansion_params& p, const Ex_HNum& matrix, int k);

#endif
