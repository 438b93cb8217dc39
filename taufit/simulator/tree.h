#ifndef TAUFIT_SIMULATOR_TREE_H
#define TAUFIT_SIMULATOR_TREE_H

#include "taufit/simulator/node.h"

// A bifurcating genealogy of tip_count tips.  Nodes 0 .. n-1 are the tips,
// n .. 2n-2 the internal nodes from the most recent to the root (2n-2).
class TTree {
 public:
  int tip_count = 0;
  TNode* nodes = nullptr;

  TTree() = default;
  TTree(const TTree&) = delete;
  TTree& operator=(const TTree&) = delete;
  ~TTree() { delete[] nodes; }

  // 2n - 1 fresh nodes.  Returns 1, or 0 (no nodes) for n < 1 or when
  // memory is short.
  int allocate(int n);
  // Draws dates, then topology, of a constant-size coalescent tree.
  // Returns 0 without drawing anything when the nodes for tip_count tips
  // are missing.
  int coalesce();
  // Dates older than T become T + (date - T) * ratio.
  int rescale_older_than(double T, double ratio);
  // Dates are multiplied by N.
  int scale_times(int N);
  // The root, or null when the tree has no nodes.
  TNode* root();

 private:
  int allocated_tips_ = 0;  // tips the node array was made for
  bool has_nodes() const { return nodes && tip_count >= 1 && tip_count <= allocated_tips_; }
};

#endif
