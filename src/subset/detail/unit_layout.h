#ifndef VESKAL_SUBSET_DETAIL_UNIT_LAYOUT_H
#define VESKAL_SUBSET_DETAIL_UNIT_LAYOUT_H

#include <climits>

namespace vesk::subset::detail {

// The sizes a search keeps, smallest .. largest, counted in units as the tables count them.
// The default keeps every size.
struct SizeRange {
  int smallest = 0;
  int largest = INT_MAX;

  bool holds(int size) const { return size >= smallest && size <= largest; }
  bool keepsAll() const { return smallest <= 0 && largest == INT_MAX; }
};

// How the candidate columns of a search form units, the things a subset holds or lacks as a
// whole: unit u is widths[u] consecutive columns of the factor, the units in column order, so
// that unit u starts at column widths[0] + .. + widths[u-1]. Without a layout every column is
// a unit of its own.
//
// needs, when given, is the marginality of the units: unit u needs the units
// needList[needStart[u] .. needStart[u+1]-1] (0-based unit numbers, never u itself), and a
// subset is admissible only when every unit in it comes with all the units it needs.
struct UnitLayout {
  int count;
  const int* widths;
  const int* needStart;  // count + 1 offsets into needList, nullptr: every subset admissible
  const int* needList;

  bool hasNeeds() const { return needStart != nullptr; }

  // Whether every unit is a single column: the search over columns, with needs if any.
  bool singleColumns() const {
    for (int u = 0; u < count; ++u)
      if (widths[u] != 1) return false;
    return true;
  }

  int columns() const {
    int sum = 0;
    for (int u = 0; u < count; ++u) sum += widths[u];
    return sum;
  }
};

// Whether the layout makes units of more than one column (the column search otherwise).
inline bool hasBlocks(const UnitLayout* units) {
  return units != nullptr && !units->singleColumns();
}

}  // namespace vesk::subset::detail

#endif
