# What cvBestSubsets() needs for a logistic or Poisson search: the response of the folds as
# glm() takes it, and the loss of a held-out fold (its deviance or its misclassified trials).

# The response kept as given when it is a factor or cbind(successes, failures), else a plain
# vector.
foldResponse <- function(y) {
  if (is.factor(y) || (is.matrix(y) && ncol(y) > 1L)) return(y)
  if (is.data.frame(y)) y <- y[[1L]]
  as.vector(y)
}

rowsOf <- function(y, rows) if (is.matrix(y)) y[rows, , drop = FALSE] else y[rows]

# The loss of a logistic or Poisson model on the held-out rows, and the weight the table of
# errors divides it by: the deviance and the prior weights' sum (w), or for the
# misclassification loss the trials on the wrong side of a fitted probability of 1/2 and the
# number of trials (prior weights times trials).
glmHeldOutLoss <- function(fit, design, heldOut, size, w) {
  response <- glmResponse(rowsOf(design$y, heldOut), w, fit$family, "y")
  offset <- if (is.null(design$offset)) 0 else design$offset[heldOut]
  mu <- heldOutMeans(fit, design$x[heldOut, , drop = FALSE], size, offset)
  if (design$loss == "misclassification") {
    wrong <- ifelse(mu > 0.5, 1 - response$y, response$y)
    return(c(sum(response$weights * wrong), sum(response$weights)))
  }
  c(sum(fit$family$dev.resids(response$y, mu, response$weights)), sum(w))
}

# The fitted means of the held-out rows X, with their offset, under the best model of the
# given size of the fold's search: its glm() coefficients on the training rows, in the order
# of its design columns (the intercept first).
heldOutMeans <- function(fit, X, size, offset) {
  columns <- modelColumns(fit, pickModel(fit, size, 1L))
  beta <- stats::coef(refit(fit, size = size, rank = 1L))
  terms <- setdiff(columns, "(Intercept)")
  eta <- offset + drop(X[, terms, drop = FALSE] %*% beta[names(beta) != "(Intercept)"])
  if ("(Intercept)" %in% columns) eta <- eta + beta[["(Intercept)"]]
  fit$family$linkinv(eta)
}
