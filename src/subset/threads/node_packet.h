#ifndef VESKAL_SUBSET_THREADS_NODE_PACKET_H
#define VESKAL_SUBSET_THREADS_NODE_PACKET_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "subset/detail/dca_state.h"
#include "subset/detail/kernels/lapack.h"
#include "subset/detail/overflow_checks.h"

namespace vesk::subset::detail {

// A node on its way from one thread to another: its record and a copy of its factor
// (rows and columns 0 .. columns, leading dimension ld), for nodes of at most units variables
// (units) over nvar columns.
template <class T>
struct NodePacket {
  int n = 0;
  int k = 0;
  int columns = 0;  // of the node's factor, the response not counted
  int ld;
  std::vector<int> s;
  std::vector<T> rz;

  NodePacket(int units, int nvar)
      : ld(nvar + 1),
        s(std::size_t(units)),
        rz(checkedProduct(std::size_t(nvar + 1), std::size_t(nvar + 1))) {}
};

// The least number of sizes that a node's own RSS must leave open (see handOverChoice) for the
// node to be handed over in preference to the one halfway down the stack.
constexpr int kOpenSizesToHandOver = 12;

// Which node of a busy thread's stack (below the top, which its owner takes next) goes to an
// idle thread: the one nearest the top whose own RSS leaves at least kOpenSizesToHandOver
// sizes of its subtree open (openSizes(node) counts them under the cut values of the moment),
// or else the one halfway down. The choice never changes the table, only the nodes visited.
//
// The serial order reaches the nodes near the top first and finds its best subsets there;
// searched by another thread at the same time, they are searched under nearly the serial cut
// values. The bottom node holds the largest subtree, but the serial order reaches it last, when
// the cut values are at their tightest: searched early by another thread it costs far more
// nodes than it would have. A node near the top with few sizes open is cut after a few nodes,
// and the threads would spend their time handing nodes over; the sizes open tell the nodes
// with work in them apart.
template <class T, class OpenSizes>
typename DcaState<T>::Node* handOverChoice(DcaState<T>& state, const OpenSizes& openSizes) {
  using Node = typename DcaState<T>::Node;
  for (Node* node = state.top - 1; node > state.work; --node)
    if (openSizes(*node) >= kOpenSizesToHandOver) return node;
  const std::ptrdiff_t below = state.top - state.work - 1;  // nodes under the top, at least 1
  return state.work + 1 + (below - 1) / 2;
}

// Moves the node chosen (below the top of the state's stack) into the packet. The node
// records are rotated so that the chosen one (with its storage) comes to the top, where it is
// popped; the others keep their order.
template <class T>
void packNode(DcaState<T>& state, typename DcaState<T>::Node* chosen, NodePacket<T>& packet) {
  using Node = typename DcaState<T>::Node;
  std::rotate(chosen, chosen + 1, state.top + 1);
  const Node& node = *state.top;
  packet.n = node.n;
  packet.k = node.k;
  packet.columns = state.columnsOf(node);
  std::copy(node.s, node.s + node.n, packet.s.begin());
  const int order = packet.columns + 1;
  Lapack<T>::lacpy(order, order, node.rz, state.ldr, packet.rz.data(), packet.ld);
  --state.top;
}

// Pushes the packet's node onto the state's stack.
template <class T>
void unpackOnTop(const NodePacket<T>& packet, DcaState<T>& state) {
  auto& node = *++state.top;
  node.n = packet.n;
  node.k = packet.k;
  std::copy(packet.s.begin(), packet.s.begin() + packet.n, node.s);
  const int order = packet.columns + 1;
  Lapack<T>::lacpy(order, order, packet.rz.data(), packet.ld, node.rz, state.ldr);
}

}  // namespace vesk::subset::detail

#endif
