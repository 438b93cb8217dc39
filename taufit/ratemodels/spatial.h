#ifndef TAUFIT_RATEMODELS_SPATIAL_H
#define TAUFIT_RATEMODELS_SPATIAL_H

#include <vector>

#include "taufit/ratemodels/ex_hnum.h"

// The spatial (range) expansion: two genes sampled in one deme of an
// infinite-island model of demes of theta1 = 2 N mu linked by M = 2 N m
// migrants per generation, for tau = 2 mu t units before the present; before
// that a single panmictic population of theta0.  Evaluated in double.

struct spatial_params {
  double tau = 0.0;
  double theta0 = 0.0;
  double theta1 = 0.0;
  double M = 0.0;
};

// Smallest tau, theta0 and theta1 an evaluation uses; M stays at or above 0.
constexpr double kSpatialFloor = 1e-7;

// Moves the parameters into the model's range (values that are not numbers
// go to the floor).
void clamp_spatial(spatial_params& p);

// P(j hits) for j = 0 .. n - 1, the probability that the pair differs by j
// mutations under infinitely many sites.  p must be in range.
std::vector<double> spatial_hit_distribution(const spatial_params& p, int n);

// Number of hit classes holding all but `tail` of the probability (at least
// 1, at most limit; limit + 1 when even limit classes leave more).
int spatial_hit_count(const spatial_params& p, double tail, int limit);

// Expected frequencies of k = 0 .. k_count - 1 observed differences:
// sum_j H[k][j] P(j) over the hits the matrix holds.  Empty when the matrix
// cannot hold all but 1e-8 of the hit distribution.
std::vector<double> spatial_expected(const spatial_params& p, const Ex_HNum& matrix, int k_count);

// Sum over classes i = 1 .. K - 1 of (E[x[i]] - y[i])^2, E through the
// matrix, or the hit distribution itself when matrix is null (infinitely
// many sites).  Clamps p first.  10.0 when the matrix is too small.
double spatial_ssd(spatial_params& p, const Ex_HNum* matrix, const float* x, const float* y,
                   int K);

#endif
