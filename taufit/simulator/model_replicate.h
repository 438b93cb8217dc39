#ifndef TAUFIT_SIMULATOR_MODEL_REPLICATE_H
#define TAUFIT_SIMULATOR_MODEL_REPLICATE_H

#include "taufit/model/demography.h"
#include "taufit/simulator/simulate_replicate.h"

// Default number of demes of an island plan (the spatial expansion), --demes.
constexpr int kDefaultDemes = 100;

// One data set simulated under any demographic model's genealogy
// (taufit/model/demography.h, demography::genealogy):
// - panmictic: a standard coalescent tree whose dates, in units of the
//   intensity L, are mapped to s = L^-1 (time rescaling); the deme carries
//   the present growth rate per generation, 2 u g;
// - islands: the island genealogy of island_genealogy.h among `demes` demes
//   (its ancestral population of constant size: one epoch without growth).
// The sample, the sites and their rates come from s (its tau, theta0 and
// theta1 are not read).  The per-generation mutation rate is 0.5 theta/N
// with theta the present size of the sample's population (history[0], or
// the deme's).  Writes and returns as simulate_replicate does: 1 when a data
// set was simulated, 0 when nothing could be (an empty or out-of-range plan,
// fewer than two sequences, N not positive, too much sequence memory).
int simulate_model_replicate(const replicate_settings& s,
                             const demography_model::genealogy_plan& plan, int demes, float* x,
                             float* freq, int classes, float& segregating_sites);

#endif
