#ifndef NUMERIC_GAMMA_WEIGHTS_H
#define NUMERIC_GAMMA_WEIGHTS_H

#include <string>

// The check file of the gamma weights, in the working directory.
const char kGammaCheckFile[] = "test_gam.txt";

// Size of the gamma sample drawn by init_gamma_weights in each program.
const int kGammaSampleTaufit = 100000;
const int kGammaSampleMutab = 1000000;

// Fills w[0 .. n-1] with n representative values of the gamma distribution
// with shape alpha and scale 1, ascending: the middle value of each of n
// equally likely classes of a sorted sample of sample_size deviates.
// Returns the text of the check file the programs write as "test_gam.txt"
// (a first line, then "P[k]=<tab>value" per class); the caller writes it.
// n < 1 leaves w untouched and returns "".
std::string init_gamma_weights(double* w, int n, double alpha, int sample_size);

#endif
