# The defaults of the search, kept in this one place (bench/ measures the choices). The radius
# matters little beside the bound on dropping many variables at once.
searchDefaults <- function() {
  list(method = "xbba2", radius = 2L)
}

# The names of the search methods the native engine knows: "dca" visits every node, "bba",
# "pbba", "xbba1" and "xbba2" cut and are exact, "hbba" cuts by a tolerance and is exact only
# when every tolerance is 1.
searchMethods <- c("dca", "bba", "pbba", "xbba1", "xbba2", "hbba")

# A search may use at most this many bytes (the native tables, and the search state and table
# copy of every thread, as the native search reports them, and the R result with its copies,
# see checkSearchBytes()); larger searches are refused.
maxTableBytes <- 2 * 1024^3

# Searches with fewer columns to choose from run on one thread; more threads cannot pay for
# their start there.
minColumnsForThreads <- 12L

# GLM searches with fewer units to choose from run on one thread: a fit costs a pass over the
# rows, so threads pay for their start sooner than in the least-squares search.
minUnitsForGlmThreads <- 8L

# The most threads a search may use.
maxThreads <- 1024L

# lm()'s tolerance for aliased columns (the one of qr() and lm.fit()).
aliasTolerance <- 1e-7
# How far above lm()'s tolerance a column's share of its norm (see clearlyFullRank()) tells its
# rank without a QR: the norms a pivoting QR updates are accurate far beyond this factor.
clearRankMargin <- 1e3

# A residual sum of squares at most this share of the (weighted) sum of squares of the response
# (and at most its square root of the tss, see zeroRssOf()) is a perfect fit: the response is
# a linear combination of the columns, up to rounding.
perfectFitShare <- (1000 * .Machine$double.eps)^2

# Linearly dependent design columns split the search into pieces of full rank: at most this
# many (each dependency multiplies their number by the columns it involves).
maxSearchPieces <- 256L

# Terms that imply the blocks of others (an interaction without its margins, factors in a
# formula without intercept) split the search into pieces that keep each such block present
# or absent: at most this many, as the time grows with their number (beyond it the search
# asks for hierarchy = TRUE).
maxCoverPieces <- 16384L

# A search shared out to future workers is cut into about this many subtrees per worker, so
# that the workers stay busy while the last subtrees run; pieces with fewer free columns than
# minFreeColumnsToCut are not cut further.
subtreesPerWorker <- 6L
# The seconds a task of the tree on workers searches (see taskBudget()): while the queue
# holds work for every worker, when it runs short, and the least left for which a task starts
# another subtree of its batch; the share of the queue a task takes while it is long (one
# subtree in subtreesPerTask per worker) and the most subtrees of one task.
maxTaskSeconds <- 5
tailTaskSeconds <- 0.5
minTaskSeconds <- 0.01
subtreesPerTask <- 4L
maxBatchSubtrees <- 400L
minFreeColumnsToCut <- 2L

# A piece with at least this many free columns is cut into the children of the first half of
# them and one subtree of the rest (splitCount()): the children of the later columns are small
# subtrees, which would cost more as futures of their own than they take to search.
halfSplitColumns <- 40L

# The margin, as a share of the response's sum of squares, by which the RSS of a greedy model
# is raised before it serves as a cut value (greedyModels()).
greedyRssSlack <- 1e-9
