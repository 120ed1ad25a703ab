# The sizes of a search: nmin and nmax, the range of sizes they keep, and the tolerance
# of every size.

# nmin and nmax as given: NULL or a positive whole number each, nmin at most nmax.
checkSizeBounds <- function(nmin, nmax) {
  bounds <- list(nmin = nmin, nmax = nmax)
  for (name in names(bounds)) {
    value <- bounds[[name]]
    if (!is.null(value) && (!isWholeNumber(value) || value < 1 ||
                            value > .Machine$integer.max)) {
      fail("`", name, "` must be NULL or a positive whole number (a size), not ",
           showValue(value), ".")
    }
  }
  if (!is.null(nmin) && !is.null(nmax) && nmin > nmax) {
    fail("`nmin` (", nmin, ") must not exceed `nmax` (", nmax, ").")
  }
  list(nmin = if (!is.null(nmin)) as.integer(nmin), nmax = if (!is.null(nmax)) as.integer(nmax))
}

# The sizes a search keeps, c(smallest, largest) in units (the forced ones included), or NULL
# for all of them. A design of `units` units of which `forcedCount` are forced holds the sizes
# max(forcedCount, 1) to `units`; nmin and nmax outside them are refused.
sizeRange <- function(bounds, forcedCount, units, noun) {
  if (is.null(bounds$nmin) && is.null(bounds$nmax)) return(NULL)
  smallest <- max(forcedCount, 1L)
  for (name in c("nmin", "nmax")) {
    value <- bounds[[name]]
    if (!is.null(value) && (value < smallest || value > units)) {
      fail("`", name, "` is ", value, ", but the models of this design have ", smallest,
           " to ", units, " ", noun, "s (",
           if (forcedCount > 0L) {
             paste0(forcedCount, " forced into every model, the intercept counting as one")
           } else "none forced", ").")
    }
  }
  c(if (is.null(bounds$nmin)) smallest else bounds$nmin,
    if (is.null(bounds$nmax)) units else bounds$nmax)
}

# The tolerance vector the native search reads: one entry per size 1..largest, where the
# sizes searched are those of `sizes` (see searchedSizes()).
expandTolerance <- function(tolerance, largest, sizes, penalty) {
  out <- rep(1, max(largest, 1L))
  if (length(tolerance) == 1L) return(rep(tolerance, max(largest, 1L)))
  if (penalty != 0) {
    fail("`tolerance` must be a single number with a criterion, not ", showValue(tolerance),
         ".")
  }
  count <- length(sizes)
  if (length(tolerance) != count) {
    fail("`tolerance` must be one number or one per size searched (", count, " size",
         if (count != 1L) "s", if (count > 0L) paste0(": ", sizes[1L], " to ", sizes[count]),
         "), not ", length(tolerance), " numbers.")
  }
  out[sizes] <- tolerance
  out
}
