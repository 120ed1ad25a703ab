# The example of the README runs as written, and the output printed under it is what its
# `fit` prints. The README is in the source tree only, so this runs where the tests run from
# the sources (the test command), not from a built package.

# The fenced blocks after the heading `heading` (up to the next heading of its level), each
# as the lines between its fences.
readmeBlocks <- function(lines, heading) {
  from <- grep(heading, lines)[1L]
  to <- from + match(TRUE, grepl("^## ", lines[-(1:from)]), nomatch = length(lines) - from + 1L)
  fences <- from - 1L + grep("^```", lines[from:(to - 1L)])
  opens <- fences[c(TRUE, FALSE)]
  closes <- fences[c(FALSE, TRUE)]
  Map(function(open, close) lines[seq_len(close - open - 1L) + open], opens, closes)
}

test_that("the example of the README runs as written and prints what the README shows", {
  path <- test_path("..", "..", "README.md")
  skip_if_not(file.exists(path), "README.md is not beside the tests")
  lines <- readLines(path, warn = FALSE)
  blocks <- readmeBlocks(lines, "^## Example")
  code <- blocks[[1L]]
  expect_true(any(grepl("library(veskal)", code, fixed = TRUE)))
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  env <- new.env(parent = globalenv())
  # The README's own example code, run as a reader would paste it.
  expect_no_error(for (expr in parse(text = code, keep.source = FALSE)) eval(expr, env))
  expect_s3_class(env$fit, "bestSubsets")
  expect_s3_class(env$model, "lm")
  expect_s3_class(env$cv, "cvBestSubsets")
  expect_s3_class(env$best, "lm")

  # Every line of the printed output but the elision is a line that print(fit) writes.
  squash <- function(x) trimws(gsub("[[:space:]]+", " ", x))
  shown <- squash(blocks[[2L]])
  shown <- shown[nzchar(shown) & shown != "..."]
  printed <- squash(utils::capture.output(print(env$fit)))
  expect_length(setdiff(shown, printed), 0L)
})

test_that("the README's links and vignettes lead to pages of the sources", {
  path <- test_path("..", "..", "README.md")
  skip_if_not(file.exists(path), "README.md is not beside the tests")
  text <- paste(readLines(path, warn = FALSE), collapse = "\n")
  targets <- regmatches(text, gregexpr("\\]\\(([^)]+)\\)", text))[[1L]]
  targets <- sub("^\\]\\((.*)\\)$", "\\1", targets)
  local <- targets[!grepl("^[a-z]+:", targets)]
  expect_gt(length(local), 3L)
  expect_true(all(file.exists(file.path(dirname(path), local))), label = toString(local))

  named <- regmatches(text, gregexpr("vignette\\(\"[^\"]+\"", text))[[1L]]
  named <- unique(sub("^vignette\\(\"", "", sub("\"$", "", named)))
  vignettes <- file.path(dirname(path), "vignettes", paste0(named, ".Rmd"))
  expect_true(all(file.exists(vignettes)), label = toString(named))
})
