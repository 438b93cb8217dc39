// One data set under a model's genealogy plan (model_replicate.h).
#include "taufit/simulator/model_replicate.h"

#include <cmath>

#include "common/status.h"
#include "taufit/simulator/deme_collection.h"
#include "taufit/simulator/island_genealogy.h"

using demography_model::genealogy_plan;

namespace {

// Each bound is written as a negated comparison so that a NaN, which fails every comparison, is
// rejected along with values out of range.
bool plan_in_range(const genealogy_plan& plan) {
  if (plan.history.empty()) return false;
  for (const auto& e : plan.history)
    if (!(e.theta > 0.0) || !std::isfinite(e.theta) || !std::isfinite(e.growth) ||
        !(e.start >= 0.0))
      return false;
  if (plan.shape == genealogy_plan::kind::islands) {
    // The island genealogy's ancestral population has one constant size.
    if (plan.history.size() != 1 || plan.history[0].growth != 0.0) return false;
    if (!(plan.theta_deme > 0.0) || !(plan.M >= 0.0) || std::isinf(plan.M) ||
        !(plan.islands_until >= 0.0))
      return false;
  } else if (plan.history[0].start != 0.0) {
    // The first epoch has to begin at the present, since its theta and growth are taken below as
    // the sample's current ones.
    return false;
  }
  return true;
}

}  // namespace

int simulate_model_replicate(const replicate_settings& s, const genealogy_plan& plan, int demes,
                             float* x, float* freq, int classes, float& segregating_sites) {
  // The mismatch arrays are filled at indices 1 to L - 1, so with classes = 30, L is 40 and x[1]
  // to x[39] receive 0 to 38; x and freq must have room for that.
  int L = classes + 10;
  if (L > kRunArraySize) L = kRunArraySize;
  const int N = s.pop_size;
  const int n = s.sample_size;
  if (N <= 0 || n < 2 || !plan_in_range(plan)) return 0;
  if (replicate_sequence_bytes(s) > kMaxReplicateBytes) return 0;
  const bool islands = plan.shape == genealogy_plan::kind::islands;
  if (islands && demes < 1) return 0;
  // The sample's population now: the tree's unit is theta_now in s.
  const double theta_now = islands ? plan.theta_deme : plan.history[0].theta;
  // With theta_now = 4 and N = 1000, mu is 0.002, and N generations then span s = 2 * 0.002 * 1000
  // = 4, which is theta_now again.
  const float mu = static_cast<float>(0.5 * theta_now / N);

  TDemeCollection collection;
  TIntVect sample_sizes(10, 10);
  TIntVect deme_sizes(10, 10);
  TGrowthArray growth_rates(10, 10);
  sample_sizes.add(n);
  deme_sizes.add(N);
  // Growth per generation: theta(s) = theta e^(-g s) with s = 2 u t.
  growth_rates.add(islands ? 0.0f : static_cast<float>(plan.history[0].growth * 2.0 * mu));
  collection.set_migration_matrix(TMigrationMatrix(1));
  collection.set_deme_sizes(deme_sizes);
  collection.set_growth_rates(growth_rates);
  if (!collection.create_lineages(sample_sizes)) return 0;

  if (islands) {
    island_model model;
    model.demes = demes;
    model.M = plan.M;
    // Dividing by theta_now turns s into units of N generations: islands_until = 6 with theta_now
    // = 2 merges the demes at 3.
    model.merge_time = plan.islands_until / theta_now;
    model.ancestral_size = plan.history[0].theta / theta_now;
    note() << "\nBuilding  genealogies for simulated data set (range expansion)...\n";
    // Only a negative result is a failure; 0 means a genealogy without migrations.
    if (island_genealogy(collection.tree, model) < 0) return 0;
  } else {
    note() << "\nBuilding  genealogies for simulated data set...\n";
    TTree& tree = collection.tree;
    if (!tree.coalesce()) return 0;
    // Dates of the standard coalescent are intensities L: map each to s,
    // then to the tree's unit theta_now.
    for (int i = n; i <= 2 * n - 2; ++i) {
      const double t = demography_model::time_of_intensity(plan.history, tree.nodes[i].time);
      if (!std::isfinite(t)) return 0;
      tree.nodes[i].time = t / theta_now;
    }
  }
  // Mutations are drawn with a per-generation rate, so the dates must be in generations before
  // sprinkle_mutations runs.
  collection.tree.scale_times(N);

  const int site_count = replicate_sites(s);
  const rate_classes site_classes = classes_of(s);
  const float prop = static_cast<float>(s.m1) / static_cast<float>(s.m1 + s.m2);
  const char data_kind = 2;  // DNA
  // Passing true for tips_only lets inner nodes hand on their sequences; the statistics below read
  // only the sampled tips.
  collection.sprinkle_mutations(mu, site_count, data_kind, s.gamma_alpha, s.rate_ratio, prop,
                                s.transition_rate, true,
                                has_third_class(s) ? &site_classes : nullptr);

  segregating_sites = 0.0f;
  TDeme& deme = collection.demes[0];
  const int sites = site_count > 0 ? site_count : 0;
  // Checked here because count_polymorphic_sites returns 0 for missing sequences too, which would
  // look like a sample without variation.
  if (!deme.samples_have_sequences(sites) || deme.first_sample_sites() != sites) return 0;
  deme.mismatch_distribution(x, freq, n, L);
  segregating_sites = static_cast<float>(deme.count_polymorphic_sites());
  collection.reset_demes(deme_sizes, growth_rates);
  return 1;
}
