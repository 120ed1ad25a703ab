#!/usr/bin/env bash
# Builds the web site of veskal (pkgdown: the README, the help pages with their examples run,
# the vignettes as articles, NEWS.md) offline into build/site, and checks that every local
# link of its pages resolves. Installs pkgdown first when it is missing (Debian's
# r-cran-pkgdown, through scripts/install-deps.sh site, which upgrades nothing); the two
# commands, scripts/demo.sh and scripts/test.sh, never install it.
#
# Usage: bash scripts/site.sh        (then open build/site/index.html)
# The package is installed into build/rlib first; pkgdown's output goes to build/site.log.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

LOG="$VESKAL_BUILD_DIR/site.log"
SITE="$VESKAL_BUILD_DIR/site"
mkdir -p "$VESKAL_BUILD_DIR"
: >"$LOG"

veskal_install_deps site
veskal_install_r_package >>"$LOG" 2>&1

veskal_step "building the site into build/site (log: build/site.log)"
rm -rf "$SITE"
# No network: pkgdown's look-ups of CRAN and of remote links are turned off.
veskal_logged "$LOG" "pkgdown::build_site()" env R_LIBS="$VESKAL_RLIB" Rscript -e '
  options(pkgdown.internet = FALSE)
  pkgdown::build_site(".", preview = FALSE, install = FALSE, new_process = FALSE)'

# The pages the README and CONTRIBUTING.md link to that pkgdown does not make.
veskal_logged "$LOG" "the pages of links to repository files" \
  Rscript "$VESKAL_ROOT/scripts/site-pages.R" "$VESKAL_ROOT" "$SITE"

veskal_step "checking the examples and links of build/site"
Rscript "$VESKAL_ROOT/scripts/site-links.R" "$SITE"
echo "the site is in build/site: open build/site/index.html"
