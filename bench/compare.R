# Times bestSubsets(), as users call it (default method and radius, one thread), against
# leaps::regsubsets(method = "exhaustive") on the same data in the same R process, over
# several designs: independent predictors, AR(1)-correlated predictors (rho 0.5 and 0.9)
# and the Boston housing data (MASS), at its own 13 predictors and widened with squares and
# pairwise products. Every size's best RSS (with nbest = 10 every rank) must agree with
# leaps, and at 15 predictors or fewer with a plain loop of lm.fit() over all subsets, to
# relative 1e-8; any disagreement is printed and the script exits with status 1. Ours also
# searches by BIC over all sizes on the same data, checked against its per-size table.
#
# The designs at p = 50 and 60 are also timed with 1, 2, 4 threads and all cores, and the
# speedups are printed.
#
# Usage (from anywhere):
#   Rscript bench/compare.R
#   VESKAL_COMPARE_SIZES=20,25 VESKAL_COMPARE_DESIGNS=independent,boston Rscript bench/compare.R
# Environment:
#   VESKAL_COMPARE_SIZES         numbers of candidate predictors (20,25,30,35,40,45,50,60,70,80);
#                                leaps runs up to 45 only, the Boston data always also at 13
#   VESKAL_COMPARE_DESIGNS       independent, ar1-0.5, ar1-0.9, boston (all by default)
#   VESKAL_COMPARE_LEAPS_LIMIT   seconds; a leaps run predicted to take longer is skipped (60)
#   VESKAL_COMPARE_THREAD_SIZES  sizes of the thread table (those of 50, 60 among the sizes);
#                                none leaves it out
#   VESKAL_COMPARE_PNG           the plot of time against p (bench/compare.png)
#   VESKAL_COMPARE_SERIAL_MAX_P  ours runs on one thread up to this p (60) and on every core
#                                beyond, where no peer runs and one thread takes hours
#   VESKAL_COMPARE_CORES         the cores "all cores" means (parallel::detectCores())
#   VESKAL_COMPARE_OURS_LIMIT    seconds; a search of ours stopped at this limit (600) is
#                                marked so in the table; no peer comes near that size
# Loads veskal from build/rlib when that exists, else the installed package.

script_path <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  if (length(file_arg) == 1L) normalizePath(sub("^--file=", "", file_arg)) else NA_character_
})
source(file.path(if (!is.na(script_path)) dirname(script_path) else "bench", "setup.R"))
source(file.path(if (!is.na(script_path)) dirname(script_path) else "bench", "designs.R"))

# ---------------------------------------------------------------- settings

parse_list <- function(name, default) {
  text <- Sys.getenv(name, "")
  if (!nzchar(trimws(text))) text <- default
  items <- strsplit(trimws(text), "[, ]+")[[1L]]
  items[nzchar(items)]
}

parse_sizes <- function(name, default) {
  items <- parse_list(name, default)
  sizes <- suppressWarnings(as.integer(items))
  if (length(sizes) == 0L || anyNA(sizes) || any(sizes < 2L)) {
    stop(name, " must be a comma-separated list of integers >= 2, got '",
         paste(items, collapse = ","), "'", call. = FALSE)
  }
  sort(unique(sizes))
}

