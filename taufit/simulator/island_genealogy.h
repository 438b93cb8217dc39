#ifndef TAUFIT_SIMULATOR_ISLAND_GENEALOGY_H
#define TAUFIT_SIMULATOR_ISLAND_GENEALOGY_H

#include "taufit/simulator/tree.h"

// The genealogy of a sample taken in one deme of a finite island model
// (the range expansion): `demes` demes of equal size exchange migrants
// until merge_time; then every lineage is in one ancestral deme of
// relative size ancestral_size.
//
// Time is in units of the deme size (N generations, N the genes of a deme):
// two lineages of one deme coalesce at rate 1, and each lineage leaves its
// deme at rate M / 2 for one of the other demes - 1 demes drawn uniformly.
// In the mutational units of the expected distribution (s = 2 u t, theta1 =
// 2 N u, M = 2 N m) these are the rates 1 / theta1 and M / (2 theta1) per
// lineage, so that a pair in one deme is split at rate M / theta1.  After
// merge_time k lineages coalesce at rate k (k - 1) / 2 / ancestral_size.
struct island_model {
  int demes = 100;
  double M = 0.0;              // 2 N m
  double merge_time = 0.0;     // tau / theta1
  double ancestral_size = 1.0; // theta0 / theta1
};

// Draws the dates and topology of tree (tip_count tips already allocated,
// all sampled in deme 0) from the calling thread's uniform stream: nodes
// tip_count .. 2 tip_count - 2 in the order they join, the root last.
// Returns the number of migrations drawn, or -1 (nothing drawn) when the
// tree has no nodes or the model is out of range (fewer than one deme, M or
// merge_time negative or not a number, ancestral_size not positive).
long island_genealogy(TTree& tree, const island_model& model);

#endif
