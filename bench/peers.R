# One case against the peers a user would otherwise call, in the same run: the best subset of
# every size and the best model by BIC on AR(1) predictors (rho 0.5, 1,000 rows, p = 30 by
# default, the design of bench/compare.R), by bestSubsets(), leaps::regsubsets(method =
# "exhaustive"), bestglm::bestglm(IC = "BIC") and abess::abess() over every support size.
# Prints per package the median seconds of its call (one thread), whether its best subset of
# every size has the exact best RSS (leaps's, which must equal ours to relative 1e-8, else the
# script exits with status 1), and the size of its best model by BIC (abess's own choice: its
# default tuning). bestglm and abess are optional: a peer that is not installed is listed as
# such; VESKAL_PEERS_LIB=DIR adds DIR to the library paths where they may be.
#
# Usage (from anywhere): Rscript bench/peers.R
# Environment: VESKAL_PEERS_P  the number of candidate predictors (30)

script_path <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg) == 1L) normalizePath(sub("^--file=", "", file_arg)) else NA_character_
})
source(file.path(if (!is.na(script_path)) dirname(script_path) else "bench", "setup.R"))
source(file.path(if (!is.na(script_path)) dirname(script_path) else "bench", "designs.R"))

peer_lib <- Sys.getenv("VESKAL_PEERS_LIB", "")
if (nzchar(peer_lib)) .libPaths(c(.libPaths(), normalizePath(peer_lib)))

p <- as.integer(Sys.getenv("VESKAL_PEERS_P", "30"))
data <- make_data("ar1-0.5", p)
x <- data$x
y <- data$y
n <- nrow(x)

# The RSS of the least squares fit with an intercept on the columns `chosen`.
rss_of <- function(chosen) {
  sum(stats::lm.fit(cbind(1, x[, chosen, drop = FALSE]), y)$residuals^2)
}
# BIC on the scale of BIC(lm) of a model with `k` predictors and this RSS.
bic_of <- function(rss, k) n * (log(2 * pi * rss / n) + 1) + log(n) * (k + 2)

# Each peer returns the column numbers of its best subset of every size 1..p (a list) and the
# number of predictors of its best model by BIC.
run_ours <- function() {
  fit <- veskal::bestSubsets(x, y, threads = 1, progress = FALSE)
  byBic <- veskal::bestSubsets(x, y, threads = 1, progress = FALSE, criterion = "BIC")
  inc <- fit$inclusion[order(fit$models$size), -1L, drop = FALSE]
  list(subsets = lapply(seq_len(p), function(k) which(inc[k + 1L, ])),
       bicSize = byBic$models$size[1L] - 1L)
}
run_leaps <- function() {
  fit <- leaps::regsubsets(x, y, nvmax = p, method = "exhaustive", really.big = TRUE)
  s <- summary(fit)
  list(subsets = lapply(seq_len(p), function(k) which(s$which[k, -1L])),
       bicSize = which.min(s$bic))
}
run_bestglm <- function() {
  frame <- data.frame(x, y = y)
  fit <- bestglm::bestglm(frame, IC = "BIC")
  chosen <- match(setdiff(names(stats::coef(fit$BestModel)), "(Intercept)"), colnames(x))
  subsets <- fit$Subsets
  which_size <- function(k) which(unlist(subsets[k + 1L, colnames(x)]))
  list(subsets = lapply(seq_len(p), which_size), bicSize = length(chosen))
}
run_abess <- function() {
  fit <- abess::abess(x, y, family = "gaussian", support.size = 0:p, num.threads = 1)
  support <- function(k) {
    beta <- stats::coef(fit, support.size = k, sparse = FALSE)
    which(beta[-1L, 1L] != 0)
  }
  best <- abess::extract(fit)
  list(subsets = lapply(seq_len(p), support), bicSize = length(best$support.vars))
}

peers <- list(veskal = run_ours, leaps = run_leaps, bestglm = run_bestglm, abess = run_abess)
available <- c(veskal = TRUE, leaps = TRUE,
               vapply(c("bestglm", "abess"), requireNamespace, logical(1), quietly = TRUE))

results <- list()
for (name in names(peers)) {
  if (!available[[name]]) next
  timed <- time_median(peers[[name]], max_reps = 5L)
  results[[name]] <- c(timed, list(rss = vapply(timed$value$subsets, rss_of, numeric(1))))
}

exact <- results$leaps$rss
if (any(abs(results$veskal$rss - exact) > 1e-8 * exact)) {
  cat("ours and leaps disagree on the best RSS of a size\n")
  quit(status = 1L)
}
table <- data.frame(
  package = names(peers),
  version = vapply(names(peers), function(pkg) {
    if (available[[pkg]]) as.character(utils::packageVersion(pkg)) else "not installed"
  }, character(1)),
  seconds = vapply(names(peers), function(pkg) {
    if (is.null(results[[pkg]])) NA_real_ else signif(results[[pkg]]$seconds, 3)
  }, numeric(1)),
  sizes_exact = vapply(names(peers), function(pkg) {
    r <- results[[pkg]]
    if (is.null(r)) NA_character_
    else sprintf("%d of %d", sum(r$rss <= exact * (1 + 1e-8)), p)
  }, character(1)),
  bic_size = vapply(names(peers), function(pkg) {
    if (is.null(results[[pkg]])) NA_integer_ else as.integer(results[[pkg]]$value$bicSize)
  }, integer(1)),
  row.names = NULL)
table$over_ours <- signif(table$seconds / table$seconds[1L], 3)
cat(sprintf("\n== the best subset of every size and by BIC: AR(1) rho 0.5, %d rows, p = %d ==\n",
            n, p))
print(table, row.names = FALSE)
cat(sprintf("exact best BIC: %d predictors\n",
            which.min(bic_of(exact, seq_len(p)))))
