// One data set simulated under the sudden expansion and mutation model of
// its settings.
#include "taufit/simulator/simulate_replicate.h"

#include <iostream>

#include "common/status.h"
#include "numeric/int_range.h"
#include "taufit/simulator/deme_collection.h"

bool has_third_class(const replicate_settings& s) {
  // The negated comparison makes the default -1, zero and NaN all count as no gamma shape; a
  // positive shape rules the third class out even when m3 and third_rate are set.
  return s.m3 > 0 && s.third_rate > 0.0f && !(s.gamma_alpha > 0.0f);
}

// Copies m3 and third_rate unconditionally, so the result is meant to be passed on only when
// has_third_class holds, as simulate_replicate does.
rate_classes classes_of(const replicate_settings& s) {
  rate_classes c;
  c.m1 = s.m1;
  c.m2 = s.m2;
  c.m3 = s.m3;
  c.r1 = s.rate_ratio;
  c.r3 = s.third_rate;
  return c;
}

int replicate_sites(const replicate_settings& s) {
  return s.m1 + s.m2 + (has_third_class(s) ? s.m3 : 0);
}

long long replicate_sequence_bytes(const replicate_settings& s) {
  // 64-bit arithmetic keeps large settings from overflowing the product: 1000 sequences at 10000
  // sites give 1999 * 10000 * 4 = 79960000 bytes.
  const long long nodes = 2LL * (s.sample_size > 0 ? s.sample_size : 0) - 1;
  const long long sites = static_cast<long long>(s.m1) + s.m2 + (has_third_class(s) ? s.m3 : 0);
  // An empty sample gives -1 nodes and ends here. The 0 returned also passes the caller's memory
  // limit, so having no sites does not stop a replicate there.
  if (nodes <= 0 || sites <= 0) return 0;
  return nodes * sites * 4;
}

int simulate_replicate(const replicate_settings& s, float* x, float* freq, int classes,
                       float& segregating_sites) {
  // The run arrays hold kRunArraySize entries.
  int L = classes + 10;
  // L is an exclusive bound: 3999 classes give 4009, while 4005 would give 4015 and is cut to
  // 4010.
  if (L > kRunArraySize) L = kRunArraySize;
  const int N = s.pop_size;
  const int n = s.sample_size;
  const float theta0 = s.theta0, theta1 = s.theta1, tau = s.tau;

  TDemeCollection collection;
  TEventArray event_list(10, 10);
  TIntVect deme_sizes(10, 10);
  TGrowthArray growth_rates(10, 10);
  TIntVect sample_sizes(10, 10);
  TMigrationMatrix migration(1);
  deme_sizes.add(N);
  growth_rates.add(0.0f);
  sample_sizes.add(n);
  migration(0, 0) = 0.0;

  // Nothing to simulate without a positive theta1 and population size, and a
  // sample without a pair has no mismatch distribution.
  if (!(theta1 > 0.0f) || N <= 0 || n < 2) return 0;
  if (replicate_sequence_bytes(s) > kMaxReplicateBytes) return 0;

  // Solves theta1 = 2 N mu for mu; the checks above keep N from being zero. With theta1 = 10 and N
  // = 1000, mu is 0.005, and tau = 3 then dates the expansion at generation 300.
  const float mu = static_cast<float>(0.5 * theta1 / N);
  THistoricalEvent expansion{};
  // Generations since the expansion, t = tau / (2 mu), truncated.
  expansion.time = clamp_to_int(0.5 * tau / mu);
  // Source and sink are the same deme and no migrants move, so the event only changes the size.
  expansion.source = 0;
  expansion.sink = 0;
  expansion.migrants = 0.0f;
  // Keeps the relative size before the expansion at 1/N or more: with N = 1000, theta0 = 0 gives
  // 0.001 instead of 0.
  const float floor_size = 1.0f / static_cast<float>(N);
  expansion.new_size = theta0 / theta1;
  if (expansion.new_size < floor_size) expansion.new_size = floor_size;
  expansion.new_growth_rate = 0.0f;
  event_list.add(expansion);

  const int site_count = replicate_sites(s);
  // The first class's share of the m1 + m2 sites only; m3 sites do not enter it, so 30 and 70 give
  // 0.3 whatever m3 is.
  const float prop = static_cast<float>(s.m1) / static_cast<float>(s.m1 + s.m2);
  const rate_classes site_classes = classes_of(s);
  const float r = s.rate_ratio;
  const float a = s.gamma_alpha;
  const char data_kind = 2;  // DNA

  collection.set_migration_matrix(migration);
  collection.set_deme_sizes(deme_sizes);
  collection.set_growth_rates(growth_rates);
  collection.set_events(event_list);
  collection.create_lineages(sample_sizes);

  note() << "\nBuilding  genealogies for simulated data set...\n";
  // The expansion's age in units of N generations, which equals tau / theta1: 300 generations at N
  // = 1000 are 0.3.
  const double T = 0.5 * tau / (static_cast<double>(N) * mu);
  const double R = static_cast<double>(theta0) / static_cast<double>(theta1);
  collection.build_genealogy(T, R, N);
  // Only the tips' sequences are read below (the sample's statistics).
  collection.sprinkle_mutations(mu, site_count, data_kind, a, r, prop, s.transition_rate, true,
                                has_third_class(s) ? &site_classes : nullptr);

  segregating_sites = 0.0f;
  int simulated = 1;
  if (collection.deme_count >= 1) {
    TDeme& deme = collection.demes[0];
    // Exhausted memory leaves samples without sequences: nothing to report.
    if (deme.samples_have_sequences(site_count > 0 ? site_count : 0) &&
        deme.first_sample_sites() == (site_count > 0 ? site_count : 0) && collection.tree.nodes) {
      deme.mismatch_distribution(x, freq, n, L);
      segregating_sites = static_cast<float>(deme.count_polymorphic_sites());
    } else {
      // x and freq keep the caller's values on this path, so they must not be read after a return
      // of 0.
      simulated = 0;
    }
  } else {
    simulated = 0;
  }
  collection.reset_demes(deme_sizes, growth_rates);
  return simulated;
}
