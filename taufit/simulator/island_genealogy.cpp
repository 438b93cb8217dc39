// The structured coalescent of a finite island model, simulated event by
// event (Hudson 1990, Oxford Surv. Evol. Biol. 7: 1-44, section 5): with
// k_d lineages in deme d, coalescences occur at rate sum_d k_d (k_d - 1) / 2
// and migrations at rate k M / 2; the next event is drawn with the total
// rate, then its kind and its lineages in proportion.  Only demes holding a
// lineage matter, so the cost does not grow with the number of demes.
#include "taufit/simulator/island_genealogy.h"

#include <cmath>
#include <map>
#include <vector>

#include "numeric/deviates.h"

namespace {

double exponential(double rate, long* seed) {
  const double u = ran3(seed);
  return -std::log(1.0 - u) / rate;
}

}  // namespace

long island_genealogy(TTree& tree, const island_model& model) {
  const int n = tree.tip_count;
  if (!tree.nodes || n < 1) return -1;
  if (model.demes < 1 || !(model.M >= 0.0) || !(model.merge_time >= 0.0) ||
      !(model.ancestral_size > 0.0) || std::isinf(model.M))
    return -1;
  long seed = 1;  // continue the thread's stream
  std::vector<TNode*> active;
  std::vector<long> deme;  // deme of active[i]
  active.reserve(n);
  deme.reserve(n);
  for (int i = 0; i < n; ++i) {
    TNode& tip = tree.nodes[i];
    tip.time = 0.0;
    tip.ancestor = tip.left = tip.right = nullptr;
    active.push_back(&tip);
    deme.push_back(0);
  }
  std::map<long, int> in_deme;  // lineages per occupied deme
  in_deme[0] = n;
  double pairs = 0.5 * n * (n - 1.0);  // pairs sharing a deme
  const double per_lineage = model.demes > 1 ? 0.5 * model.M : 0.0;
  int next_node = n;
  long migrations = 0;
  double t = 0.0;

  auto join = [&](int a, int b, double time) {
    TNode* p = &tree.nodes[next_node++];
    p->time = time;
    p->ancestor = nullptr;
    p->left = active[a];
    p->right = active[b];
    active[a]->ancestor = p;
    active[b]->ancestor = p;
    // The new node takes a's place; the last lineage fills b's.
    active[a] = p;
    const int last = static_cast<int>(active.size()) - 1;
    active[b] = active[last];
    deme[b] = deme[last];
    active.pop_back();
    deme.pop_back();
  };

  // Before the merge: the island model.
  while (active.size() > 1) {
    const double k = static_cast<double>(active.size());
    const double migration_rate = k * per_lineage;
    const double total = pairs + migration_rate;
    if (!(total > 0.0)) break;  // every lineage alone and no migration
    const double wait = exponential(total, &seed);
    if (t + wait >= model.merge_time) break;
    t += wait;
    if (ran3(&seed) * total < pairs) {
      // A pair sharing a deme, uniformly: a deme in proportion to its pairs,
      // then two of its lineages.
      double target = ran3(&seed) * pairs;
      long chosen = deme[0];
      for (const auto& d : in_deme) {
        const double c = 0.5 * d.second * (d.second - 1.0);
        chosen = d.first;
        if (target < c) break;
        target -= c;
      }
      const int k_d = in_deme[chosen];
      const int first = static_cast<int>(ran3(&seed) * k_d);
      int second = static_cast<int>(ran3(&seed) * (k_d - 1));
      if (second >= first) ++second;
      int a = -1, b = -1;
      for (int i = 0, seen = 0; i < static_cast<int>(active.size()); ++i) {
        if (deme[i] != chosen) continue;
        if (seen == first) a = i;
        if (seen == second) b = i;
        ++seen;
      }
      join(a, b, t);
      pairs -= k_d - 1.0;
      if (--in_deme[chosen] == 0) in_deme.erase(chosen);
    } else {
      // A lineage moves to one of the other demes.
      const int i = static_cast<int>(ran3(&seed) * k);
      long to = static_cast<long>(ran3(&seed) * (model.demes - 1));
      if (to >= deme[i]) ++to;
      const long from = deme[i];
      pairs -= in_deme[from] - 1.0;
      if (--in_deme[from] == 0) in_deme.erase(from);
      pairs += in_deme[to];
      ++in_deme[to];
      deme[i] = to;
      ++migrations;
    }
  }

  // After the merge: one panmictic deme.
  if (active.size() > 1 && t < model.merge_time) t = model.merge_time;
  while (active.size() > 1) {
    const double k = static_cast<double>(active.size());
    t += exponential(0.5 * k * (k - 1.0) / model.ancestral_size, &seed);
    const int a = static_cast<int>(ran3(&seed) * k);
    int b = static_cast<int>(ran3(&seed) * (k - 1.0));
    if (b >= a) ++b;
    join(a, b, t);
  }
  return migrations;
}
