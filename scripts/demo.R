# Best subsets of the Boston housing data (MASS::Boston): medv against the
# other 13 columns, with the intercept forced into every subset.
# Usage: Rscript scripts/demo.R [LIBRARY]   (LIBRARY defaults to build/rlib)

args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1L) args[[1L]] else file.path("build", "rlib")
if (dir.exists(file.path(lib, "veskal"))) .libPaths(c(normalizePath(lib), .libPaths()))
if (!requireNamespace("veskal", quietly = TRUE)) {
  stop("veskal is not installed; run scripts/demo.sh")
}

data("Boston", package = "MASS")
response <- "medv"
candidates <- setdiff(names(Boston), response)

x <- cbind("(Intercept)" = 1, as.matrix(Boston[candidates]))
y <- Boston[[response]]
z <- cbind(x, y)
storage.mode(z) <- "double"

nobs <- nrow(z)
nvar <- ncol(x)
mark <- 1L
nbest <- 1L
ld_inclusion <- nvar

out <- .C("R_veskal",
  method = "bba",
  nobs = as.integer(nobs),
  ldInclusion = as.integer(ld_inclusion),
  nvar = as.integer(nvar),
  mark = mark,
  nbest = nbest,
  radius = 0L,
  which = 0:(nvar - 1L),
  z = z,
  subsetRss = double(nvar * nbest),
  subsetAic = double(nvar * nbest),
  inclusion = integer(nvar * nbest * ld_inclusion),
  penalty = 0,
  tolerance = rep(1, nvar),
  nodeCount = 0L,
  status = 0L,
  PACKAGE = "veskal"
)

if (out$status != 0L) stop("R_veskal returned status ", out$status)

inclusion <- matrix(out$inclusion, ncol = ld_inclusion, byrow = TRUE)
rows <- lapply(seq.int(mark + 1L, nvar), function(m) {
  r <- (m - 1L) * nbest + 1L          # rank 1 of size m (1-based row)
  chosen <- which(inclusion[r, seq_len(nvar)] == 1L)
  rss <- out$subsetRss[r]
  # Cross-check against a direct least-squares fit of the chosen columns.
  fit_rss <- sum(qr.resid(qr(x[, chosen, drop = FALSE]), y)^2)
  if (abs(fit_rss - rss) > 1e-8 * max(1, fit_rss)) {
    stop(sprintf("size %d: reported RSS %.10g but the fit gives %.10g", m, rss, fit_rss))
  }
  data.frame(
    size = m - 1L,
    rss = rss,
    variables = paste(colnames(x)[setdiff(chosen, seq_len(mark))], collapse = " "),
    stringsAsFactors = FALSE
  )
})
table <- do.call(rbind, rows)

cat(sprintf("Best subsets of MASS::Boston: %s against %d candidates, n = %d, method \"bba\"\n",
            response, length(candidates), nobs))
cat("size = number of predictors besides the intercept\n\n")
cat(sprintf("%4s  %12s  %s\n", "size", "RSS", "variables"))
cat(sprintf("%4d  %12.4f  %s\n", table$size, table$rss, table$variables), sep = "")
cat(sprintf("\nsearch nodes visited: %d\n", out$nodeCount))
