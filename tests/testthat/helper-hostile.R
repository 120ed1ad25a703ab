# Fixtures whose column names and factor levels are code that would create a marker file if
# anything ever parsed and ran them, and names that break naive quoting.

hostileMarker <- function() file.path(tempdir(), "veskal-hostile-marker")

hostileNames <- function() {
  marker <- hostileMarker()
  c(paste0("q\\`<-file.create('", marker, "')#"), "C:\\data",
    paste0("`)+file.create('", marker, "')+(`"))
}

# A matrix result, a formula result whose factor levels are the names, and a formula result
# whose data columns are the names, with the data and the design each was made from.
hostileFits <- function() {
  unlink(hostileMarker())
  names <- hostileNames()
  set.seed(71)
  n <- 60
  x <- matrix(rnorm(n * 4), n, 4, dimnames = list(NULL, c("a", names)))
  y <- drop(x %*% c(0.5, 1, -1, 0.7)) + rnorm(n, sd = 0.3)
  levels <- factor(sample(names, n, replace = TRUE))
  d <- data.frame(y = y + as.integer(levels), g = levels, a = x[, "a"])
  columns <- data.frame(y = y, x, check.names = FALSE)
  list(
    matrix = list(fit = bestSubsets(x, y, progress = FALSE), data = NULL,
                  design = cbind("(Intercept)" = 1, x), y = y),
    levels = list(fit = bestSubsets(y ~ g + a, d, select = "columns", progress = FALSE), data = d,
                  design = model.matrix(y ~ g + a, d), y = d$y),
    columns = list(fit = bestSubsets(y ~ ., columns, progress = FALSE), data = columns,
                   design = model.matrix(y ~ ., columns), y = y)
  )
}
