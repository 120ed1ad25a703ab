# The R section of the README runs as written. The README is in the source tree only, so
# this runs where the tests run from the sources (the test command), not from a built
# package.

readmeRCode <- function(path) {
  lines <- readLines(path, warn = FALSE)
  from <- grep("^## Using it from R", lines)
  start <- from + grep("^```r$", lines[from:length(lines)])[1L] - 1L
  end <- start + grep("^```$", lines[start:length(lines)])[1L] - 1L
  lines[(start + 1L):(end - 1L)]
}

test_that("the R section of the README runs as written", {
  path <- test_path("..", "..", "README.md")
  skip_if_not(file.exists(path), "README.md is not beside the tests")
  code <- readmeRCode(path)
  expect_true(any(grepl("library(veskal)", code, fixed = TRUE)))
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  env <- new.env(parent = globalenv())
  # The README's own example code, run as a reader would paste it.
  expect_no_error(for (expr in parse(text = code, keep.source = FALSE)) eval(expr, env))
  expect_s3_class(env$cv, "cvBestSubsets")
  expect_s3_class(env$best, "lm")
})
