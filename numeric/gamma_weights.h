#ifndef NUMERIC_GAMMA_WEIGHTS_H
#define NUMERIC_GAMMA_WEIGHTS_H

// Size of the gamma sample drawn by init_gamma_weights in each program.
const int kGammaSampleTaufit = 100000;
const int kGammaSampleMutab = 1000000;

// Fills w[0 .. n-1] with n representative values of the gamma distribution
// with shape alpha and scale 1, ascending: the middle value of each of n
// equally likely classes of a sorted sample of sample_size deviates.
// Writes the values to "test_gam.txt" (a failed write is reported on the
// console, common/write_check.h).  n < 1 leaves w untouched.
void init_gamma_weights(double* w, int n, double alpha, int sample_size);

#endif
