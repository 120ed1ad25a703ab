# Best subsets of the Boston housing data (MASS::Boston) with the R interface: the best
# subsets of every size, their summary and plot, and the refit of the best model by BIC.
# Usage: Rscript scripts/demo.R [LIBRARY]   (LIBRARY defaults to build/rlib)

args <- commandArgs(trailingOnly = TRUE)
lib <- if (length(args) >= 1L) args[[1L]] else file.path("build", "rlib")
if (dir.exists(file.path(lib, "veskal"))) .libPaths(c(normalizePath(lib), .libPaths()))
if (!requireNamespace("veskal", quietly = TRUE)) {
  stop("veskal is not installed; run scripts/demo.sh")
}
library(veskal)

fit <- bestSubsets(medv ~ ., MASS::Boston)
print(summary(fit))

dir.create("build", showWarnings = FALSE)
png(file.path("build", "bestsubsets.png"), width = 1400, height = 650, res = 120)
plot(fit)
invisible(dev.off())
cat("plot written to build/bestsubsets.png\n\n")

# The best model by BIC, refitted with lm().
best <- summary(fit)$best
model <- refit(fit, size = fit$models$size[best], rank = fit$models$rank[best])
print(summary(model))
