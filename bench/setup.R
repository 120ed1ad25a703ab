# Shared start of the R benchmarks: loads veskal from build/rlib under the repository root
# when that exists (else the installed package) and makes sure leaps, the peer, is there.
# On a machine that has neither, the project's own scripts install the dependencies and
# build the package into build/rlib first, so a benchmark runs on a fresh checkout.
# Sourced by the benchmark scripts, which set `script_path` to their own path first.

root <- if (!is.na(script_path)) dirname(dirname(script_path)) else getwd()
rlib <- file.path(root, "build", "rlib")

use_build_library <- function() {
  if (dir.exists(file.path(rlib, "veskal"))) .libPaths(c(rlib, .libPaths()))
}
use_build_library()

missing_packages <- function() {
  wanted <- c("veskal", "leaps")
  wanted[!vapply(wanted, requireNamespace, logical(1), quietly = TRUE)]
}

if (length(missing_packages()) > 0L) {
  cat("not installed: ", paste(missing_packages(), collapse = ", "),
      "; installing the dependencies and building veskal into build/rlib\n", sep = "")
  lib_sh <- shQuote(file.path(root, "scripts", "lib.sh"))
  status <- system2("bash", c("-c", shQuote(paste(
    "set -e; source", lib_sh, "; veskal_install_deps; veskal_install_r_package"))))
  if (status != 0L) stop("installing the dependencies or building veskal failed")
  use_build_library()
  if (length(missing_packages()) > 0L) {
    stop("still not installed: ", paste(missing_packages(), collapse = ", "))
  }
}
cat("veskal from ", dirname(find.package("veskal")), "\n", sep = "")
