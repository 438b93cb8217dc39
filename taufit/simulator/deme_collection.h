#ifndef TAUFIT_SIMULATOR_DEME_COLLECTION_H
#define TAUFIT_SIMULATOR_DEME_COLLECTION_H

#include "taufit/simulator/containers.h"
#include "taufit/simulator/deme.h"
#include "taufit/simulator/gamma_rates.h"
#include "taufit/simulator/historical_event.h"
#include "taufit/simulator/migration_matrix.h"
#include "taufit/simulator/tree.h"

// A population of demes with its migration matrix, its dated events, the
// genealogy of its sample and the mutations placed on it.
class TDemeCollection {
 public:
  TDeme* demes = nullptr;
  TEventArray events{1, 10};
  TMigrationMatrix migration_matrix;
  TTree tree;
  int deme_count = 0;
  int mutation_count = 0;

  TDemeCollection() = default;
  TDemeCollection(const TDemeCollection&) = delete;
  TDemeCollection& operator=(const TDemeCollection&) = delete;
  ~TDemeCollection() { delete[] demes; }

  // Copies m and makes one default deme per row, linked to the copy.
  // Returns the number of demes (0 after a message when memory is short).
  int set_migration_matrix(const TMigrationMatrix& m);
  // One value per deme, else 0 and nothing changes.
  int set_deme_sizes(const TIntVect& sizes);
  int set_growth_rates(const TGrowthArray& rates);
  // Adds the events in order and leaves a note of each stored position.
  int set_events(const TEventArray& list);

  // Gives each deme its sample of tips of a new tree.  Returns 0 when the
  // sizes do not match the demes, the sample is empty (message) or memory
  // is short.
  int create_lineages(const TIntVect& sample_sizes);
  // Draws the genealogy: a constant-size coalescent tree whose dates older
  // than T are compressed by ratio, then dated in generations (times N).
  // Returns 0 without drawing when the tree's nodes are missing.
  int build_genealogy(double T, double ratio, const int& N);
  void reset_demes(const TIntVect& sizes, const TGrowthArray& rates);

  // Gives every node a sequence of site_count states: random at the root,
  // then hit down the branches by Poisson numbers of mutations with mean
  // branch length times mu.  Returns the number of mutations placed.  With
  // tips_only only the tips keep their sequences (see mutate_subtree).
  // classes: the rates of three classes of sites (gamma_rates.h) instead of
  // ratio and prop.
  int& sprinkle_mutations(const float& mu, const int& site_count, const char& model, const float& a,
                          const float& ratio, const float& prop, const float& ts,
                          bool tips_only = false, const rate_classes* classes = nullptr);
};

// Gives node and every node below it a sequence, the node's branch carrying
// `mutations` hits; returns the number of mutations on the branches below.
// Hits fall on sites drawn from the run's rates when |a| >= 1e-7 and rates
// exist for site_count sites, otherwise uniformly.  Every model code is
// treated as four-state DNA.  When a sequence cannot be allocated a message
// is printed and nothing more is drawn or placed.  With tips_only the inner
// nodes are left without sequences (their blocks serve later nodes); the
// draws and the tips' sequences are the same.
int mutate_subtree(TNode& node, const float& mu, long& seed, const int& mutations,
                   const int& site_count, const char& model, const float& a, const float& ts,
                   bool tips_only = false);

#endif
