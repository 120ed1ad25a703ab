# Shared steps of scripts/test.sh and scripts/demo.sh. Source it; it sets
# VESKAL_ROOT to the repository root and changes into it.

VESKAL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$VESKAL_ROOT"

VESKAL_BUILD_DIR="$VESKAL_ROOT/build"
VESKAL_RLIB="$VESKAL_BUILD_DIR/rlib"
VESKAL_JOBS="${VESKAL_JOBS:-$(nproc 2>/dev/null || echo 2)}"

veskal_step() { printf '\n==> %s\n' "$*"; }

# Runs a command with its output appended to the log file $1 under a dated heading; on
# failure shows the end of the log and exits. Usage: veskal_logged LOG WHAT COMMAND...
veskal_logged() {
  local log=$1 what=$2
  shift 2
  printf '\n===== %s: %s\n' "$(date '+%F %T')" "$what" >>"$log"
  if ! "$@" >>"$log" 2>&1; then
    echo "failed: $what; the end of $log:" >&2
    tail -n 30 "$log" | sed 's/^/    /' >&2
    exit 1
  fi
}

# Installs what is missing: "run" (what the package needs) or "test" (and the test toolchain).
veskal_install_deps() {
  veskal_step "checking dependencies"
  bash "$VESKAL_ROOT/scripts/install-deps.sh" "$@"
}

# Builds the R source package into build/ (from there, so the tree stays free
# of object files) and installs it into build/rlib.
veskal_install_r_package() {
  veskal_step "building the R source package"
  mkdir -p "$VESKAL_BUILD_DIR" "$VESKAL_RLIB"
  rm -f "$VESKAL_BUILD_DIR"/veskal_*.tar.gz
  (cd "$VESKAL_BUILD_DIR" && R CMD build --no-build-vignettes --no-manual "$VESKAL_ROOT")

  local tarballs=("$VESKAL_BUILD_DIR"/veskal_*.tar.gz)
  if [[ ${#tarballs[@]} -ne 1 || ! -f ${tarballs[0]} ]]; then
    echo "expected exactly one veskal_*.tar.gz in $VESKAL_BUILD_DIR" >&2
    return 1
  fi

  veskal_step "installing ${tarballs[0]##*/} into build/rlib"
  MAKEFLAGS="-j$VESKAL_JOBS" R CMD INSTALL --no-multiarch -l "$VESKAL_RLIB" "${tarballs[0]}"
}

# Builds the source package with its vignette and runs R CMD check --as-cran on it in
# build/check, with any further options of R CMD check given (scripts/test.sh passes
# --no-tests, its testthat step having run the tests); fails on any ERROR or WARNING (R CMD
# check itself fails only on errors).
# The PDF manual is left out: it needs a LaTeX installation and checks nothing of the code
# (the Rd files are checked either way). The remote CRAN checks need a network.
veskal_check_r_package() {
  veskal_step "R CMD check --as-cran (build/check)"
  local dir="$VESKAL_BUILD_DIR/check"
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && R CMD build --no-manual "$VESKAL_ROOT")
  local tarballs=("$dir"/veskal_*.tar.gz)
  (cd "$dir" && _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=0 \
    R CMD check --as-cran --no-manual "$@" "${tarballs[0]##*/}")
  local status
  status=$(grep -E '^Status:' "$dir/veskal.Rcheck/00check.log" || true)
  echo "R CMD check: ${status:-no status line}"
  if [[ -z $status || $status == *ERROR* || $status == *WARNING* ]]; then
    echo "R CMD check reported errors or warnings; see $dir/veskal.Rcheck/00check.log" >&2
    return 1
  fi
}
