# Merging the summaries of chunks, in the order of the chunks.

# The summary of the rows of two summaries, `a` of earlier chunks than `b`; it keeps a's
# label. Their design (or for levels, the classes of their variables) must agree.
mergeSummaries <- function(a, b) {
  if (!identical(a$classes, b$classes)) differingClasses(a, b)
  merged <- a
  merged$rowsRead <- a$rowsRead + b$rowsRead
  merged$rowsMissing <- a$rowsMissing + b$rowsMissing
  if (!is.null(a$levels)) merged$levels <- mergeLevels(a$levels, b$levels, b$label)
  if (!is.null(a$triangle)) {
    if (!identical(a$design, b$design)) differingDesign(a, b)
    merged$triangle <- mergeTriangles(a$triangle, b$triangle)
    merged$nobs <- a$nobs + b$nobs
    merged$sumLogWeights <- a$sumLogWeights + b$sumLogWeights
    merged$yRange <- c(min(a$yRange[1L], b$yRange[1L]), max(a$yRange[2L], b$yRange[2L]))
  }
  merged
}

# The summaries of the tasks merged in a balanced tree; a task that read no rows (a range of
# a table's key that holds none) has none.
mergeChunkSummaries <- function(summaries) {
  summaries <- summaries[!vapply(summaries, is.null, NA)]
  if (length(summaries) == 0L) fail("the chunks hold no rows.")
  reduceTree(summaries, mergeSummaries)
}

differingClasses <- function(a, b) {
  differ <- names(a$classes)[a$classes != b$classes]
  fail(b$label, ": the variable", if (length(differ) > 1L) "s", " ",
       paste0("\"", differ, "\" (", b$classes[differ], " here, ", a$classes[differ], " in ",
              a$label, ")", collapse = ", "),
       if (length(differ) > 1L) " have" else " has", " another type than in the first chunk.")
}

differingDesign <- function(a, b) {
  fail(b$label, ": its rows make the design columns ", quoteNames(b$design$columns),
       ", not those of ", a$label, " (", quoteNames(a$design$columns), "); give the levels ",
       "of the factors with rowChunks(xlev = ).")
}

# The levels of two summaries merged in the order of the chunks: factors keep their levels in
# the order they come, as rbind() merges them; the values of character columns are sorted
# once all are known. A factor made by the formula (factor(x)) codes its levels per chunk, so
# its levels must be the same in every chunk.
mergeLevels <- function(a, b, label) {
  for (name in names(b)) {
    if (is.null(a[[name]])) {
      a[[name]] <- b[[name]]
      next
    }
    if (is.null(a[[name]]$levels) != is.null(b[[name]]$levels)) {
      fail(label, ": the variable \"", name, "\" is a factor in one chunk and character in ",
           "another.")
    }
    if (!is.null(b[[name]]$levels) && !b[[name]]$plain &&
        !setequal(a[[name]]$levels, b[[name]]$levels)) {
      fail(label, ": the levels of \"", name, "\" differ from those of the first chunk, and ",
           "their order on the whole data cannot be known from the chunks: give them with ",
           "rowChunks(xlev = ).")
    }
    a[[name]]$levels <- union(a[[name]]$levels, b[[name]]$levels)
    a[[name]]$used <- union(a[[name]]$used, b[[name]]$used)
  }
  a
}

# The levels lm() would give each variable on the whole data: levels without rows dropped.
wholeDataLevels <- function(levels) {
  lapply(levels, function(v) {
    if (is.null(v$levels)) sort(v$used) else v$levels[v$levels %in% v$used]
  })
}