sizes <- parse_sizes("VESKAL_COMPARE_SIZES", "20,25,30,35,40,45,50,60,70,80")
# The thread table runs by default at those of 50 and 60 that the grid has; a list set here
# is run as it is, and "none" leaves the table out.
thread_sizes_text <- trimws(Sys.getenv("VESKAL_COMPARE_THREAD_SIZES", ""))
thread_sizes <- if (identical(thread_sizes_text, "none")) {
  integer()
} else if (nzchar(thread_sizes_text)) {
  parse_sizes("VESKAL_COMPARE_THREAD_SIZES", "")
} else intersect(c(50L, 60L), sizes)
designs <- parse_list("VESKAL_COMPARE_DESIGNS", paste(all_designs, collapse = ","))
if (length(designs) == 0L || !all(designs %in% all_designs)) {
  stop("VESKAL_COMPARE_DESIGNS must list some of ", paste(all_designs, collapse = ", "),
       "; got '", paste(designs, collapse = ","), "'", call. = FALSE)
}
designs <- all_designs[all_designs %in% designs]   # a fixed order, whatever the list's
leaps_limit <- suppressWarnings(as.numeric(Sys.getenv("VESKAL_COMPARE_LEAPS_LIMIT", "60")))
if (is.na(leaps_limit) || leaps_limit <= 0) {
  stop("VESKAL_COMPARE_LEAPS_LIMIT must be a positive number of seconds", call. = FALSE)
}
png_path <- Sys.getenv("VESKAL_COMPARE_PNG", file.path(root, "bench", "compare.png"))
ours_limit <- suppressWarnings(as.numeric(Sys.getenv("VESKAL_COMPARE_OURS_LIMIT", "600")))
if (is.na(ours_limit) || ours_limit <= 0) {
  stop("VESKAL_COMPARE_OURS_LIMIT must be a positive number of seconds", call. = FALSE)
}
serial_max_p <- suppressWarnings(as.integer(Sys.getenv("VESKAL_COMPARE_SERIAL_MAX_P", "60")))
if (is.na(serial_max_p)) {
  stop("VESKAL_COMPARE_SERIAL_MAX_P must be a whole number", call. = FALSE)
}

nbests <- c(1L, 10L)
rel_tol <- 1e-8
leaps_max_p <- 45L     # beyond this leaps takes hours; only ours runs
loop_max_p <- 15L      # the lm.fit loop fits 2^p - 1 models: about a second at p = 13
boston_own_p <- 13L

machine_cores <- parallel::detectCores()
cores <- suppressWarnings(as.integer(Sys.getenv("VESKAL_COMPARE_CORES", machine_cores)))
if (is.na(cores) || cores < 1L) {
  stop("VESKAL_COMPARE_CORES must be a whole number of at least 1", call. = FALSE)
}
# The threads of ours in the main table: one, as the targets are set, up to serial_max_p.
main_threads <- function(p) if (p <= serial_max_p) 1L else cores

# Console output goes straight out, so that a long run shows where it is. On a terminal a
# search of ours that runs longer than about two seconds also draws its progress bar; in a
# log file it would only add carriage returns.
show_progress <- isatty(stdout())

# Console output goes straight out, so that a long run shows where it is.
say <- function(...) {
  cat(..., sep = "")
  flush(stdout())
}

# ---------------------------------------------------------------- data

# make_data() and the designs come from bench/designs.R.

# The sizes a design runs at: the real data also at their own size, and not beyond the
# columns they can be widened to.
design_sizes <- function(design) {
  if (design != "boston") return(sizes)
  s <- sort(unique(c(boston_own_p, sizes)))
  s[s <= boston_max_p]
}

# ---------------------------------------------------------------- timing

# time_median() comes from bench/setup.R.

# ---------------------------------------------------------------- the three searches

# Each returns list(table = data.frame(size, rank, rss), nodes), with size the number of
# predictors (the intercept not counted, as leaps counts) and sizes 1..p only.

# Ours as users call it: default method and radius, one thread unless told otherwise.
run_ours <- function(d, nbest, threads = 1L) {
  fit <- veskal::bestSubsets(d$x, d$y, nbest = nbest, progress = show_progress,
                             threads = threads)
  m <- fit$models
  keep <- m$size >= 2L   # size 1 is the intercept alone, which leaps does not report
  list(table = data.frame(size = m$size[keep] - 1L, rank = m$rank[keep], rss = m$rss[keep]),
       all_sizes = data.frame(size = m$size - 1L, rss = m$rss), nodes = fit$search$nodes)
}

