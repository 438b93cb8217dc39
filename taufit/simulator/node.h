#ifndef TAUFIT_SIMULATOR_NODE_H
#define TAUFIT_SIMULATOR_NODE_H

#include "taufit/simulator/containers.h"

// One node of a genealogy.  Dates are in coalescent units while the tree is
// drawn and in generations afterwards; tips are dated 0.
class TNode {
 public:
  double time = 0.0;
  TNode* left = nullptr;
  TNode* right = nullptr;
  TNode* ancestor = nullptr;
  TIntVect* sequence = nullptr;  // owned; one state per site
  int site_count = 0;
  int branch_mutations = 0;      // on the branch to the ancestor
  int deme_id = -1;

  TNode() = default;
  TNode(const TNode&) = delete;
  TNode& operator=(const TNode&) = delete;
  ~TNode() { delete sequence; }
};

// A list of node pointers (the nodes are never owned).
class TListNode {
 public:
  int count = 0;
  TNode** list = nullptr;
  int allocated = 0;

  TListNode() = default;
  // The first `size` nodes of the array, each made a bare tip at time 0.
  // Nothing is allocated when nodes is null.
  TListNode(int size, TNode* nodes);
  TListNode(const TListNode&) = delete;
  TListNode& operator=(const TListNode&) = delete;
  ~TListNode() { delete[] list; }

  // Replaces the array by n entries (not set).  Returns 1, or 0 after a
  // message when memory is short (the list is then empty).
  int allocate_list(int n);
  // Drops the array.
  void release();
};

#endif
