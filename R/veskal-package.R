#' veskal: exact best-subset linear regression
#'
#' The native search is reached through the registered routine \code{R_veskal}
#' (a \code{.C} entry point).
#'
#' @keywords internal
#' @useDynLib veskal, .registration = TRUE
"_PACKAGE"
