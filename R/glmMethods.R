# The methods of the result of a logistic or Poisson search (class "bestSubsetsGlm"): the
# table of deviance, AIC and BIC, the refit as a glm, and what glm() reports for a model.

# The statistics of every model: deviance, AIC and BIC on the scale of AIC(glm) and BIC(glm)
# (-2 log L + k df), the value of a numeric criterion, the certified gap, the flags and the
# units chosen.
modelTable.bestSubsetsGlm <- function(object) {
  models <- object$models
  table <- data.frame(size = models$size, df = models$df, rank = models$rank,
                      deviance = models$deviance)
  if (!is.null(object$criterion)) table <- table[c("rank", "size", "df", "deviance")]
  if (!showsDf(object)) table$df <- NULL
  table$aic <- glmInformationCriterion(models$deviance, models$df, 2, object$saturated)
  table$bic <- glmInformationCriterion(models$deviance, models$df, log(object$nobs),
                                       object$saturated)
  if (identical(object$criterion, "criterion")) table$criterion <- models$criterion
  table$gap <- models$gap
  table$flag <- models$flag
  table$variables <- variablesText(chosenUnits(object))
  rownames(table) <- rownames(models)
  table
}

# -2 log L + penalty df of GLM fits of the given deviances, on the scale of AIC(glm) and
# BIC(glm): -2 log L is the deviance plus that of the saturated model.
glmInformationCriterion <- function(deviance, df, penalty, saturated) {
  penalisedFit(deviance + saturated, df, penalty)
}

#' @export
print.bestSubsetsGlm <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  printCall(x$call)
  describeGlmSearch(x)
  models <- x$models
  shown <- printedColumns(x, modelTable(x), "deviance", "deviance", digits)
  if (any(models$flag != "")) shown[["!"]] <- ifelse(models$flag != "", "!", "")
  printTable(shown, chosenUnits(x))
  describeGlmFlags(x)
  cat("\n")
  invisible(x)
}

# The family, the search's scope and what its "exact" means: every deviance within the
# certified gap of the fit's infimum.
describeGlmSearch <- function(x) {
  family <- x$family
  cat("Family: ", family$family, " (link ", family$link, ")\n", sep = "")
  describeSearch(x)
}

describeGlmFlags <- function(x) {
  flagged <- x$models$flag != ""
  if (!any(flagged)) return(invisible())
  cat("\n! flagged fits (the deviance is an infimum; the search stays exact):\n")
  reasons <- unique(x$models$flag[flagged])
  for (reason in reasons) {
    cat("  ", paste(rownames(x$models)[x$models$flag == reason], collapse = " "), ": ", reason,
        "\n", sep = "")
  }
}

describeGlmMethod <- function(s) {
  catWrapped("Search: ", if (s$method == "dca") "every subset fitted" else
               "branch and bound with certified deviance bounds", ", nbest ", s$nbest, ", ",
             format(s$nodes, big.mark = ",", scientific = FALSE), " fits, ",
             format(s$iterations, big.mark = ",", scientific = FALSE), " Newton steps",
             if (isTRUE(s$threads > 1L)) paste0(" on ", s$threads, " threads"))
  catWrapped("Every deviance is within ", format(signif(s$tolerance, 2)), " of the exact ",
             "minimum (the largest certified gap; each fit stops at a gap of ",
             format(s$gapTolerance), " * (1 + deviance)).", indent = 2L)
}

#' @export
summary.bestSubsetsGlm <- function(object, ...) {
  newSummary(object, list(family = object$family), "summary.bestSubsetsGlm")
}

#' @export
print.summary.bestSubsetsGlm <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  printCall(x$call)
  describeGlmSearch(x)
  table <- x$table
  headers <- c(size = "size", df = "df", rank = "rank", deviance = "deviance", aic = "AIC",
               bic = "BIC", flag = "flag")
  scale <- markedCriterion(x)
  shown <- summaryColumns(x, headers, digits)
  if (all(table$flag == "")) shown$flag <- NULL else shown$flag <- ifelse(table$flag != "", "!", "")
  printTable(shown, x$chosen)
  cat("\n* the best model by ", scale$label, "\n", sep = "")
  if (is.na(x$best)) {
    marked <- x$marked
    free <- names(marked$inclusion)[marked$inclusion & !names(marked$inclusion) %in% x$units$forced]
    catWrapped("The best model by ", scale$label, " (size ", marked$size, ", df ", marked$df,
               ", deviance ", format(marked$deviance, digits = digits), ") is not among the ",
               "best of its size: ", variablesText(list(free)))
  }
  describeGlmFlags(list(models = data.frame(flag = table$flag, row.names = rownames(table))))
  describeGlmMethod(x$search)
  cat("\n")
  invisible(x)
}

# The model of the given size and rank (see pickModel()) with its deviance.
pickGlmModel <- function(object, size, rank) {
  model <- pickModel(object, size, rank)
  model$deviance <- if (is.na(model$row)) object$marked$deviance else
    object$models$deviance[model$row]
  model
}

#' @export
deviance.bestSubsetsGlm <- function(object, size = NULL, rank = NULL, ...) {
  checkDots(...)
  pickGlmModel(object, size, rank)$deviance
}

#' @export
logLik.bestSubsetsGlm <- function(object, size = NULL, rank = NULL, ...) {
  checkDots(...)
  model <- pickGlmModel(object, size, rank)
  structure(-(model$deviance + object$saturated) / 2, df = model$df, nobs = object$nobs,
            class = "logLik")
}

#' @export
AIC.bestSubsetsGlm <- function(object, ..., k = 2, size = NULL, rank = NULL) {
  checkDots(...)
  model <- pickGlmModel(object, size, rank)
  glmInformationCriterion(model$deviance, model$df, k, object$saturated)
}

#' @export
BIC.bestSubsetsGlm <- function(object, ..., size = NULL, rank = NULL) {
  checkDots(...)
  AIC.bestSubsetsGlm(object, k = log(object$nobs), size = size, rank = rank)
}

#' @export
nobs.bestSubsetsGlm <- function(object, size = NULL, rank = NULL, ...) {
  checkDots(...)
  object$nobs
}

#' @export
coef.bestSubsetsGlm <- function(object, size = NULL, rank = NULL, ...) {
  checkDots(...)
  stats::coef(refit(object, size = size, rank = rank))
}

#' @export
fitted.bestSubsetsGlm <- function(object, size = NULL, rank = NULL, ...) {
  checkDots(...)
  stats::fitted(refit(object, size = size, rank = rank))
}

#' @export
residuals.bestSubsetsGlm <- function(object, size = NULL, rank = NULL, type = "deviance", ...) {
  checkDots(...)
  stats::residuals(refit(object, size = size, rank = rank), type = type)
}

#' @export
predict.bestSubsetsGlm <- function(object, newdata, size = NULL, rank = NULL,
                                   type = c("link", "response"), ...) {
  checkDots(...)
  type <- match.arg(type)
  fit <- refit(object, size = size, rank = rank)
  if (missing(newdata) || is.null(newdata)) return(stats::predict(fit, type = type))
  if (inherits(object, "bestSubsetsMatrix")) {
    newdata <- as.data.frame(newdata)
    if (is.null(colnames(object$x))) names(newdata) <- object$xnames
  }
  stats::predict(fit, newdata, type = type)
}
