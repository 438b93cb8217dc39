/*
 * Sets up a population of demes and draws the genealogy of its sample. set_migration_matrix comes
 * first, because it fixes deme_count, against which the other setters check their arrays.
 * create_lineages then allocates the tree and hands out its tips, and build_genealogy joins them
 * and dates the nodes. reset_demes puts sizes, growth rates and lineage lists back for another
 * run.
 */
#include "taufit/simulator/deme_collection.h"

#include <iostream>

#include "common/status.h"
#include "taufit/simulator/allocation.h"

int TDemeCollection::set_migration_matrix(const TMigrationMatrix& m) {
  migration_matrix = m;
  const int n = m.size > 0 ? m.size : 0;
  if (n != deme_count) {
    delete[] demes;
    demes = nullptr;
    deme_count = 0;
    if (n > 0) {
      demes = simulator_alloc::new_array<TDeme>(static_cast<std::size_t>(n));
      if (!demes) {
        note() << "TDemeCollection::set_migration_matrix : unable to allocate memory"
                  << "\n";
        return 0;
      }
      deme_count = n;
    }
  }
  // Demes go back to defaults even when their number is unchanged, so sizes, growth rates and
  // samples have to be set again afterwards.
  for (int i = 0; i < deme_count; ++i) {
    TDeme fresh;
    fresh.migration_matrix = &migration_matrix;
    fresh.deme_id = i;
    demes[i] = fresh;
  }
  return deme_count;
}

int TDemeCollection::set_deme_sizes(const TIntVect& sizes) {
  if (sizes.count != deme_count) return 0;
  for (int i = 0; i < deme_count; ++i) demes[i].deme_size = sizes[i];
  return 1;
}

int TDemeCollection::set_growth_rates(const TGrowthArray& rates) {
  if (rates.count != deme_count) return 0;
  for (int i = 0; i < deme_count; ++i) demes[i].growth_rate = rates[i];
  return 1;
}

int TDemeCollection::set_events(const TEventArray& list) {
  for (int i = 0; i < list.count; ++i) {
    events.add(list.at(i));
    note() << events[i] << "\n";
  }
  return 1;
}

int TDemeCollection::create_lineages(const TIntVect& sample_sizes) {
  if (sample_sizes.count != deme_count) return 0;
  long long total = 0;
  for (int i = 0; i < deme_count; ++i) {
    demes[i].sample_size = sample_sizes[i];
    demes[i].lineage_count = sample_sizes[i];
    if (sample_sizes[i] < 0) return 0;
    total += sample_sizes[i];
  }
  if (total == 0) {
    note() << "TDemeCollection::create_lineages() : Tree is empty " << "\n";
    return 0;
  }
  // 2 * total - 1 nodes must be countable.
  if (total > (1LL << 30)) return 0;
  if (!tree.allocate(static_cast<int>(total))) return 0;
  int first = 0;
  for (int i = 0; i < deme_count; ++i) {
    if (!demes[i].assign_lineages(tree, first, static_cast<int>(total))) return 0;
    // Demes take consecutive blocks of tips: sample sizes 3 and 2 give tips 0 to 2 and 3 to 4.
    first += demes[i].lineage_count;
  }
  return 1;
}

int TDemeCollection::build_genealogy(double T, double ratio, const int& N) {
  long long tips = 0;
  for (int i = 0; i < deme_count; ++i) tips += demes[i].lineage_count;
  tree.tip_count = static_cast<int>(tips);
  if (!tree.coalesce()) return 0;
  // T is compared with the dates before they are multiplied by N, so it is in the tree's unscaled
  // units; swapping the two calls would change which dates are compressed.
  tree.rescale_older_than(T, ratio);
  tree.scale_times(N);
  return 1;
}

void TDemeCollection::reset_demes(const TIntVect& sizes, const TGrowthArray& rates) {
  set_deme_sizes(sizes);
  set_growth_rates(rates);
  for (int i = 0; i < deme_count; ++i) demes[i].reset();
}
