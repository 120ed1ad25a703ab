# print(): a compact table of the models, like print.lm().

test_that("the models are printed by size with their columns, RSS and BIC", {
  fit <- bestSubsets(Fertility ~ ., swiss, progress = FALSE)
  out <- capture.output(value <- withVisible(print(fit)))
  expect_false(value$visible)
  expect_identical(value$value, fit)
  expect_match(out, "bestSubsets\\(formula = Fertility ~ \\., data = swiss", all = FALSE)
  expect_match(out, "Best subsets of every size: 47 observations, 5 terms to choose from",
               all = FALSE)
  expect_match(out, "^size +RSS +BIC variables$", all = FALSE)
  table <- summary(fit)$table
  lines <- grep("^ +[1-6] ", out, value = TRUE)
  expect_length(lines, 6L)
  expect_match(lines[1], "^ +1 .* -$")
  expect_match(lines[3], paste0(" ", table$variables[3], "$"))
  expect_match(lines[2], formatC(table$bic[2], format = "f", digits = 2), fixed = TRUE)
})

test_that("ranks, criteria, forced, excluded and aliased columns are shown when there are any", {
  d <- mtcars
  d$wt2 <- 2 * d$wt
  fit <- suppressWarnings(bestSubsets(mpg ~ ., d, nbest = 2, include = "hp", exclude = "am",
                                      progress = FALSE))
  out <- capture.output(print(fit))
  expect_match(out, "^size rank +RSS +BIC variables$", all = FALSE)
  expect_match(out, "Forced into every model \\(not listed\\): \\(Intercept\\) hp", all = FALSE)
  expect_match(out, "^Excluded: am$", all = FALSE)
  expect_match(out, "^Aliased, left out: wt2$", all = FALSE)
  expect_false(any(grepl(" hp( |$)", grep("^ +[0-9]+ +[12] ", out, value = TRUE))))

  out <- capture.output(print(bestSubsets(mpg ~ ., mtcars, criterion = "AIC", nbest = 3,
                                          progress = FALSE)))
  expect_match(out, "Best subsets over all sizes by AIC", all = FALSE)
  expect_match(out, "^rank size +RSS +AIC variables$", all = FALSE)
  expect_length(grep("^ +[1-3] +[0-9]+ ", out), 3L)
  out <- capture.output(print(bestSubsets(mpg ~ ., mtcars, criterion = 3, progress = FALSE)))
  expect_match(out, "by -2 log L \\+ 3 \\(size \\+ 1\\)", all = FALSE)
  expect_match(out, "crit\\(3\\)", all = FALSE)
})

test_that("one convention in print(), summary() and as.data.frame(): forced columns, '-', order", {
  fit <- bestSubsets(mpg ~ ., mtcars, include = "wt", nbest = 2, progress = FALSE)
  byAic <- bestSubsets(mpg ~ ., mtcars, include = "wt", criterion = "AIC", nbest = 4,
                       progress = FALSE)
  # The variables of each row are those of lm()'s best models, in design order, the forced
  # ones not listed; "-" for the model of the forced columns alone.
  oracle <- allSubsetFits(cbind("(Intercept)" = 1, as.matrix(mtcars[, -1])), mtcars$mpg,
                          forced = c("(Intercept)", "wt"))
  freeText <- function(keys) {
    vapply(strsplit(keys, " "), function(columns) {
      free <- setdiff(columns, c("(Intercept)", "wt"))
      if (length(free) == 0L) "-" else paste(free, collapse = " ")
    }, "")
  }
  bySize <- unlist(lapply(sort(unique(oracle$size)), function(size) {
    models <- oracle[oracle$size == size, ]
    utils::head(models$key[order(models$rss)], 2L)
  }))
  want <- list(freeText(bySize), freeText(utils::head(oracle$key[order(oracle$aic)], 4L)))
  results <- list(fit, byAic)
  for (i in seq_along(results)) {
    result <- results[[i]]
    table <- as.data.frame(result)
    expect_identical(table$variables, want[[i]])
    leading <- if (is.null(result$criterion)) c("size", "rank") else c("rank", "size")
    expect_identical(names(table)[1:2], leading)
    # Wide enough that no list wraps.
    old <- options(width = 300)
    outs <- list(capture.output(print(result)), capture.output(print(summary(result))))
    options(old)
    for (out in outs) {
      expect_match(out, "^Forced into every model \\(not listed\\): \\(Intercept\\) wt$",
                   all = FALSE)
      header <- grep("variables$", out, value = TRUE)
      expect_match(header, paste0("^", leading[1], " +", leading[2], " "))
      rows <- out[which(out == header) + seq_len(nrow(table))]
      # Each row ends with the model's variables, as in the data frame.
      expect_true(all(endsWith(rows, paste0(" ", table$variables))))
      expect_false(any(grepl(" wt( |$)", rows)))
    }
  }
  expect_identical(as.data.frame(fit)$variables[1], "-")
})

