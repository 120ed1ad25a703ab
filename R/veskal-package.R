#' veskal: exact best-subset linear regression
#'
#' Finds the best-subset linear regressions of a data set exactly by a branch-and-bound
#' search over QR factors. Start with [bestSubsets()]: the best subsets of every size, or
#' over all sizes by AIC, BIC, another penalty, Mallows' Cp or adjusted R2; then
#' [summary()][summary.bestSubsets()], [plot()][plot.bestSubsets()],
#' [coef()][coef.bestSubsets()], [refit()], [predict()][predict.bestSubsets()] and the lm-like
#' methods of [deviance()][deviance.bestSubsets()]. The vignette "Getting started" walks through an example;
#' `vignette(package = "veskal")` lists the others.
#'
#' The native search is reached through the registered routines `R_veskal_factor` (a `.Call`
#' entry that searches the triangular factor of the data) and `R_veskal` (a `.C` entry that
#' searches the data); [bestSubsetsSearch] describes them and the search.
#'
#' @keywords internal
#' @useDynLib veskal, .registration = TRUE
"_PACKAGE"
