# The designs of the R benchmarks (bench/compare.R, bench/builds.R): AR(1) predictors of
# chosen correlation and the Boston housing data, widened. Sourced; defines make_data().

all_designs <- c("independent", "ar1-0.5", "ar1-0.9", "boston", "frontier-0.5", "frontier-0.9",
                 "monomials")

n_obs <- 1000L
# The share of the variance of y the informative predictors explain. At 0.3 the best
# subsets of a size have many close rivals, so the bounds prune little and the search is a
# real one; with a strong signal (0.8 and more) every search ends in milliseconds and the
# comparison says nothing. 0.15 is realistic too, but ours then took about 20 times
# longer at p = 60 with rho = 0.9, which puts p = 70 and 80 out of reach.
target_r2 <- 0.3

# A stable seed per design and p, so that every run of any subset of the grid sees the
# same data.
data_seed <- function(design, p) 20240000L + 1000L * match(design, all_designs) + p

# Columns with an AR(1) correlation rho (0: independent). A third of the predictors
# (every third) are informative, with coefficients of varying size and sign; the noise is
# set from the population variance of the signal, beta' Sigma beta, so that R^2 is near
# target_r2 whatever rho and p.
make_synthetic <- function(design, p, rho, n = n_obs) {
  set.seed(data_seed(design, p))
  x <- matrix(rnorm(n * p), n, p)
  if (rho > 0) for (j in seq_len(p)[-1L]) x[, j] <- rho * x[, j - 1L] + sqrt(1 - rho^2) * x[, j]
  colnames(x) <- sprintf("x%02d", seq_len(p))
  beta <- numeric(p)
  informative <- seq(1L, p, by = 3L)
  beta[informative] <- rep(c(1, -0.7, 0.5, -0.35, 0.25), length.out = length(informative))
  sigma <- rho^abs(outer(seq_len(p), seq_len(p), "-"))
  signal_var <- drop(crossprod(beta, sigma %*% beta))
  noise_sd <- sqrt(signal_var * (1 - target_r2) / target_r2)
  list(x = x, y = drop(x %*% beta) + rnorm(n, sd = noise_sd))
}

# The Boston housing data (506 tracts, 13 predictors) with log(medv) as the response, as in
# Harrison and Rubinfeld's hedonic model, which used squared terms too. Beyond 13 columns
# the design is widened, as one does when looking for curvature and interactions: first the
# squares of the 12 continuous predictors (chas is 0/1, its square is itself), then
# pairwise products in a fixed random order, up to 13 + 12 + 78 = 103 columns. The
# predictors are standardised first, so that squares and products are not nearly collinear
# with the columns they are made of. The real data keep their own 506 rows.
boston_max_p <- 13L + 12L + choose(13L, 2L)
make_boston <- function(p) {
  b <- MASS::Boston
  base <- scale(as.matrix(b[setdiff(names(b), "medv")]))
  attributes(base)[c("scaled:center", "scaled:scale")] <- NULL
  continuous <- setdiff(colnames(base), "chas")
  squares <- base[, continuous]^2
  colnames(squares) <- paste0(continuous, "^2")
  pairs <- utils::combn(colnames(base), 2L)
  set.seed(data_seed("boston", 0L))   # one order for every p, so the designs nest
  pairs <- pairs[, sample(ncol(pairs)), drop = FALSE]
  products <- base[, pairs[1L, ]] * base[, pairs[2L, ]]
  colnames(products) <- paste(pairs[1L, ], pairs[2L, ], sep = ":")
  x <- cbind(base, squares, products)[, seq_len(p), drop = FALSE]
  list(x = x, y = log(b$medv))
}

# The design of the all-size frontier (bench/builds.R): AR(1) predictors, coefficients +1, -1,
# +1, .. on every third column, noise of sd 3, columns standardised.
make_frontier <- function(design, p, rho, n = n_obs) {
  set.seed(data_seed(design, p))
  x <- matrix(rnorm(n * p), n, p)
  for (j in seq_len(p)[-1L]) x[, j] <- rho * x[, j - 1L] + sqrt(1 - rho^2) * x[, j]
  x <- scale(x)
  attributes(x)[c("scaled:center", "scaled:scale")] <- NULL
  colnames(x) <- sprintf("x%02d", seq_len(p))
  informative <- seq(1L, p, by = 3L)
  beta <- numeric(p)
  beta[informative] <- rep(c(1, -1), length.out = length(informative))
  list(x = x, y = drop(x %*% beta) + rnorm(n, sd = 3))
}

# Real data widened by every monomial of degree 1 to 4 of a few predictors: four of the Boston
# housing data (lstat, rm, dis, crim, standardised), 4 + 10 + 20 + 35 = 69 columns in order of
# degree (within a degree, in the order of the combinations), the first p of them kept; the
# response is log(medv). Strongly correlated columns, as a polynomial fit gives them.
monomials_max_p <- 69L
make_monomials <- function(p) {
  b <- MASS::Boston
  base <- scale(as.matrix(b[c("lstat", "rm", "dis", "crim")]))
  columns <- list()
  for (degree in 1:4) {
    # The multisets of degree predictors: combinations of ncol + degree - 1 less 0, 1, 2, ..
    picks <- utils::combn(ncol(base) + degree - 1L, degree) - (seq_len(degree) - 1L)
    for (r in seq_len(ncol(picks))) {
      used <- picks[, r]
      columns[[paste(colnames(base)[used], collapse = "*")]] <-
        apply(base[, used, drop = FALSE], 1L, prod)
    }
  }
  x <- do.call(cbind, columns)[, seq_len(p), drop = FALSE]
  list(x = x, y = log(b$medv))
}

make_data <- function(design, p) {
  switch(design,
    "independent" = make_synthetic(design, p, rho = 0),
    "ar1-0.5" = make_synthetic(design, p, rho = 0.5),
    "ar1-0.9" = make_synthetic(design, p, rho = 0.9),
    "boston" = make_boston(p),
    "frontier-0.5" = make_frontier(design, p, rho = 0.5),
    "frontier-0.9" = make_frontier(design, p, rho = 0.9),
    "monomials" = make_monomials(p))
}

