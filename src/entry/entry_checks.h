#ifndef VESKAL_ENTRY_ENTRY_CHECKS_H
#define VESKAL_ENTRY_ENTRY_CHECKS_H

// The preconditions of a search, checked by both entries before any work. Each check returns
// nullptr when its arguments hold and otherwise a sentence naming the first argument that
// breaks them (a string literal, for the R entry to pass on). The search itself checks
// nothing: sizes out of range read and write outside its arrays, a non-finite value turns
// every comparison of the table into a refusal, and LAPACK's argument checks, which R answers
// with a jump over the native frames, must never be reached.

#include <cstddef>

namespace vesk::entry {

// The sizes of one search: nobs observations of nvar candidate columns, of which every subset
// keeps the first mark, and nbest ranks per size (or in all, by a criterion).
struct SearchShape {
  int nobs;
  int nvar;
  int mark;
  int nbest;
};

// nvar >= 1, 0 <= mark < nvar, nbest >= 1, nobs > nvar.
const char* shapeProblem(const SearchShape& shape);

// A search over nobs observations, at most nvar, of nvar candidate columns: sound only over
// single columns without needs (singleColumns) and with every size kept, up to largest (in
// columns, the kept ones included), below nobs: a subset of nobs or more columns has no RSS
// to rank by. shapeProblem is then asked with nobs above nvar.
const char* fewRowsProblem(int nobs, bool singleColumns, bool sizesGiven, int largest);

// The penalty per parameter of the criterion: finite (zero selects the per-size table).
const char* penaltyProblem(double penalty);

// The tolerance factors that method reads (only "hbba" reads any): per size, entries
// mark .. nvar - 2; with a criterion, entry 0. Each must be finite and at least 1.
const char* toleranceProblem(const char* method, bool perSize, const SearchShape& shape,
                             const double* tolerance);

// Cut values known before a search (see SearchOptions::initialCuts): one per size mark + 1 ..
// nvar for the per-size table, one for the criterion table, none of them NaN (+Inf cuts
// nothing). length is the number of values given.
const char* initialCutsProblem(bool perSize, const SearchShape& shape, const double* cuts,
                               std::size_t length);

// The units of a search over nvar columns (see subset/detail/unit_layout.h): count widths, each
// at least 1, summing to nvar.
const char* widthsProblem(const int* widths, int count, int nvar);

// One unit's needs for a search over count units of which the first mark are kept: unit
// (0-based) needs the units need[0 .. length-1] (1-based, as R numbers them), each in
// 1 .. count and not unit itself; a kept unit needs kept units only.
const char* needsProblem(int unit, const int* need, int length, int count, int mark);

// The sizes kept, smallest .. largest, for a search over count units of which mark are kept:
// mark <= smallest <= largest <= count, largest above mark (size mark is the model of the
// kept units alone, which no search offers).
const char* sizeRangeProblem(int smallest, int largest, int count, int mark);

// Whether every one of count values is finite.
bool allFinite(const double* values, std::size_t count);

// Whether the upper triangle (diagonal included) of the order x order matrix with leading
// dimension ld is finite; the entries below the diagonal are not read.
bool upperTriangleFinite(const double* matrix, int order, int ld);

// Every argument of the .C entry R_veskal (declared in entry/r_veskal.h), in its order but
// for the status: pointers present, the shape, ldInclusion >= nvar, every variable number in
// 0 .. ldInclusion - 1, the data finite, the penalty finite and the tolerances the method
// reads.
const char* rawEntryProblem(char* const* method, const int* nobs, const int* ldInclusion,
                            const int* nvar, const int* mark, const int* nbest, const int* radius,
                            const int* which, const double* z, const double* subsetRss,
                            const double* subsetAic, const int* inclusion, const double* penalty,
                            const double* tolerance, const int* nodeCount);

}  // namespace vesk::entry

#endif