test_that("long lists of variables wrap at the console width without splitting a name", {
  s <- simulated(200, 24, seed = 72, names = paste0("predictor_number_", 1:24))
  fit <- bestSubsets(s$x, s$y, include = 1:3, progress = FALSE)
  table <- as.data.frame(fit)
  for (width in c(40, 80, 200)) {
    withr_width <- options(width = width)
    outs <- list(print = capture.output(print(fit)), summary = capture.output(summary(fit)))
    options(withr_width)
    for (name in names(outs)) {
      out <- outs[[name]]
      header <- grep("variables$", out)
      # The table's numbers leave at least 20 characters for the names: a narrower console
      # than that leaves lines as long as the numbers and 20.
      start <- regexpr("variables$", out[header])
      limit <- max(width, start - 1L + 20L)
      # Continuation lines hold names only, indented to where the lists begin; joined to their
      # row they give the model's variables.
      body <- out[seq(header + 1L, length(out))]
      body <- body[seq_len(max(which(startsWith(body, strrep(" ", start - 1L)) |
                                     grepl("^ *[0-9]+ ", body))))]
      expect_true(all(nchar(c(out[header], body)) <= limit), label = paste(name, width))
      rows <- grepl("^ *[0-9]+ ", body)
      joined <- tapply(substring(body, start), cumsum(rows), paste, collapse = " ")
      expect_identical(unname(as.character(joined)), table$variables, label = paste(name, width))
    }
  }
})

test_that("the summary of every method prints lm()'s RSS and the search's own node count", {
  s <- simulated(40, 6, seed = 73)
  oracle <- allSubsetFits(cbind("(Intercept)" = 1, s$x), s$y, forced = "(Intercept)")
  truth <- vapply(sort(unique(oracle$size)), function(size) min(oracle$rss[oracle$size == size]),
                  0)
  for (method in c("dca", "bba", "pbba", "xbba1", "xbba2", "hbba")) {
    fit <- bestSubsets(s$x, s$y, method = method, progress = FALSE)
    out <- capture.output(summary(fit))
    header <- grep("variables$", out)
    fields <- strsplit(trimws(out[header + seq_along(truth)]), " +")
    at <- match("RSS", strsplit(trimws(out[header]), " +")[[1L]])
    expect_equal(as.numeric(vapply(fields, `[`, "", at)), truth, tolerance = 1e-3,
                 label = method)
    at <- grep(paste0("^Search: method \"", method, "\""), out)
    expect_length(at, 1L)
    expect_match(out[at], paste0(format(fit$search$nodes, big.mark = ","), " nodes visited"),
                 fixed = TRUE)
    explained <- paste(out[seq(at + 1L, length(out))], collapse = " ")
    expect_match(explained, paste0("^  \\(\"", method, "\": [a-z]"), label = method)
  }
})
