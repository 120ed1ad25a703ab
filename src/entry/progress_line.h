#ifndef VESKAL_ENTRY_PROGRESS_LINE_H
#define VESKAL_ENTRY_PROGRESS_LINE_H

#include <cstddef>

#include "entry/search_watch.h"

namespace vesk::entry {

// The one writer of the progress line of a search, for the search in this process and for a
// search shared out to workers in subtrees. The line has at most 79 characters, so that an
// 80-column console redrawing it in place never wraps it:
//   [===       ] 31.4% settled | 2.41G nodes, 9.87M/s | 4m04s | left: at most ~9m
//   [===       ] 31.4% settled | 12 of 61 subtrees | 2.41G nodes | 4m04s
// subtrees < 0 selects the first form; otherwise subtreesDone of subtrees are finished and the
// time left is not shown. The line is padded with blanks to 79 characters, which clear what a
// longer line drew before.
void writeProgressLine(const Progress& progress, int subtreesDone, int subtrees, char* out,
                       std::size_t size);

// The buffer writeProgressLine needs: 79 characters and the terminating zero.
constexpr std::size_t kProgressLineBytes = 80;

}  // namespace vesk::entry

#endif
