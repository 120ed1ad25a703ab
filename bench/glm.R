# Times the exact logistic and Poisson searches of bestSubsets(family = ) on the designs of
# issue 23, in this run, and compares them with the peers that are installed (bestglm, an
# exhaustive search; BranchGLM, an exact branch and bound; abess, a heuristic), each run as a
# black box in a fresh R process on the same data and one core unless stated, and with a
# reference build of veskal (another commit, installed into its own library) in the same
# run. For every cell it prints seconds, the fits (nodes), Newton steps per fit and cheap
# child bounds of veskal, the reference build's seconds, ratio (reference / this) and whether
# its table is this build's (the same subsets, deviances within the larger certified gap
# plus 1e-9 (1 + deviance)), the peer's seconds and the ratio (peer / veskal), and whether the
# peer found veskal's optimum (the same subset). The machine's load average is printed
# before every cell.
#
# Usage, from the repository root, with veskal installed into build/rlib, the reference into
# build/reference-rlib and the peers (optional) into build/peer-rlib:
#   git archive <commit> | tar -x -C build/reference && \
#     R CMD INSTALL -l build/reference-rlib build/reference
#   Rscript bench/glm.R
# Environment:
#   VESKAL_GLM_CELLS  cells family:design:n:p:criterion:threads, comma-separated, criterion
#                     "AIC", "BIC" or "size" (every size, nbest 1); the default is the list
#                     of the issue (see `defaultCells`)
#   VESKAL_GLM_PEERS  library of the peers (build/peer-rlib)
#   VESKAL_GLM_REFERENCE  library of the reference build (build/reference-rlib; skipped when
#                     it holds no veskal)

script_path <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg) == 1L) normalizePath(sub("^--file=", "", file_arg)) else NA_character_
})
bench_dir <- if (!is.na(script_path)) dirname(script_path) else "bench"
root <- dirname(normalizePath(bench_dir))
veskal_lib <- file.path(root, "build", "rlib")
peer_lib <- Sys.getenv("VESKAL_GLM_PEERS", file.path(root, "build", "peer-rlib"))
reference_lib <- Sys.getenv("VESKAL_GLM_REFERENCE", file.path(root, "build", "reference-rlib"))
has_reference <- file.exists(file.path(reference_lib, "veskal", "DESCRIPTION"))

defaultCells <- c(
  "binomial:ar1:2000:30:BIC:1", "binomial:ar1:2000:30:AIC:1", "binomial:ar1:2000:30:size:1",
  "binomial:equi:1000:40:AIC:1", "binomial:equi:1000:40:AIC:15",
  "binomial:ar1:10000:30:AIC:1", "poisson:ar1:10000:30:AIC:1", "binomial:ar1:10000:30:AIC:15",
  "poisson:ar1:2000:40:BIC:15",
  "binomial:ar1:500:12:AIC:1", "binomial:ar1:500:14:AIC:1", "binomial:ar1:1000:30:AIC:1"
)

# The designs: AR(1) rho 0.5 columns with 5 true effects, or BranchGLM's documented
# equicorrelated (0.5) design.
make_glm_data <- function(family, design, n, p, seed = 1) {
  set.seed(seed)
  z <- matrix(rnorm(n * p), n, p)
  if (design == "ar1") {
    for (j in seq_len(p)[-1]) z[, j] <- 0.5 * z[, j - 1] + sqrt(0.75) * z[, j]
  } else {
    z <- sqrt(0.5) * z + sqrt(0.5) * rnorm(n)
  }
  colnames(z) <- paste0("x", seq_len(p))
  beta <- numeric(p)
  beta[round(seq(1, p, length.out = 5))] <- c(0.5, -0.5, 0.4, -0.3, 0.3)
  eta <- drop(z %*% beta)
  y <- if (family == "binomial") rbinom(n, 1, plogis(eta)) else rpois(n, exp(0.3 + 0.5 * eta))
  list(x = z, y = y)
}

# Runs fun(args) in a fresh R process with `package` loaded before the clock starts; its value
# and seconds, or NULL when it failed.
in_fresh_process <- function(fun, args, libs, package) {
  file <- tempfile(fileext = ".rds")
  saveRDS(list(fun = fun, args = args, libs = libs, package = package), file)
  out <- tempfile(fileext = ".rds")
  code <- sprintf(paste0("job <- readRDS('%s'); .libPaths(c(job$libs, .libPaths())); ",
                         "loadNamespace(job$package); ",
                         "start <- proc.time()[['elapsed']]; value <- do.call(job$fun, job$args); ",
                         "saveRDS(list(value = value, seconds = proc.time()[['elapsed']] - start), '%s')"),
                  file, out)
  status <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = FALSE,
                    stderr = FALSE)
  if (status != 0L || !file.exists(out)) return(NULL)
  readRDS(out)
}

