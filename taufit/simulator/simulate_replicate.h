#ifndef TAUFIT_SIMULATOR_SIMULATE_REPLICATE_H
#define TAUFIT_SIMULATOR_SIMULATE_REPLICATE_H

#include "taufit/simulator/gamma_rates.h"

// Number of floats of a run's arrays x, y and z (classes 1 .. 109).
constexpr int kRunArraySize = 4010;
// Classes a run can fit: 99 for an input of at most 99 count lines (the
// arrays' first 110 entries, as always); up to 3999 for longer inputs whose
// model has the hit columns for them.
constexpr int kMaxClasses = 3999;

// What one simulated data set is drawn under: the sudden expansion in
// mutational units, the sample and the mutation model.
struct replicate_settings {
  float tau = 0.0f;
  float theta0 = 0.0f;
  float theta1 = 0.0f;
  int pop_size = 0;            // N, diploid population size after the expansion
  int sample_size = 0;         // sequences drawn
  int m1 = 0;                  // sites of the first rate class
  int m2 = 0;                  // sites of the second rate class
  float rate_ratio = 0.0f;     // rate of the first class relative to the second
  float gamma_alpha = -1.0f;   // shape of gamma-distributed rates; -1: two classes
  float transition_rate = 0.95f;
  // A third class (the four-rate model's): m3 sites at third_rate relative to
  // the m2 sites, after them; 0: none (m1 + m2 sites in two classes).
  int m3 = 0;
  float third_rate = 0.0f;
};

// Whether s has three rate classes (m3 > 0, third_rate > 0, no gamma
// shape), and their layout; the sites simulated, m1 + m2 (+ m3 then).
bool has_third_class(const replicate_settings& s);
rate_classes classes_of(const replicate_settings& s);
int replicate_sites(const replicate_settings& s);

// Memory one replicate takes for its sequences: every node of the
// genealogy (2n - 1 of them) holds one 4-byte state per site, m1 + m2
// sites.  A replicate needing more than kMaxReplicateBytes is not simulated:
// the allocation would succeed on paper and then exhaust the machine.
constexpr long long kMaxReplicateBytes = 1LL << 30;
long long replicate_sequence_bytes(const replicate_settings& s);

// Simulates a sample under s and writes its mismatch distribution into
// x[1 .. L-1] (classes) and freq[1 .. L-1] (frequencies), L = min(classes +
// 10, kRunArraySize).  Returns 1 when a data set was simulated (then
// segregating_sites = its polymorphic sites), 0 when nothing could be:
// theta1 or N not positive, fewer than two sequences or more sequence
// memory than kMaxReplicateBytes (segregating_sites untouched), or
// exhausted memory (segregating_sites = 0).
int simulate_replicate(const replicate_settings& s, float* x, float* freq, int classes,
                       float& segregating_sites);

#endif
