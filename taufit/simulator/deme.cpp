/*
 * Fills a deme's two node lists and restores them between runs. assign_lineages points both lists
 * at the same tree nodes, and reset later rebuilds the lineage list from the sample list, which
 * therefore has to stay unchanged. Both hold pointers into tree.nodes, so they are usable only
 * while that array exists.
 */
#include "taufit/simulator/deme.h"

namespace {

void copy_list(TListNode& to, const TListNode& from) {
  to.release();
  to.count = from.count;
  if (from.list && from.allocated > 0 && to.allocate_list(from.allocated)) {
    for (int i = 0; i < from.allocated; ++i) to.list[i] = from.list[i];
  }
}

}  // namespace

TDeme& TDeme::operator=(const TDeme& d) {
  if (this == &d) return *this;
  migration_matrix = d.migration_matrix;
  growth_rate = d.growth_rate;
  deme_size = d.deme_size;
  sample_size = d.sample_size;
  lineage_count = d.lineage_count;
  deme_id = d.deme_id;
  copy_list(lineages, d.lineages);
  copy_list(samples, d.samples);
  return *this;
}

int TDeme::assign_lineages(TTree& tree, int first, int total) {
  if (!tree.nodes || sample_size < 0 || first < 0 || total < sample_size ||
      first + sample_size > tree.tip_count) {
    return 0;
  }
  if (!lineages.allocate_list(total)) return 0;
  if (!samples.allocate_list(sample_size)) return 0;
  for (int i = 0; i < sample_size; ++i) {
    TNode* node = &tree.nodes[first + i];
    node->deme_id = deme_id;
    lineages.list[i] = node;
    samples.list[i] = node;
  }
  // Slots past the sample start out null; with sample_size 4 and total 10, entries 4 to 9 are
  // cleared.
  for (int i = sample_size; i < total; ++i) lineages.list[i] = nullptr;
  return 1;
}

void TDeme::reset() {
  lineage_count = sample_size;
  int i = 0;
  if (lineages.list) {
    // The index carries on into the next loop, which nulls whatever the samples did not fill.
    for (; i < sample_size && i < lineages.allocated && i < samples.allocated; ++i) {
      lineages.list[i] = samples.list[i];
    }
    for (; i < lineages.allocated; ++i) lineages.list[i] = nullptr;
  }
}
