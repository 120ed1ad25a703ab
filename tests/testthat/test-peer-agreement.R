# Problems too large for brute force: the best RSS of every size must agree with an
# independent exhaustive search (leaps), and every exact method with every other.

peer_design <- function(kind, n, p, seed) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  if (kind == "correlated") {
    for (j in 2:p) x[, j] <- 0.7 * x[, j - 1] + sqrt(1 - 0.7^2) * x[, j]
  }
  beta <- if (kind == "sparse") c(2, -1.5, 1, rep(0, p - 3)) else rnorm(p, sd = 0.3)
  colnames(x) <- paste0("x", seq_len(p))
  list(x = x, y = drop(x %*% beta) + rnorm(n))
}

# Best RSS of each size 1 .. p (intercept not counted) from the triangular factor.
native_best_rss <- function(x, y, method, radius = 1L) {
  factor <- qr.R(qr(cbind(1, x, y)))
  p <- ncol(x) + 1L
  out <- .Call("R_veskal_factor", factor, nrow(x), 1L, 1L, method, as.integer(radius), 0,
               rep(1, p), FALSE, 1L, NULL, NULL, NULL, NULL, NULL, PACKAGE = "veskal")
  expect_identical(out$status, 0L)
  # The entry's first row is the intercept alone (the forced column), size 1.
  best <- out$rank == 1L & out$size > 1L
  out$rss[best][order(out$size[best])]
}

test_that("every exact method agrees with leaps on 15 to 30 variables", {
  skip_if_not_installed("leaps")
  cases <- expand.grid(kind = c("independent", "correlated", "sparse"),
                       p = c(15L, 22L, 30L), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    d <- peer_design(cases$kind[i], 300L, cases$p[i], seed = 100L + i)
    peer <- summary(leaps::regsubsets(d$x, d$y, nvmax = cases$p[i], method = "exhaustive",
                                      really.big = TRUE))$rss
    for (method in c("bba", "pbba", "xbba1", "xbba2", "hbba")) {
      ours <- native_best_rss(d$x, d$y, method)
      expect_equal(ours, peer, tolerance = 1e-8,
                   label = sprintf("%s, %s design, p = %d", method, cases$kind[i], cases$p[i]))
    }
  }
})
