#ifndef VESKAL_SUBSET_SETTLED_H
#define VESKAL_SUBSET_SETTLED_H

#include <cmath>

namespace vesk::subset {

// How far a search has come, counted in nodes of the whole tree that it has settled: a node
// expanded, or a node of a subtree that a cut removed. The count only grows and ends at the
// size of the tree, so settled / treeNodes is an exact share of the work.

// Nodes in the subtree of the child that drops position j of a node of size n: 2^(n - 2 - j).
// Also the nodes a node settles when its last child is at position j: the node itself with
// the subtrees of positions j+1 .. n-2, which it cut.
inline double subtreeNodes(int n, int j) { return std::ldexp(1.0, n - 2 - j); }

// Nodes of the whole tree of a search over nvar variables of which mark are kept: the root
// (size nvar, positions from mark) with every child, 2^(nvar - mark - 1).
inline double treeNodes(int nvar, int mark) { return subtreeNodes(nvar, mark - 1); }

}  // namespace vesk::subset

#endif