# Ours searching by BIC over all sizes: the nbest best subsets by BIC, the intercept-only
# model included.
run_ours_bic <- function(d, nbest, threads = 1L) {
  fit <- veskal::bestSubsets(d$x, d$y, nbest = nbest, criterion = "BIC",
                             progress = show_progress, threads = threads)
  list(table = data.frame(size = fit$models$size - 1L, rss = fit$models$rss),
       nodes = fit$search$nodes)
}

run_leaps <- function(d, nbest) {
  fit <- leaps::regsubsets(d$x, d$y, nbest = nbest, nvmax = ncol(d$x),
                           method = "exhaustive", really.big = TRUE)
  s <- summary(fit)
  size <- rowSums(s$which) - 1L   # the which matrix has the intercept column
  rank <- stats::ave(seq_along(size), size, FUN = seq_along)
  list(table = data.frame(size = size, rank = rank, rss = s$rss), nodes = NA_real_)
}

# Every non-empty subset, each fitted by lm.fit() with the intercept: the best RSS per size.
# Subset k is the set bits of k.
run_lm_loop <- function(d) {
  x <- d$x
  p <- ncol(x)
  best <- rep(Inf, p)
  ones <- rep(1, nrow(x))
  bits <- 2^(seq_len(p) - 1L)
  for (k in seq_len(2^p - 1)) {
    cols <- which(bitwAnd(k, bits) > 0)
    rss <- sum(stats::lm.fit(cbind(ones, x[, cols, drop = FALSE]), d$y)$residuals^2)
    if (rss < best[length(cols)]) best[length(cols)] <- rss
  }
  list(table = data.frame(size = seq_len(p), rank = 1L, rss = best), nodes = NA_real_)
}

# ---------------------------------------------------------------- agreement

failures <- list()
add_failure <- function(label, what) {
  failures[[length(failures) + 1L]] <<- data.frame(run = label, problem = what,
                                                   stringsAsFactors = FALSE)
}

# Compares ours against a reference, size by size, rank by rank as far as both go (the
# loop gives rank 1 only; with `same_count` both must list as many subsets of each size).
# Both must report the same sizes 1..p. Returns TRUE on agreement and records every
# mismatch otherwise.
check_agreement <- function(label, ours, theirs, against, same_count = TRUE) {
  ok <- TRUE
  sizes_ours <- sort(unique(as.integer(ours$size)))
  sizes_theirs <- sort(unique(as.integer(theirs$size)))
  if (!identical(sizes_ours, sizes_theirs)) {
    add_failure(label, sprintf("sizes differ from %s: ours %s, theirs %s", against,
                               paste(sizes_ours, collapse = ","),
                               paste(sizes_theirs, collapse = ",")))
    return(FALSE)
  }
  for (k in sizes_ours) {
    a <- sort(ours$rss[ours$size == k])
    b <- sort(theirs$rss[theirs$size == k])
    if (same_count && length(a) != length(b)) {
      add_failure(label, sprintf("size %d: ours lists %d subsets, %s %d", k, length(a),
                                 against, length(b)))
      ok <- FALSE
    }
    m <- min(length(a), length(b))
    rel <- abs(a[seq_len(m)] - b[seq_len(m)]) / pmax(abs(b[seq_len(m)]), .Machine$double.xmin)
    for (r in which(rel > rel_tol)) {
      add_failure(label, sprintf("size %d rank %d: ours %.15g, %s %.15g (rel %.2g)",
                                 k, r, a[r], against, b[r], rel[r]))
      ok <- FALSE
    }
  }
  ok
}

