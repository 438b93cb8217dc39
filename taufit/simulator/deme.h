#ifndef TAUFIT_SIMULATOR_DEME_H
#define TAUFIT_SIMULATOR_DEME_H

#include "taufit/simulator/migration_matrix.h"
#include "taufit/simulator/node.h"
#include "taufit/simulator/tree.h"

// One deme of a deme collection, with its lineages and its own sampled tips.
class TDeme {
 public:
  TMigrationMatrix* migration_matrix = nullptr;  // the collection's, not owned
  float growth_rate = 0.0f;
  int deme_size = 1;
  int sample_size = 0;
  int lineage_count = 0;
  TListNode lineages;  // lineages present, room for every tip of the collection
  TListNode samples;   // the deme's tips in order
  int deme_id = 0;

  TDeme() = default;
  TDeme(const TDeme& d) { *this = d; }
  // Copies the fields; the lists get their own arrays pointing to the same
  // nodes.
  TDeme& operator=(const TDeme& d);

  // Tips first .. first + sample_size - 1 of the tree become this deme's
  // samples and first lineages; the lineage list has room for total entries.
  // Returns 0 (lists untouched where missing) when a list cannot be made or
  // the tips are not in the tree.
  int assign_lineages(TTree& tree, int first, int total);
  // Back to the sampled lineages.
  void reset();

  // Mismatch distribution of the samples into x[1 .. L-1], freq[1 .. L-1]:
  // x[i] = i - 1 and freq[i] the share of pairs that differ at i - 1 sites.
  // Returns 1 when written; 0 when the sample size differs from n (after a
  // message) or the samples have no complete sequences (nothing written).
  int mismatch_distribution(float* x, float* freq, int n, int L);
  // Number of sites at which not all samples carry the same state.
  int count_polymorphic_sites();
  // True when every sample holds a sequence of `sites` states.
  bool samples_have_sequences(int sites) const;
  // Site count of the first sample (0 without samples).
  int first_sample_sites() const;
};

#endif
