# Draws the figure of the README, man/figures/README-bestsubsets.png: plot() of the best
# subsets of every size of the Boston housing data (BIC by size, and the terms of each model).
# Usage: Rscript scripts/readme-figure.R [LIBRARY]   (the library veskal is installed in; by
# default build/rlib when it exists, else R's own library paths). Run from the repository root.

args <- commandArgs(trailingOnly = TRUE)
library_path <- if (length(args) >= 1L) args[[1L]] else file.path("build", "rlib")
if (dir.exists(file.path(library_path, "veskal"))) {
  .libPaths(c(normalizePath(library_path), .libPaths()))
}
library(veskal)

fit <- bestSubsets(medv ~ ., data = MASS::Boston)
png(file.path("man", "figures", "README-bestsubsets.png"), width = 1400, height = 600, res = 130)
plot(fit)
invisible(dev.off())
cat("written: man/figures/README-bestsubsets.png\n")