# The BIC search against the per-size search of the same nbest: BIC is n log(RSS / n) plus
# log(n) per parameter, so the nbest best subsets by BIC are among the nbest best of their
# sizes, and their BIC values must be the nbest smallest over the per-size table. Compared up
# to the constant that both share, to 1e-6 (a relative 1e-8 in the RSS moves n log(RSS) by
# about 1e-5 at n = 1000).
bic_value <- function(t, n) n * log(t$rss) + log(n) * t$size
check_bic <- function(label, per_size, by_bic, n) {
  expected <- sort(bic_value(per_size, n))[seq_len(nrow(by_bic))]
  found <- sort(bic_value(by_bic, n))
  worst <- max(abs(found - expected))
  if (!is.finite(worst) || worst > 1e-6) {
    add_failure(label, sprintf("BIC search: values differ from the per-size table by up to %.3g",
                               worst))
  }
}

# ---------------------------------------------------------------- leaps prediction

# leaps' exhaustive search grows roughly like 2^p; in these designs by 1.3 to 2.1 per
# predictor from one size to the next. The time at the next size is predicted from the
# last size of the same design and nbest with the per-predictor growth measured between the
# last two sizes, but at least leaps_min_growth: the measured growth depends on the data
# and can be far too low (1.1 s at p = 35 and 4.6 s at p = 40 say 19 s at p = 45, where
# leaps took 175 s). With one size only, growth 2 is assumed; the first size of a design
# always runs. Skipped runs keep their predicted time, so that once a size is skipped the
# larger ones are too.
leaps_min_growth <- 1.75
predict_leaps <- function(history, p) {
  n <- length(history$p)
  if (n == 0L) return(NA_real_)
  last <- history$seconds[n]
  growth <- 2
  if (n >= 2L) {
    measured <- (last / history$seconds[n - 1L])^(1 / (history$p[n] - history$p[n - 1L]))
    growth <- max(leaps_min_growth, measured)
  }
  last * growth^(p - history$p[n])
}

# ---------------------------------------------------------------- the main grid

fmt <- function(v, f) ifelse(is.na(v), "-", sprintf(f, v))
fmt_nodes <- function(v) ifelse(is.na(v), "-", format(v, big.mark = ",", scientific = FALSE,
                                                     trim = TRUE))

# A timed run that records an error as a failure instead of stopping the whole benchmark.
timed <- function(label, what, f, max_reps = 9L) {
  tryCatch(time_median(f, max_reps), error = function(e) {
    add_failure(label, paste(what, "failed:", conditionMessage(e)))
    NULL
  })
}

# leaps on one cell unless predicted too slow (or p is beyond leaps_max_p). Returns its
# seconds (NA when not run), the text for the table and the updated history.
leaps_step <- function(label, p, nbest, d, history, ours) {
  out <- list(seconds = NA_real_, note = "-", history = history)   # "-": not run
  if (p > leaps_max_p) return(out)
  predicted <- predict_leaps(history, p)
  if (!is.na(predicted) && predicted > leaps_limit) {
    say(sprintf(", leaps skipped (predicted %.0f s > %g s)", predicted, leaps_limit))
    out$note <- "skipped"
    out$history <- list(p = c(history$p, p), seconds = c(history$seconds, predicted))
    return(out)
  }
  say(", leaps ")
  lp <- timed(label, "leaps", function() run_leaps(d, nbest))
  if (is.null(lp)) {
    say("FAILED")
    out$note <- "failed"
    return(out)
  }
  say(sprintf("%.4g s", lp$seconds))
  if (!is.null(ours)) check_agreement(label, ours$value$table, lp$value$table, "leaps")
  list(seconds = lp$seconds, note = sprintf("%.4f", lp$seconds),
       history = list(p = c(history$p, p), seconds = c(history$seconds, lp$seconds)))
}

# The lm.fit loop at small p, nbest 1 only (it gives the best of each size). It is the slow
# reference and its time is for scale only: one call. Returns its seconds or NA.
loop_step <- function(label, p, nbest, d, ours) {
  if (p > loop_max_p || nbest != 1L) return(NA_real_)
  say(", lm.fit loop ")
  loop <- timed(label, "lm.fit loop", function() run_lm_loop(d), max_reps = 1L)
  if (is.null(loop)) return(NA_real_)
  say(sprintf("%.3g s", loop$seconds))
  if (!is.null(ours)) {
    check_agreement(label, ours$value$table, loop$value$table, "lm.fit", same_count = FALSE)
  }
  loop$seconds
}

