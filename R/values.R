# Tests and orderings of plain values that the checks and the search share.

# x in increasing order without NA, as sort(x) gives it (character vectors in C-locale order,
# as sort(method = "radix")): sort() costs about twice this on the short vectors of a call,
# through its dispatch and argument checks, and a call sorts several of them.
ascending <- function(x) {
  # Numbers already in order, as mostly, come back as they are (is.unsorted() compares strings
  # in the locale's order, not C's).
  if (is.numeric(x) && !anyNA(x) && !is.unsorted(x)) return(x)
  if (length(x) == 0L) return(x)
  x[order(x, na.last = NA, method = "radix")]
}

isWholeNumber <- function(x) {
  is.numeric(x) && length(x) == 1L && !is.na(x) && is.finite(x) && x == round(x)
}
