#!/usr/bin/env bash
# The main job: installs what veskal needs (none of the test toolchain), builds the package
# with its vignettes, installs it into the user's R library (R_LIBS_USER, made when missing)
# where a new R session finds it, and runs bestSubsets() and cvBestSubsets() on the Boston
# housing data: the results on the console, the plots in build/.
#
# VESKAL_LIB=DIR installs into DIR instead; R finds it there with R_LIBS=DIR or .libPaths().
# The output of the build and of the installation goes to build/demo.log.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

LOG="$VESKAL_BUILD_DIR/demo.log"
DEMO_BUILD="$VESKAL_BUILD_DIR/demo"

# Runs a step with its output in the log.
logged() {
  veskal_step "$1 (log: build/demo.log)"
  veskal_logged "$LOG" "$@"
}

# The library to install into: VESKAL_LIB, else the first directory of R_LIBS_USER.
target_library() {
  if [[ -n ${VESKAL_LIB:-} ]]; then
    printf '%s\n' "$VESKAL_LIB"
  else
    Rscript -e 'cat(path.expand(strsplit(Sys.getenv("R_LIBS_USER"), .Platform$path.sep)[[1L]][1L]))'
  fi
}

build_with_vignettes() {
  rm -rf "$DEMO_BUILD" && mkdir -p "$DEMO_BUILD"
  (cd "$DEMO_BUILD" && R CMD build --no-manual "$VESKAL_ROOT")
}

mkdir -p "$VESKAL_BUILD_DIR"
: >"$LOG"
veskal_install_deps run

LIB=$(target_library)
if [[ -z $LIB ]]; then
  echo "R_LIBS_USER is empty: set VESKAL_LIB to the library to install veskal into" >&2
  exit 1
fi
mkdir -p "$LIB"
LIB=$(cd "$LIB" && pwd)

export MAKEFLAGS="-j$VESKAL_JOBS"
logged "building the package with its vignettes" build_with_vignettes
tarballs=("$DEMO_BUILD"/veskal_*.tar.gz)
logged "installing ${tarballs[0]##*/} into $LIB" \
  R CMD INSTALL --no-multiarch -l "$LIB" "${tarballs[0]}"
if [[ -n ${VESKAL_LIB:-} ]]; then
  echo "veskal is installed with its vignettes in $LIB; R finds it with R_LIBS=$LIB or .libPaths(\"$LIB\")."
else
  echo "veskal is installed with its vignettes in your R library $LIB: library(veskal) works in a new R session."
fi

veskal_step "demo"
Rscript scripts/demo.R "$LIB"