# A search of ours under the time limit: the timing of search(), "stopped" when the limit
# ended it, or NULL when it failed otherwise (recorded as a failure).
ours_step <- function(label, search) {
  limited <- function() {
    setTimeLimit(elapsed = ours_limit, transient = TRUE)
    on.exit(setTimeLimit(elapsed = Inf))
    search()
  }
  # A time limit that stops the search is R's own error; Ctrl-C stays an interrupt and ends the
  # script.
  tryCatch(time_median(limited), error = function(e) {
    if (grepl("time limit", conditionMessage(e))) return("stopped")
    add_failure(label, paste("ours failed:", conditionMessage(e)))
    NULL
  })
}

# The text of a search of ours for the progress line.
ours_text <- function(run, threads) {
  if (identical(run, "stopped")) return(sprintf("stopped at the limit of %g s", ours_limit))
  if (is.null(run)) return("FAILED")
  sprintf("%.4g s (%s nodes, %d thread%s)", run$seconds, fmt_nodes(run$value$nodes), threads,
          if (threads == 1L) "" else "s")
}

ours_seconds <- function(run) if (is.list(run)) run$seconds else NA_real_
ours_note <- function(run) {
  if (identical(run, "stopped")) sprintf(">%g", ours_limit) else fmt(ours_seconds(run), "%.4f")
}

# One (design, p, nbest): ours, then leaps and the loop on the same data, each checked
# against ours. One progress line, written as the runs go.
run_cell <- function(design, p, nbest, d, history) {
  label <- sprintf("%s p=%d nbest=%d", design, p, nbest)
  say(sprintf("%-12s p=%3d nbest=%2d: ours ", design, p, nbest))
  threads <- main_threads(p)
  run <- ours_step(label, function() run_ours(d, nbest, threads))
  say(ours_text(run, threads), ", by BIC ")
  bic <- ours_step(label, function() run_ours_bic(d, nbest, threads))
  say(ours_text(bic, threads))
  ours <- if (is.list(run)) run else NULL
  if (!is.null(ours) && is.list(bic)) {
    check_bic(label, ours$value$all_sizes, bic$value$table, nrow(d$x))
  }
  lp <- leaps_step(label, p, nbest, d, history, ours)
  loop_s <- loop_step(label, p, nbest, d, ours)
  say("\n")

  ours_s <- ours_seconds(run)
  list(history = lp$history,
       row = data.frame(design = design, p = p, nbest = nbest, threads = threads, ours = ours_s,
                        ours_note = ours_note(run), bic = ours_seconds(bic),
                        bic_note = ours_note(bic),
                        leaps = lp$seconds, leaps_note = lp$note, loop = loop_s,
                        nodes = if (is.null(ours)) NA_real_ else ours$value$nodes,
                        ratio = lp$seconds / ours_s, stringsAsFactors = FALSE))
}

run_design <- function(design) {
  if (design == "boston" && !requireNamespace("MASS", quietly = TRUE)) {
    say("boston: MASS is not installed, design skipped\n")
    return(NULL)
  }
  rows <- list()
  histories <- lapply(nbests, function(nb) list(p = integer(), seconds = numeric()))
  for (p in design_sizes(design)) {
    d <- make_data(design, p)
    for (i in seq_along(nbests)) {
      cell <- run_cell(design, p, nbests[i], d, histories[[i]])
      histories[[i]] <- cell$history
      rows[[length(rows) + 1L]] <- cell$row
    }
  }
  do.call(rbind, rows)
}

