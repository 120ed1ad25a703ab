# The model of the chunks from the first rows of the first chunk: the terms of the formula
# (its `.` expanded by the columns there), and what every worker needs to build the model
# frame of its rows.
chunkModel <- function(formula, head, subset, weights, contrasts, xlev) {
  head <- asPlainFrame(head)
  mt <- stats::terms(formula, data = head)
  if (attr(mt, "response") == 0L) {
    fail("`formula` must have a response (as in y ~ x), not ", deparse1(formula), ".")
  }
  if (!is.null(attr(mt, "offset"))) {
    fail("`formula` has an offset, which is not supported: bestSubsets() compares models ",
         "without offsets.")
  }
  if (stats::is.empty.model(mt)) {
    fail("there is no column to search over: the formula ", deparse1(formula),
         " has no terms and no intercept.")
  }
  headFrame <- stats::model.frame(mt, head, na.action = stats::na.pass)
  headTerms <- attr(headFrame, "terms")
  if (!identical(attr(headTerms, "predvars"), attr(headTerms, "variables"))) {
    variables <- as.list(attr(headTerms, "variables"))[-1L]
    predvars <- as.list(attr(headTerms, "predvars"))[-1L]
    changed <- vapply(variables, deparse1, "")[!mapply(identical, variables, predvars)]
    fail("`formula` has terms whose coding depends on the rows they are computed from (",
         paste(changed, collapse = ", "), "): on chunks, every chunk would code them ",
         "differently. Compute these columns before the search, with parameters taken from ",
         "the whole data.")
  }
  classes <- attr(headTerms, "dataClasses")
  response <- names(classes)[attr(mt, "response")]
  categorical <- names(classes)[classes %in% c("character", "factor", "ordered") &
                                  names(classes) != response]
  # A column of missing values in the first rows may hold levels further down.
  unknown <- names(headFrame)[vapply(headFrame, function(x) all(is.na(x)), NA)]
  environment(mt) <- shippedEnvironment(list(formula, subset, weights), names(head),
                                        environment(formula))
  list(terms = mt, response = response, columns = names(head),
       collect = setdiff(union(categorical, setdiff(unknown, response)), names(xlev)),
       subset = subset, weights = weights, contrasts = contrasts, xlev = xlev)
}

# The environment the formula travels in to the workers: the values of the variables of the
# formula, subset and weights that are not columns of the data, taken from where the formula
# was written, over the global environment of the worker (whose search path has the functions
# of attached packages). The caller's environment itself never travels.
shippedEnvironment <- function(expressions, columns, from) {
  env <- new.env(parent = globalenv())
  names <- setdiff(unique(unlist(lapply(expressions, all.vars))), columns)
  for (name in names) {
    if (exists(name, envir = from, inherits = TRUE)) {
      assign(name, get(name, envir = from, inherits = TRUE), envir = env)
    }
  }
  env
}
