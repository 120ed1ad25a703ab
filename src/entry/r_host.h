#ifndef VESKAL_ENTRY_R_HOST_H
#define VESKAL_ENTRY_R_HOST_H

#include <Rinternals.h>

#include "entry/search_watch.h"

namespace vesk::entry {

// The R side of a watched search, shared by the entries: a record of what stopped it (element
// 0 the condition R signalled, element 1 the classes caught; see newSearchStopRecord), set for
// the length of one search from the thread R called; whether to stop (an interrupt or a time
// limit, caught without a jump over C++ frames); and the progress line.
SEXP newSearchStopRecord();
void setSearchStopRecord(SEXP record);
bool searchStopRequested();
void drawSearchProgress(const Progress& progress);

}  // namespace vesk::entry

#endif