print_main_table <- function(res) {
  header <- sprintf("%-12s %3s %5s %7s %11s %11s %11s %11s %14s %11s\n", "design", "p",
                    "nbest", "threads", "ours s", "BIC s", "leaps s", "lm.fit s", "our nodes",
                    "leaps/ours")
  say(header)
  say(sprintf("%-12s %3d %5d %7d %11s %11s %11s %11s %14s %11s\n", res$design, res$p, res$nbest,
              res$threads, res$ours_note, res$bic_note, res$leaps_note, fmt(res$loop, "%.3f"),
              fmt_nodes(res$nodes), fmt(res$ratio, "%.1f")))
}

# ---------------------------------------------------------------- plot

# Seconds against p on a log scale, one panel per nbest: ours solid, leaps dashed, one
# colour per design. Skipped and failed runs are left out.
plot_times <- function(res, path) {
  times <- c(res$ours, res$leaps)
  if (!any(is.finite(times) & times > 0)) {
    say("plot not written: no run finished\n")
    return(invisible(FALSE))
  }
  ok <- tryCatch({ grDevices::png(path, width = 1200, height = 560, res = 100); TRUE },
                 error = function(e) { say("plot not written: ", conditionMessage(e), "\n"); FALSE })
  if (!ok) return(invisible(FALSE))
  on.exit(grDevices::dev.off())
  colours <- c("independent" = "black", "ar1-0.5" = "blue3", "ar1-0.9" = "red3",
               "boston" = "darkgreen")
  graphics::par(mfrow = c(1L, length(nbests)), mar = c(4.5, 4.5, 3, 1))
  ylim <- range(times[is.finite(times) & times > 0])
  for (nb in nbests) {
    r <- res[res$nbest == nb, ]
    graphics::plot(NA, xlim = range(res$p), ylim = ylim, log = "y", xlab = "p (candidate predictors)",
                   ylab = "seconds", main = sprintf("nbest = %d, n = %d (Boston: 506)", nb, n_obs))
    graphics::grid(equilogs = FALSE)
    for (design in unique(r$design)) {
      s <- r[r$design == design, ]
      ours <- is.finite(s$ours) & s$ours > 0
      leaps <- is.finite(s$leaps) & s$leaps > 0
      graphics::lines(s$p[ours], s$ours[ours], col = colours[design], lty = 1, lwd = 2, type = "o", pch = 16)
      graphics::lines(s$p[leaps], s$leaps[leaps], col = colours[design], lty = 2, lwd = 2, type = "o", pch = 1)
    }
    shown <- names(colours)[names(colours) %in% r$design]
    graphics::legend("topleft", bty = "n", cex = 0.85,
                     legend = c(shown, if (any(res$threads > 1L)) {
                       sprintf("veskal (solid; p > %d on %d cores)", serial_max_p, cores)
                     } else "veskal (solid)", "leaps (dashed)"),
                     col = c(colours[shown], "grey30", "grey30"),
                     lty = c(rep(1, length(shown)), 1, 2), lwd = 2)
  }
  invisible(TRUE)
}

# ---------------------------------------------------------------- threads

# Ours at nbest 1 with 1, 2, 4 threads and all cores, at the sizes of the thread table.
# Counts above the core count are left out; "all" is the core count itself. The one-thread
# run is timed here again rather than taken from the main grid, so that every count of a
# row runs under the same load (the table can be run on its own, on a quiet machine).
thread_counts <- function() {
  counts <- sort(unique(c(1L, 2L, 4L, cores)))
  counts[counts <= cores]
}

