# Best subsets of the Boston housing data (MASS::Boston) with the R interface: the best
# subsets of every size, their summary and plot, the refit of the best model by BIC, and the
# size chosen by cross-validation.
# Usage: Rscript scripts/demo.R [LIBRARY]   (the library veskal is installed in; by default
# R's own library paths)

args <- commandArgs(trailingOnly = TRUE)
if (length(args) >= 1L) .libPaths(c(normalizePath(args[[1L]]), .libPaths()))
if (!requireNamespace("veskal", quietly = TRUE)) {
  stop("veskal is not installed; run scripts/demo.sh")
}
library(veskal)
dir.create("build", showWarnings = FALSE)
savePlot <- function(file, draw, width = 1400) {
  png(file.path("build", file), width = width, height = 650, res = 120)
  draw()
  invisible(dev.off())
  cat("plot written to build/", file, "\n\n", sep = "")
}

fit <- bestSubsets(medv ~ ., MASS::Boston)
print(summary(fit))
savePlot("bestsubsets.png", function() plot(fit))

# The best model by BIC, refitted with lm().
best <- summary(fit)$best
model <- refit(fit, size = fit$models$size[best], rank = fit$models$rank[best])
print(summary(model))

# The size chosen by 10-fold cross-validation, and its model refitted on all the data.
set.seed(1)
cv <- cvBestSubsets(medv ~ ., MASS::Boston, folds = 10)
print(cv)
savePlot("cv.png", function() plot(cv), width = 900)
print(coef(refit(cv)))
cat('\nMore in the vignettes: vignette("getting-started", package = "veskal"), and vignette(package = "veskal") lists them all\n')
