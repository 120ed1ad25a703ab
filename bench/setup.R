# Shared start of the R benchmarks: loads veskal from build/rlib under the repository root
# when that exists (else the installed package) and makes sure leaps, the peer, is there.
# Sourced by the benchmark scripts, which set `script_path` to their own path first.

root <- if (!is.na(script_path)) dirname(dirname(script_path)) else getwd()
rlib <- file.path(root, "build", "rlib")
if (dir.exists(file.path(rlib, "veskal"))) .libPaths(c(rlib, .libPaths()))

if (!requireNamespace("veskal", quietly = TRUE)) stop("veskal is not installed")
if (!requireNamespace("leaps", quietly = TRUE)) stop("leaps is not installed")
cat("veskal from ", dirname(find.package("veskal")), "\n", sep = "")
