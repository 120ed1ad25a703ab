#ifndef VESKAL_SUBSET_THREADS_NODE_PACKET_H
#define VESKAL_SUBSET_THREADS_NODE_PACKET_H

#include <algorithm>
#include <cstddef>
#include <vector>

#include "subset/detail/dca_state.h"
#include "subset/detail/sizes.h"

namespace vesk::subset::detail {

// A node on its way from one thread to another: its record and a copy of its factor
// (rows and columns 0 .. columns, leading dimension ld), for nodes of at most units variables
// (units) over nvar columns.
template <class T>
struct NodePacket {
  int n = 0;
  int k = 0;
  int columns = 0;  // of the node's factor, the response not counted
  std::size_t ld;
  std::vector<int> s;
  std::vector<T> rz;

  NodePacket(int units, int nvar)
      : ld(std::size_t(nvar) + 1),
        s(std::size_t(units)),
        rz(checkedProduct(std::size_t(nvar + 1), std::size_t(nvar + 1))) {}
};

// Moves the node halfway down the state's stack (below the top, which its owner takes next) into
// the packet. The bottom node holds the largest subtree, but the serial order reaches it last,
// when the cut values are at their tightest; searched early by another thread it costs far
// more nodes than it would have (up to 1.65 times the serial count in all). The node next to
// the top is searched under nearly the serial cut values but holds so little that the threads
// spend their time handing nodes over. Halfway down keeps the node count close to the serial
// one (at 60 variables at most 30 % above it, against up to 65 % for the bottom node) with
// subtrees still large enough. The node records are rotated so that the chosen one (with its
// storage) comes to the top, where it is popped.
template <class T>
void packMiddle(DcaState<T>& state, NodePacket<T>& packet) {
  using Node = typename DcaState<T>::Node;
  const std::ptrdiff_t below = state.top - state.work - 1;  // nodes under the top, at least 1
  Node* chosen = state.work + 1 + (below - 1) / 2;
  std::rotate(chosen, chosen + 1, state.top + 1);
  const Node& node = *state.top;
  packet.n = node.n;
  packet.k = node.k;
  packet.columns = state.columnsOf(node);
  std::copy(node.s, node.s + node.n, packet.s.begin());
  const std::size_t rows = std::size_t(packet.columns) + 1;
  const std::size_t ld = packet.ld;
  for (std::size_t c = 0; c < rows; ++c) {
    const T* from = node.rz + c * std::size_t(state.ldr);
    std::copy(from, from + rows, packet.rz.begin() + std::ptrdiff_t(c * ld));
  }
  --state.top;
}

// Pushes the packet's node onto the state's stack.
template <class T>
void unpackOnTop(const NodePacket<T>& packet, DcaState<T>& state) {
  auto& node = *++state.top;
  node.n = packet.n;
  node.k = packet.k;
  std::copy(packet.s.begin(), packet.s.begin() + packet.n, node.s);
  const std::size_t rows = std::size_t(packet.columns) + 1;
  const std::size_t ld = packet.ld;
  for (std::size_t c = 0; c < rows; ++c) {
    const auto from = packet.rz.begin() + std::ptrdiff_t(c * ld);
    std::copy(from, from + std::ptrdiff_t(rows), node.rz + c * std::size_t(state.ldr));
  }
}

}  // namespace vesk::subset::detail

#endif
