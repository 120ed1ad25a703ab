# The columns a search treats as aliased are those lm() aliases, whether the triangle's diagonal
# tells the rank at once or only the pivoting QR near lm()'s tolerance can.

test_that("a column close to a combination of others is aliased exactly where lm() aliases it", {
  set.seed(41)
  n <- 60
  x <- matrix(rnorm(n * 4), n, 4, dimnames = list(NULL, paste0("x", 1:4)))
  y <- drop(x %*% c(1, -1, 0.5, 0)) + rnorm(n)
  # x4's part orthogonal to x1 and x2, as a share of its norm: far above, near and below the
  # tolerance of 1e-7.
  away <- qr.resid(qr(cbind(1, x[, 1:2])), rnorm(n))
  away <- away / sqrt(sum(away^2))
  for (share in c(1e-2, 1e-5, 3e-7, 1.2e-7, 8e-8, 1e-9, 0)) {
    x4 <- x[, 1] + 2 * x[, 2]
    x[, 4] <- x4 + share * sqrt(sum(x4^2)) * away
    info <- paste("share", share)
    ols <- lm(y ~ x)
    lmAliased <- sub("^x", "", names(which(is.na(coef(ols)))))
    fit <- withCallingHandlers(
      bestSubsets(x, y, progress = FALSE),
      warning = function(w) {
        if (grepl("linearly dependent", conditionMessage(w))) invokeRestart("muffleWarning")
      })
    expect_identical(fit$columns$aliased, lmAliased, info = info)
    expect_equal(fit$rssFull, deviance(ols), tolerance = 1e-8, info = info)
    # Every model of the table is lm() of its columns.
    for (row in seq_len(nrow(fit$models))) {
      chosen <- colnames(fit$inclusion)[fit$inclusion[row, ]][-1L]
      rss <- if (length(chosen) == 0L) sum((y - mean(y))^2) else
        deviance(lm(y ~ x[, chosen, drop = FALSE]))
      expect_equal(fit$models$rss[row], rss, tolerance = 1e-7, info = info)
    }
  }
})
