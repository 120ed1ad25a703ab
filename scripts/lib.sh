# Shared steps of scripts/test.sh and scripts/demo.sh. Source it; it sets
# VESKAL_ROOT to the repository root and changes into it.

VESKAL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$VESKAL_ROOT"

VESKAL_BUILD_DIR="$VESKAL_ROOT/build"
VESKAL_RLIB="$VESKAL_BUILD_DIR/rlib"
VESKAL_JOBS="${VESKAL_JOBS:-$(nproc 2>/dev/null || echo 2)}"

veskal_step() { printf '\n==> %s\n' "$*"; }

veskal_install_deps() {
  veskal_step "checking dependencies"
  bash "$VESKAL_ROOT/scripts/install-deps.sh"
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
