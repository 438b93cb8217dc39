/*
 * Builds and drops arrays of pointers to nodes that belong to the caller; freeing a list leaves
 * the nodes alone.
 */
#include "taufit/simulator/node.h"

#include <iostream>

#include "common/status.h"
#include "taufit/simulator/allocation.h"

TListNode::TListNode(int size, TNode* nodes) {
  if (!nodes || size <= 0) return;
  list = simulator_alloc::new_array<TNode*>(static_cast<std::size_t>(size));
  if (!list) {
    note() << "TListNode::TListNode(const int size, TNode * tree) : unable to allocate memory"
              << "\n";
    return;
  }
  allocated = size;
  for (int i = 0; i < size; ++i) {
    // Only the date and child links are reset; ancestor and sequence keep their values.
    nodes[i].time = 0.0;
    nodes[i].left = nullptr;
    nodes[i].right = nullptr;
    list[i] = &nodes[i];
  }
  count = size;
}

int TListNode::allocate_list(int n) {
  // The old array goes first, so n <= 0 succeeds with an empty list.
  release();
  if (n <= 0) return 1;
  list = simulator_alloc::new_array<TNode*>(static_cast<std::size_t>(n));
  if (!list) {
    note() << "TListNode::allocate_list : unable to allocate memory" << "\n";
    return 0;
  }
  allocated = n;
  return 1;
}

void TListNode::release() {
  delete[] list;
  list = nullptr;
  allocated = 0;
}