veskal_run <- function(x, y, family, criterion, threads) {
  args <- list(x, y, family = get(family, mode = "function")(), threads = threads,
               progress = FALSE)
  if (criterion != "size") args$criterion <- criterion
  fit <- do.call(veskal::bestSubsets, args)
  list(models = fit$models, inclusion = fit$inclusion, search = fit$search)
}

bestglm_run <- function(x, y, family, criterion, threads) {
  data <- data.frame(x, y = y)
  fit <- bestglm::bestglm(data, family = get(family, mode = "function")(), IC = criterion)
  names(stats::coef(fit$BestModel))[-1]
}

branchglm_run <- function(x, y, family, criterion, threads) {
  data <- data.frame(x, y = y)
  fit <- BranchGLM::BranchGLM(y ~ ., data = data, family = family,
                              link = if (family == "binomial") "logit" else "log")
  sel <- BranchGLM::VariableSelection(fit, type = "switch branch and bound", metric = criterion,
                                      parallel = threads > 1, nthreads = threads,
                                      showprogress = FALSE)
  beta <- stats::coef(sel)[, 1]
  setdiff(names(beta)[beta != 0], "(Intercept)")
}

abess_run <- function(x, y, family, criterion, threads) {
  fit <- abess::abess(x, y, family = family, tune.type = tolower(criterion))
  beta <- stats::coef(fit, support.size = fit$best.size)
  rownames(beta)[which(beta[, 1] != 0)][-1]
}

# Whether two veskal results hold the same table: the same subsets, deviances within the
# larger certified gap of the two plus 1e-9 (1 + deviance).
same_table <- function(a, b) {
  if (!identical(dim(a$inclusion), dim(b$inclusion)) || any(a$inclusion != b$inclusion)) {
    return(FALSE)
  }
  gap <- pmax(a$models$gap, b$models$gap) + 1e-9 * (1 + abs(a$models$deviance))
  all(abs(a$models$deviance - b$models$deviance) <= gap)
}

load_average <- function() {
  line <- tryCatch(readLines("/proc/loadavg", n = 1L), error = function(e) NA_character_)
  if (is.na(line)) "unknown" else paste(strsplit(line, " ")[[1]][1:3], collapse = " ")
}

peers <- list(bestglm = bestglm_run, BranchGLM = branchglm_run, abess = abess_run)

cells <- strsplit(Sys.getenv("VESKAL_GLM_CELLS", paste(defaultCells, collapse = ",")), ",")[[1]]
rows <- list()
for (cell in cells) {
  part <- strsplit(cell, ":")[[1]]
  family <- part[1]; design <- part[2]; n <- as.integer(part[3]); p <- as.integer(part[4])
  criterion <- part[5]; threads <- as.integer(part[6])
  d <- make_glm_data(family, design, n, p)
  cat("load average before ", cell, ": ", load_average(), "\n", sep = "")
  ours <- in_fresh_process(veskal_run, list(d$x, d$y, family, criterion, threads), veskal_lib,
                           "veskal")
  if (is.null(ours)) stop("veskal failed on ", cell)
  s <- ours$value$search
  best <- colnames(ours$value$inclusion)[ours$value$inclusion[1, ]][-1]
  row <- data.frame(cell = cell, veskal_s = round(ours$seconds, 2), fits = s$nodes,
                    steps_per_fit = round(s$iterations / s$nodes, 2),
                    child_bounds = s$childBounds, gap = signif(s$tolerance, 2),
                    stringsAsFactors = FALSE)
  if (has_reference) {
    reference <- in_fresh_process(veskal_run, list(d$x, d$y, family, criterion, threads),
                                  reference_lib, "veskal")
    if (!is.null(reference)) {
      row$reference_s <- round(reference$seconds, 2)
      row$reference_ratio <- round(reference$seconds / ours$seconds, 1)
      row$reference_fits <- reference$value$search$nodes
      row$reference_same <- same_table(ours$value, reference$value)
    }
  }
  for (peer in names(peers)) {
    usable <- criterion != "size" && requireNamespace(peer, lib.loc = peer_lib, quietly = TRUE) &&
      !(peer == "bestglm" && p > 15) && !(peer == "abess" && threads > 1)
    if (!usable) next
    theirs <- in_fresh_process(peers[[peer]], list(d$x, d$y, family, criterion, threads),
                               c(peer_lib, veskal_lib), peer)
    if (is.null(theirs)) next
    row[[paste0(peer, "_s")]] <- round(theirs$seconds, 2)
    row[[paste0(peer, "_ratio")]] <- round(theirs$seconds / ours$seconds, 1)
    row[[paste0(peer, "_same")]] <- setequal(theirs$value, best)
  }
  print(row, row.names = FALSE)
  rows[[length(rows) + 1L]] <- row
}
