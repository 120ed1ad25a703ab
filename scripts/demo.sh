#!/usr/bin/env bash
# Builds and installs veskal into build/rlib, then runs bestSubsets() on the Boston
# housing data: the summary on the console, the plot in build/bestsubsets.png.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

veskal_install_deps
veskal_install_r_package

veskal_step "demo"
Rscript scripts/demo.R "$VESKAL_RLIB"
