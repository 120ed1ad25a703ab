# The printed form of results: headers, tables whose last column (the columns of each model)
# wraps at the console width, and the description of the search.

# What each search method does, for the line that reports the search.
methodDescriptions <- c(
  dca = "exhaustive: every subset",
  bba = "branch and bound",
  pbba = "branch and bound, the columns of every node ordered by their bounds",
  xbba1 = "branch and bound, the most promising column of every node swapped to the front",
  xbba2 = "branch and bound, the most promising column of every node moved to the front",
  hbba = "heuristic branch and bound within a tolerance"
)

# Prints the columns of `table` right-aligned and then, left-aligned, the columns of each model
# (`columns`, one character vector per row, "-" for none). The lists wrap within `width`, each
# continuation line indented to where the lists begin; a name is never split.
printTable <- function(table, columns, width = getOption("width")) {
  cells <- rbind(names(table), as.matrix(format(table)))
  cells[is.na(cells)] <- "NA"
  widths <- apply(nchar(cells, type = "width"), 2L, max)
  lines <- apply(cells, 1L, function(row) {
    paste(mapply(formatC, row, width = widths), collapse = " ")
  })
  indent <- max(nchar(lines, type = "width")) + 1L
  room <- max(20L, width - indent)
  lists <- c(list("variables"), lapply(columns, function(names) {
    if (length(names) == 0L) "-" else names
  }))
  out <- unlist(Map(function(line, names) {
    wrapped <- wrapNames(names, room)
    c(paste(line, wrapped[1L]), paste0(rep(strrep(" ", indent), length(wrapped) - 1L),
                                       wrapped[-1L]))
  }, lines, lists), use.names = FALSE)
  cat(paste0(out, "\n"), sep = "")
}

# Joins names with spaces into lines of at most `width` characters, breaking only between
# names (a name longer than the width has a line of its own).
wrapNames <- function(names, width) {
  lines <- character(0)
  current <- ""
  for (name in names) {
    if (!nzchar(current)) {
      current <- name
    } else if (nchar(current, type = "width") + 1L + nchar(name, type = "width") <= width) {
      current <- paste(current, name)
    } else {
      lines <- c(lines, current)
      current <- name
    }
  }
  c(lines, current)
}

# A header line "label: name name ..." wrapped at the console width, continuation lines
# indented by two spaces.
catNames <- function(label, names, width = getOption("width")) {
  prefix <- paste0(label, ": ")
  wrapped <- wrapNames(names, max(20L, width - nchar(prefix, type = "width")))
  cat(paste0(c(prefix, rep(strrep(" ", nchar(prefix, type = "width")), length(wrapped) - 1L)),
             wrapped, "\n"), sep = "")
}

# A sentence wrapped at the console width, its first line indented by `indent` spaces and the
# others by two more.
catWrapped <- function(..., indent = 0L) {
  lines <- strwrap(paste0(...), width = getOption("width"), indent = indent,
                   exdent = indent + 2L)
  cat(paste0(lines, "\n"), sep = "")
}

printCall <- function(call) {
  cat("\nCall:\n", paste(deparse(call), collapse = "\n"), "\n\n", sep = "")
}

# What was searched and the columns that are not listed in the tables: forced into every
# model, excluded or aliased.
describeSearch <- function(x) {
  range <- x$search$sizeRange
  sizes <- if (is.null(range)) "every size" else paste("sizes", range[1L], "to", range[2L])
  what <- if (is.null(x$criterion)) {
    paste("Best subsets of", sizes)
  } else {
    paste("Best subsets over", if (is.null(range)) "all sizes" else sizes, "by",
          criterionDisplay(x$criterion, x$penalty, coefficientCount(x))$label)
  }
  units <- x$units
  free <- length(units$labels) - length(units$forced)
  catWrapped(what, ": ", x$nobs, " observations, ", free, " ", unitNoun(units$kind),
             if (free != 1L) "s", " to choose from; size = ", sub("^the ", "", sizeMeaning(x)),
             if (!is.null(units$needs)) "; every term with the terms it contains")
  if (!is.null(x$chunks)) describeChunks(x$chunks)
  if (length(units$forced) > 0L) {
    catNames("Forced into every model (not listed)", units$forced)
  }
  excluded <- if (units$kind == "columns") x$columns$excluded else units$excluded
  if (length(excluded) > 0L) catNames("Excluded", excluded)
  if (length(x$columns$aliased) > 0L) catNames("Aliased, left out", x$columns$aliased)
  cat("\n")
}

# The rows a search on rowChunks() read, and those it dropped for their missing values.
describeChunks <- function(chunks) {
  count <- function(n) format(n, big.mark = ",", scientific = FALSE)
  catWrapped(count(chunks$rowsRead), " rows read in ", chunks$tasks, " chunk",
             if (chunks$tasks != 1L) "s", ", ", count(chunks$rowsMissing),
             " of them dropped for missing values")
}

# The line that reports the search: the method and what it does, its settings and its cost.
describeMethod <- function(s) {
  if (identical(s$method, "none")) {
    cat("No search: there was one model only.\n")
    return(invisible())
  }
  tolerance <- if (s$method == "hbba" && any(s$tolerance != 1)) {
    shown <- if (length(unique(s$tolerance)) == 1L) s$tolerance[1L] else s$tolerance
    paste0(", tolerance ", paste(format(shown), collapse = " "))
  }
  catWrapped("Search: method \"", s$method, "\", radius ", s$radius, tolerance, ", nbest ",
             s$nbest, ", ", format(s$nodes, big.mark = ",", scientific = FALSE),
             " nodes visited", if (isTRUE(s$threads > 1L)) paste0(" on ", s$threads, " threads"))
  catWrapped("(\"", s$method, "\": ", methodDescriptions[[s$method]], ")", indent = 2L)
}

# Numbers with a fixed number of decimals (criteria differ in the decimals that matter).
formatFixed <- function(values, decimals) {
  text <- formatC(values, format = "f", digits = decimals)
  text[is.na(values)] <- "NA"
  text
}

# The deparsed call in lines of at most `width` characters where its parts allow.
fittedDeparse <- function(call, width) {
  for (cutoff in seq(min(max(width - 10L, 20L), 500L), 20L, by = -10L)) {
    lines <- deparse(call, width.cutoff = cutoff)
    if (max(nchar(lines)) <= width) break
  }
  lines
}

writeWrapped <- function(..., width) writeLines(strwrap(paste0(...), width = width + 1L))
