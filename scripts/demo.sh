#!/usr/bin/env bash
# Builds and installs veskal into build/rlib, then runs the demo on the Boston
# housing data.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

veskal_install_deps
veskal_install_r_package

veskal_step "demo"
Rscript scripts/demo.R "$VESKAL_RLIB"
