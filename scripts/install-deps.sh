#!/usr/bin/env bash
# Installs what building and testing veskal needs, and nothing that is already
# there. Safe to run repeatedly: when everything is present it only checks.
#
# System packages come from apt-get; R packages from Debian's r-cran-* builds
# when apt has them, otherwise from CRAN.
set -euo pipefail

# Debian packages: "package:command" means the package counts as present when
# the command is on PATH (it may have been installed some other way); a bare
# package name is checked with dpkg.
APT_PACKAGES=(
  cmake:cmake
  gcc:gcc
  g++:g++
  gfortran:gfortran
  make:make
  pkg-config:pkg-config
  libgtest-dev
  libbenchmark-dev
  liblapack-dev
  libblas-dev
  r-base-dev
  pandoc:pandoc
  clang-14:clang++-14
  libclang-rt-14-dev
  tidy:tidy
  qpdf:qpdf
)

# R packages needed by the tests, the package check (vignette), the demo and the benchmarks.
R_PACKAGES=(testthat leaps MASS knitr rmarkdown future future.apply parallelly data.table DBI RSQLite)

CRAN_REPO="https://cloud.r-project.org"

log() { printf 'install-deps: %s\n' "$*"; }

# How to run a command as root, or empty when that is impossible.
if [[ $(id -u) -eq 0 ]]; then
  AS_ROOT=(env)
elif command -v sudo >/dev/null 2>&1; then
  AS_ROOT=(sudo env)
else
  AS_ROOT=()
fi

have_root() { [[ ${#AS_ROOT[@]} -gt 0 ]]; }

dpkg_installed() {
  [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)" == "install ok installed" ]]
}

APT_UPDATED=0
apt_update_once() {
  if [[ $APT_UPDATED -eq 0 ]]; then
    log "apt-get update"
    "${AS_ROOT[@]}" DEBIAN_FRONTEND=noninteractive apt-get update -q
    APT_UPDATED=1
  fi
}

apt_install() {
  apt_update_once
  log "apt-get install $*"
  "${AS_ROOT[@]}" DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "$@"
}

# --- system packages -------------------------------------------------------
missing_apt=()
for entry in "${APT_PACKAGES[@]}"; do
  pkg=${entry%%:*}
  cmd=
  [[ $entry == *:* ]] && cmd=${entry#*:}
  if [[ -n $cmd ]] && command -v "$cmd" >/dev/null 2>&1; then
    continue
  fi
  dpkg_installed "$pkg" || missing_apt+=("$pkg")
done

if [[ ${#missing_apt[@]} -gt 0 ]]; then
  if ! have_root; then
    log "missing Debian packages: ${missing_apt[*]}"
    log "run as root (or install sudo): apt-get install ${missing_apt[*]}"
    exit 1
  fi
  apt_install "${missing_apt[@]}"
fi

if ! command -v Rscript >/dev/null 2>&1; then
  log "Rscript is still not on PATH after installing r-base-dev"
  exit 1
fi

# --- R packages ------------------------------------------------------------
r_has() {
  Rscript -e "quit(status = !requireNamespace('$1', quietly = TRUE))" >/dev/null 2>&1
}

missing_r=()
for pkg in "${R_PACKAGES[@]}"; do
  r_has "$pkg" || missing_r+=("$pkg")
done

if [[ ${#missing_r[@]} -gt 0 ]]; then
  if ! have_root; then
    log "missing R packages: ${missing_r[*]}"
    log "run as root (or install sudo) so they can be installed"
    exit 1
  fi
  apt_update_once
  from_cran=()
  for pkg in "${missing_r[@]}"; do
    deb="r-cran-$(printf '%s' "$pkg" | tr '[:upper:]' '[:lower:]')"
    if [[ -n "$(apt-cache policy "$deb" 2>/dev/null | sed -n 's/^ *Candidate: *//p' |
                grep -v '(none)' || true)" ]]; then
      apt_install "$deb"
    fi
    r_has "$pkg" || from_cran+=("$pkg")
  done
  if [[ ${#from_cran[@]} -gt 0 ]]; then
    log "installing from CRAN: ${from_cran[*]}"
    pkgs=$(printf "'%s'," "${from_cran[@]}")
    "${AS_ROOT[@]}" Rscript -e "install.packages(c(${pkgs%,}), repos = '$CRAN_REPO')"
  fi
  still=()
  for pkg in "${missing_r[@]}"; do
    r_has "$pkg" || still+=("$pkg")
  done
  if [[ ${#still[@]} -gt 0 ]]; then
    log "could not install R packages: ${still[*]}"
    exit 1
  fi
fi

log "all dependencies present"
