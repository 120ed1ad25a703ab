# Runs the testthat suite against the veskal installed in a given library.
# Usage: Rscript scripts/testthat.R LIBRARY TEST_DIR
# Exits with status 1 when any expectation fails or any test errors, and ends
# with a one-line count of passed, failed and skipped expectations.

args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2L) stop("usage: Rscript scripts/testthat.R LIBRARY TEST_DIR")
lib <- normalizePath(args[[1L]], mustWork = TRUE)
test_dir <- normalizePath(args[[2L]], mustWork = TRUE)

.libPaths(c(lib, .libPaths()))
# The full suite, including the tests that a CRAN machine would skip (interrupts).
Sys.setenv(NOT_CRAN = "true")
if (!requireNamespace("veskal", lib.loc = lib, quietly = TRUE)) {
  stop("veskal is not installed in ", lib)
}

test_files <- list.files(test_dir, pattern = "^test.*\\.[rR]$")
if (length(test_files) == 0L) {
  stop("no test files in ", test_dir)
}

results <- testthat::test_dir(
  test_dir,
  package = "veskal",
  load_package = "installed",
  reporter = "check",
  stop_on_failure = FALSE,
  stop_on_warning = FALSE
)

df <- as.data.frame(results)
n_passed <- sum(df$passed)
n_skipped <- sum(df$skipped)
# A test that errors before any expectation fails still counts as a failure.
n_failed <- sum(df$failed) + sum(df$error & df$failed == 0L)

cat("\n")
cat(sprintf("testthat: %d passed, %d failed, %d skipped\n", n_passed, n_failed, n_skipped))
if (n_failed > 0L) quit(status = 1L)
