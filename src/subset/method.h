#ifndef VESKAL_SUBSET_METHOD_H
#define VESKAL_SUBSET_METHOD_H

#include <cstring>
#include <utility>

namespace vesk::subset {

// The search methods. Dca walks the whole tree; Bba cuts subtrees that cannot improve the
// table; Pbba also preorders every node fully; Xbba1 and Xbba2 preorder the root fully and
// every node by bringing its best variable to the front (exchange or shift); Hbba preorders as
// Pbba and cuts by tolerance factors, exact only when every factor is 1.
enum class Method { Dca, Bba, Pbba, Hbba, Xbba1, Xbba2, Unknown };

// Whole names only: "dca" matches "dca" and nothing else.
inline Method methodNamed(const char* name) {
  const std::pair<const char*, Method> names[] = {
      {"dca", Method::Dca},   {"bba", Method::Bba},     {"pbba", Method::Pbba},
      {"hbba", Method::Hbba}, {"xbba1", Method::Xbba1}, {"xbba2", Method::Xbba2}};
  for (const auto& entry : names)
    if (std::strcmp(name, entry.first) == 0) return entry.second;
  return Method::Unknown;
}

}  // namespace vesk::subset

#endif
