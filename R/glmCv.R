# What cvBestSubsets() needs for a logistic or Poisson search: the response of the folds as
# glm() takes it, and the loss of a held-out fold, the deviance of its rows (mean deviance per
# unit of weight in the table of errors).

# The response kept as given when it is a factor or cbind(successes, failures), else a plain
# vector.
foldResponse <- function(y) {
  if (is.factor(y) || (is.matrix(y) && ncol(y) > 1L)) return(y)
  if (is.data.frame(y)) y <- y[[1L]]
  as.vector(y)
}

rowsOf <- function(y, rows) if (is.matrix(y)) y[rows, , drop = FALSE] else y[rows]

# The family of the folds' searches (NULL for least squares); searches with an offset are
# refused: the folds search the design columns, which hold no offset.
glmFoldFamily <- function(fit) {
  if (!inherits(fit, "bestSubsetsGlm")) return(NULL)
  if (!is.null(fit$offset)) {
    fail("cvBestSubsets() does not take an `offset` (or an offset() term) yet: the folds ",
         "search the design columns without it.")
  }
  fit$family
}

# The deviance on the held-out rows X (response y, prior weights w) of the best model of the
# given size of the fold's search.
glmHeldOutDeviance <- function(fit, X, size, y, w) {
  mu <- stats::predict(fit, X, size = size, type = "response")
  response <- glmResponse(y, w, fit$family, "y")
  sum(fit$family$dev.resids(response$y, unname(mu), response$weights))
}
