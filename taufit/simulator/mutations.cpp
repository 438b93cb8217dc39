// Sequences along the genealogy: a random root, then Poisson numbers of hits
// down every branch, depth-first, left subtree before right.
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "common/status.h"
#include "numeric/deviates.h"
#include "numeric/int_range.h"
#include "taufit/simulator/deme_collection.h"
#include "taufit/simulator/gamma_rates.h"

namespace {

struct HitSettings {
  float mu;
  long* seed;
  int site_count;
  float ts;
  bool rated;  // sites drawn from the run's rates
  const GammaRates* rates;
};

// Transitions swap 0<->1 and 2<->3; a transversion goes to either state of
// the other pair with equal chance.
std::int32_t mutate_state(std::int32_t s, float ts, long* seed) {
  if (ran3(seed) < ts) return s ^ 1;
  const bool first = ran3(seed) < 0.5;
  if (s < 2) return first ? 2 : 3;
  return first ? 0 : 1;
}

// Steps for one node: its sequence (copied from the ancestor or drawn at the
// root) and the hits of its own branch.  False when the sequence is missing.
// A node without a sequence takes one of `spare` (sequences of finished
// inner nodes, all of n sites) when there is one.  Every state is written
// below before it is read, so a new sequence is not cleared first.
bool sequence_for(TNode& node, int mutations, const HitSettings& h,
                  std::vector<std::unique_ptr<TIntVect>>& spare) {
  const int n = h.site_count > 0 ? h.site_count : 0;
  node.site_count = n;
  if (node.sequence && node.sequence->capacity < n) {
    delete node.sequence;
    node.sequence = nullptr;
  }
  if (!node.sequence && !spare.empty()) {
    node.sequence = spare.back().release();
    spare.pop_back();
  }
  if (!node.sequence) {
    node.sequence = new (std::nothrow) TIntVect(n - 1, 0, TIntVect::for_overwrite_t{});
    if (!node.sequence || (n > 0 && !node.sequence->data)) {
      delete node.sequence;
      node.sequence = nullptr;
      node.site_count = 0;
      note() << "mutate_subtree : unable to allocate memory for a sequence" << "\n";
      return false;
    }
  }
  std::int32_t* states = node.sequence->data;
  const TIntVect* parent = node.ancestor ? node.ancestor->sequence : nullptr;
  if (parent && parent->data && parent->capacity >= n) {
    if (n > 0) std::memcpy(states, parent->data, sizeof(std::int32_t) * n);
  } else {
    // The root, or a subtree started below a node without a sequence.
    for (int i = 0; i < n; ++i) states[i] = static_cast<std::int32_t>(ran3(h.seed) * 4);
  }
  node.branch_mutations = mutations;
  if (n == 0) return true;  // no site to hit
  for (int m = 0; m < mutations; ++m) {
    int site;
    if (h.rated) {
      site = h.rates->site_for(ran3(h.seed));
    } else {
      site = static_cast<int>(ran3(h.seed) * n);
    }
    states[site] = mutate_state(states[site], h.ts, h.seed);
  }
  return true;
}

int branch_hits(const TNode& node, const TNode& child, const HitSettings& h) {
  const float mean = static_cast<float>((node.time - child.time) * h.mu);
  return clamp_to_int(poidev(mean, h.seed));
}

}  // namespace

int mutate_subtree(TNode& node, const float& mu, long& seed, const int& mutations,
                   const int& site_count, const char& /*model*/, const float& a,
                   const float& ts, bool tips_only) {
  HitSettings h{mu, &seed, site_count, ts, false, &current_gamma_rates()};
  const GammaRates& gamma_rates = current_gamma_rates();
  h.rated = std::fabs(a) >= 1.0e-7 && gamma_rates.rates && gamma_rates.site_count == site_count &&
            site_count > 0;
  // With tips_only, the sequence of an inner node goes to the next node
  // once both its branches are done: a sample of n tips then needs about n
  // sequences instead of 2n - 1 (and as many fresh blocks fewer).
  std::vector<std::unique_ptr<TIntVect>> spare;
  if (!sequence_for(node, mutations, h, spare)) return 0;

  // Explicit stack instead of recursion: a genealogy can be deep.
  struct Frame {
    TNode* node;
    int stage;  // 0: left branch next, 1: right branch next, 2: done
  };
  std::vector<Frame> stack;
  stack.push_back({&node, 0});
  int total = 0;
  while (!stack.empty()) {
    Frame& f = stack.back();
    TNode* child = nullptr;
    if (f.stage == 0) {
      f.stage = 1;
      child = f.node->left;
    } else if (f.stage == 1) {
      f.stage = 2;
      child = f.node->right;
    } else {
      TNode* done = f.node;
      stack.pop_back();
      if (tips_only && (done->left || done->right) && done->sequence &&
          done->sequence->capacity >= h.site_count) {
        spare.emplace_back(done->sequence);
        done->sequence = nullptr;
        done->site_count = 0;
      }
      continue;
    }
    if (!child) continue;
    const int m = branch_hits(*f.node, *child, h);
    total += m;
    if (!sequence_for(*child, m, h, spare)) return total;
    stack.push_back({child, 0});
  }
  return total;
}

int& TDemeCollection::sprinkle_mutations(const float& mu, const int& site_count, const char& model,
                                         const float& a, const float& ratio, const float& prop,
                                         const float& ts, bool tips_only,
                                         const rate_classes* classes) {
  mutation_count = 0;
  TNode* root = tree.root();
  if (!root) return mutation_count;
  if (a != 0.0f) rates_for_replicate(site_count, a, ratio, prop, classes);
  long seed = 1;
  mutation_count = mutate_subtree(*root, mu, seed, 0, site_count, model, a, ts, tips_only);
  return mutation_count;
}
