# Small helpers for the messages of the checks: every refusal names the argument and shows
# the value it got.

fail <- function(...) stop(paste0(...), call. = FALSE)

# A short printable form of a value for an error message.
showValue <- function(x, width = 60L) {
  if (is.null(x)) return("NULL")
  if (is.function(x)) return("a function")
  if (is.language(x)) x <- deparse(x, width.cutoff = 500L)
  if (is.factor(x)) x <- as.character(x)
  if (!is.atomic(x)) return(paste0("an object of class \"", class(x)[1L], "\""))
  if (length(x) == 0L) return(paste0(typeof(x), "(0)"))
  shown <- utils::head(x, 5L)
  text <- if (is.character(shown)) encodeString(shown, quote = "\"") else format(shown)
  text <- paste(text, collapse = ", ")
  if (length(x) > 5L) text <- paste0(text, ", ... (", length(x), " values)")
  if (length(x) > 1L) text <- paste0("c(", text, ")")
  if (nchar(text) > width) text <- paste0(substr(text, 1L, width - 3L), "...")
  text
}

quoteNames <- function(x) paste0("\"", x, "\"", collapse = ", ")

# Names for a message: all of them up to 20, then a count.
listNames <- function(names) {
  shown <- paste0("\"", utils::head(names, 20L), "\"", collapse = ", ")
  if (length(names) > 20L) shown <- paste0(shown, ", ... (", length(names), " in all)")
  shown
}

# "1 value", "2 values".
countText <- function(count, noun) paste0(count, " ", noun, if (count != 1L) "s")