run_thread_table <- function() {
  rows <- list()
  for (design in designs) {
    if (design == "boston" && !requireNamespace("MASS", quietly = TRUE)) next
    for (p in thread_sizes[thread_sizes <= if (design == "boston") boston_max_p else Inf]) {
      d <- make_data(design, p)
      label <- sprintf("%s p=%d threads", design, p)
      base <- NULL
      for (t in thread_counts()) {
        name <- if (t == cores) sprintf("all (%d)", t) else as.character(t)
        say(sprintf("%-12s p=%3d threads=%-8s: ", design, p, name))
        run <- timed(sprintf("%s=%d", label, t), "ours", function() run_ours(d, 1L, t))
        say(if (is.null(run)) "FAILED\n" else sprintf("%.4g s\n", run$seconds))
        if (is.null(run)) next
        if (t == 1L) base <- run
        else if (!is.null(base)) {
          check_agreement(sprintf("%s=%d", label, t), run$value$table, base$value$table,
                          "1 thread")
        }
        speedup <- if (is.null(base)) NA_real_ else base$seconds / run$seconds
        rows[[length(rows) + 1L]] <- data.frame(
          design = design, p = p, threads = name, seconds = run$seconds,
          nodes = run$value$nodes, speedup = speedup, per_thread = speedup / t,
          stringsAsFactors = FALSE)
      }
    }
  }
  if (length(rows) == 0L) NULL else do.call(rbind, rows)
}

print_thread_table <- function(tt) {
  say(sprintf("%-12s %3s %9s %11s %14s %8s %10s\n", "design", "p", "threads", "seconds",
              "nodes", "speedup", "speedup/t"))
  say(sprintf("%-12s %3d %9s %11.4f %14s %8s %10s\n", tt$design, tt$p, tt$threads, tt$seconds,
              fmt_nodes(tt$nodes), fmt(tt$speedup, "%.2f"), fmt(tt$per_thread, "%.2f")))
}

# ---------------------------------------------------------------- main

wall_start <- proc.time()[["elapsed"]]
say(sprintf("cores: %d (parallel::detectCores()); 'all cores' below means %d (VESKAL_COMPARE_CORES)\n",
            machine_cores, cores))
say(sprintf("designs: %s; sizes: %s (leaps up to p = %d, skipped when predicted over %g s)\n",
            paste(designs, collapse = ", "), paste(sizes, collapse = ", "), leaps_max_p,
            leaps_limit))
say(sprintf("n = %d (Boston: 506), R^2 of the synthetic designs near %g, nbest %s; ours: default method and radius,\n",
            n_obs, target_r2, paste(nbests, collapse = " and ")))
say(sprintf("one thread up to p = %d, all %d cores beyond (VESKAL_COMPARE_SERIAL_MAX_P)\n\n",
            serial_max_p, cores))

res <- do.call(rbind, lapply(designs, run_design))

say("\nSeconds are medians of repeated calls (batched under 10 ms), same data and process for all;\n",
    "leaps 'skipped' = predicted over the limit, '-' = not run (p > ", leaps_max_p, ");\n",
    "lm.fit = loop over all 2^p - 1 subsets (p <= ", loop_max_p, ", nbest 1); leaps/ours = leaps seconds / ours;\n",
    "BIC = ours searching by BIC over all sizes, the same nbest\n\n")
print_main_table(res)

if (!is.null(res) && nrow(res) > 0L) {
  if (plot_times(res, png_path)) say("\nplot: ", png_path, "\n")
}

tt <- NULL
if (length(thread_sizes) == 0L) {
  say("\nThread table left out: no sizes for it (VESKAL_COMPARE_THREAD_SIZES).\n")
} else {
  say(sprintf("\nThreads (nbest 1, p in %s; %d cores)\n", paste(thread_sizes, collapse = ", "),
              cores))
  tt <- run_thread_table()
}
if (!is.null(tt)) {
  say("\n")
  print_thread_table(tt)
}

say(sprintf("\nTotal wall time %.1f s\n", proc.time()[["elapsed"]] - wall_start))
if (length(failures) > 0L) {
  f <- do.call(rbind, failures)
  say(sprintf("\n%d FAILURE(S): RSS disagreements or failed runs\n", nrow(f)))
  say(sprintf("  %s: %s\n", f$run, f$problem))
  quit(status = 1L)
}
say(sprintf("All best RSS agree to relative %g (ours against leaps, the lm.fit loop and, for threads, one thread).\n",
            rel_tol))
