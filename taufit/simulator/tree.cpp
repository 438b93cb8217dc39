#include "taufit/simulator/tree.h"

#include <cmath>
#include <iostream>

#include "common/status.h"
#include "numeric/deviates.h"
#include "taufit/simulator/allocation.h"

int TTree::allocate(int n) {
  tip_count = n;
  delete[] nodes;
  nodes = nullptr;
  allocated_tips_ = 0;
  if (n < 1) return 0;
  nodes = simulator_alloc::new_array<TNode>(2 * static_cast<std::size_t>(n) - 1);
  if (!nodes) {
    note() << "TTree::allocate : unable to allocate memory" << "\n";
    return 0;
  }
  allocated_tips_ = n;
  return 1;
}

TNode* TTree::root() { return has_nodes() ? &nodes[2 * tip_count - 2] : nullptr; }

int TTree::coalesce() {
  if (!has_nodes()) return 0;
  const int n = tip_count;
  TListNode active(n, nodes);
  if (!active.list) return 0;
  long seed = 1;

  // All dates first: while k lineages remain the waiting time is exponential
  // with rate k(k-1)/2.
  double t = 0.0;
  for (int k = n; k >= 2; --k) {
    const double u = ran3(&seed);
    t += (-2.0 * std::log(1.0 - u)) / (static_cast<double>(k) * (k - 1));
    nodes[2 * n - k].time = t;
  }

  // Then the joins: a uniformly chosen pair of the k active lineages; the
  // last active entry fills the first one's slot, the new node the second's.
  for (int k = n; k >= 2; --k) {
    TNode* p = &nodes[2 * n - k];
    const int i1 = static_cast<int>(ran3(&seed) * k);
    active.list[i1]->ancestor = p;
    p->left = active.list[i1];
    active.list[i1] = active.list[k - 1];
    const int i2 = static_cast<int>(ran3(&seed) * (k - 1));
    active.list[i2]->ancestor = p;
    p->right = active.list[i2];
    active.list[i2] = p;
  }
  return 1;
}

int TTree::rescale_older_than(double T, double ratio) {
  if (!has_nodes()) return 0;
  for (int i = tip_count; i <= 2 * tip_count - 2; ++i) {
    if (nodes[i].time > T) nodes[i].time = (nodes[i].time - T) * ratio + T;
  }
  return 1;
}

int TTree::scale_times(int N) {
  if (!has_nodes()) return 0;
  const double scale = static_cast<double>(N);
  for (int i = tip_count; i <= 2 * tip_count - 2; ++i) nodes[i].time = scale * nodes[i].time;
  return 1;
}
