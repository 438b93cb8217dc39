// One data set under the range expansion: the island genealogy dated in
// generations, then the mutations and the mismatch distribution as for the
// sudden expansion (simulate_replicate.cpp).
#include "taufit/simulator/spatial_replicate.h"

#include <cmath>

#include "common/status.h"
#include "taufit/simulator/deme_collection.h"
#include "taufit/simulator/island_genealogy.h"

int simulate_spatial_replicate(const replicate_settings& s, double M, int demes, float* x,
                               float* freq, int classes, float& segregating_sites) {
  int L = classes + 10;
  if (L > kRunArraySize) L = kRunArraySize;
  const int N = s.pop_size;
  const int n = s.sample_size;
  const double theta0 = s.theta0, theta1 = s.theta1, tau = s.tau;
  if (!(theta1 > 0.0) || N <= 0 || n < 2) return 0;
  if (!(M >= 0.0) || std::isinf(M) || demes < 1) return 0;
  if (replicate_sequence_bytes(s) > kMaxReplicateBytes) return 0;

  // The sample's deme holds the tips; the other demes need no storage.
  TDemeCollection collection;
  TIntVect sample_sizes(10, 10);
  TIntVect deme_sizes(10, 10);
  TGrowthArray growth_rates(10, 10);
  sample_sizes.add(n);
  deme_sizes.add(N);
  growth_rates.add(0.0f);
  collection.set_migration_matrix(TMigrationMatrix(1));
  collection.set_deme_sizes(deme_sizes);
  collection.set_growth_rates(growth_rates);
  if (!collection.create_lineages(sample_sizes)) return 0;

  // Per-generation mutation rate of a deme of N genes, theta1 = 2 N mu.
  const float mu = static_cast<float>(0.5 * theta1 / N);
  island_model model;
  model.demes = demes;
  model.M = M;
  model.merge_time = tau / theta1;
  model.ancestral_size = theta0 > 0.0 ? theta0 / theta1 : 1e-12;
  note() << "\nBuilding  genealogies for simulated data set (range expansion)...\n";
  if (island_genealogy(collection.tree, model) < 0) return 0;
  collection.tree.scale_times(N);

  const int site_count = replicate_sites(s);
  const rate_classes site_classes = classes_of(s);
  const float prop = static_cast<float>(s.m1) / static_cast<float>(s.m1 + s.m2);
  const char data_kind = 2;  // DNA
  collection.sprinkle_mutations(mu, site_count, data_kind, s.gamma_alpha, s.rate_ratio, prop,
                                s.transition_rate, false,
                                has_third_class(s) ? &site_classes : nullptr);

  segregating_sites = 0.0f;
  TDeme& deme = collection.demes[0];
  const int sites = site_count > 0 ? site_count : 0;
  if (!deme.samples_have_sequences(sites) || deme.first_sample_sites() != sites) return 0;
  deme.mismatch_distribution(x, freq, n, L);
  segregating_sites = static_cast<float>(deme.count_polymorphic_sites());
  return 1;
}
