#ifndef TAUFIT_SIMULATOR_SPATIAL_REPLICATE_H
#define TAUFIT_SIMULATOR_SPATIAL_REPLICATE_H

#include "taufit/simulator/simulate_replicate.h"

// Default number of demes of the simulated range expansion.
constexpr int kDefaultDemes = 100;

// One data set simulated under the range expansion: s's tau, theta0 and
// theta1 (the size of one deme), M = 2 N m migrants per generation among
// `demes` demes (island_genealogy.h), the sample of s.sample_size genes
// from one deme, and s's mutation model.  Writes and returns as
// simulate_replicate does; 0 also when M is negative or demes below 1.
int simulate_spatial_replicate(const replicate_settings& s, double M, int demes, float* x,
                               float* freq, int classes, float& segregating_sites);

#endif
