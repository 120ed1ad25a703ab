#!/usr/bin/env bash
# Installs what veskal needs and nothing that is already there; never upgrades an installed
# package. Safe to run repeatedly: when everything is present it only checks.
#
# Usage: bash scripts/install-deps.sh [run|test|site|bench]
#   run  (the default) what building, installing and using the package needs: R with its
#        compilers and LAPACK, the R packages it imports, and what builds its vignette and
#        runs the demo.
#   test also the test toolchain: CMake, GoogleTest, Google Benchmark, clang with its
#        sanitizer runtimes, tidy and qpdf for R CMD check, and the R packages of the tests.
#   site what `run` installs and pkgdown (Debian's r-cran-pkgdown), for scripts/site.sh only.
#   bench what `test` installs and the optional plan of bench/tree.R (future.batchtools).
#
# System packages come from apt-get (without recommended packages), one at a time, at the
# versions of the installed release (its codename from /etc/os-release); R packages from
# Debian's r-cran-* builds when apt has them, otherwise from CRAN (into the user's library when
# not root). When installing a Debian package would still upgrade one that is installed (a
# library it depends on exactly, at a newer point release), the libraries it needs are pinned
# to the versions of their installed relatives (libc6-i386 at the installed libc6's version);
# when that does not avoid the upgrade either, the package is not installed: the script names
# it and the packages concerned and stops, or for an R package takes it from CRAN. The
# installers' output goes to the log (build/install-deps.log, or $VESKAL_INSTALL_LOG); the
# console gets one line per step.
set -euo pipefail

SET="${1:-run}"
case "$SET" in
  run | test | site | bench) ;;
  *) echo "usage: bash scripts/install-deps.sh [run|test|site|bench]" >&2; exit 2 ;;
esac

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ROOT="$VESKAL_ROOT"
LOG="${VESKAL_INSTALL_LOG:-$ROOT/build/install-deps.log}"
mkdir -p "$(dirname "$LOG")"
CRAN_REPO="https://cloud.r-project.org"

# Debian packages: "package:command" counts as present when the command is on PATH (it may
# have been installed some other way); a bare package name is checked with dpkg.
RUN_APT=(r-base-dev gcc:gcc g++:g++ gfortran:gfortran make:make liblapack-dev libblas-dev)
TEST_APT=(cmake:cmake pkg-config:pkg-config libgtest-dev libbenchmark-dev clang-14:clang++-14
          libclang-rt-14-dev tidy:tidy qpdf:qpdf
          postgresql libpq-dev libmariadb-dev)
# Wanted for the tests but not needed: the MariaDB server programs (mariadbd and
# mariadb-install-db, without the service of mariadb-server, whose Perl tools would upgrade
# Perl on Debian 12) are left out when installing them would upgrade an installed package,
# and the tests that need them say so when they skip.
TEST_OPTIONAL_APT=(mariadb-server-core)

# R packages: the imports, MASS for the demo and the vignette, knitr and markdown to build the
# vignette; for the tests testthat, leaps (the peer the tests compare with), and the optional
# backends of rowChunks() (data.table for CSV files, DBI with the drivers of SQLite,
# PostgreSQL and MariaDB for databases; the tests start throwaway PostgreSQL and MariaDB
# servers of the Debian packages above, and RPostgres, which Debian does not package, builds
# from CRAN against libpq-dev).
RUN_R=(future future.apply MASS knitr markdown)
TEST_R=(testthat leaps parallelly data.table DBI RSQLite RPostgreSQL RPostgres RMariaDB)
# The web site of scripts/site.sh; neither of the two commands installs it.
SITE_R=(pkgdown)
# The batch-scheduler plan bench/tree.R compares with multisession; neither command installs it.
BENCH_R=(future.batchtools)

APT_WANTED=("${RUN_APT[@]}")
R_WANTED=("${RUN_R[@]}")
if [[ $SET == test || $SET == bench ]]; then
  APT_WANTED+=("${TEST_APT[@]}")
  R_WANTED+=("${TEST_R[@]}")
fi
if [[ $SET == bench ]]; then
  R_WANTED+=("${BENCH_R[@]}")
fi
if [[ $SET == site ]]; then
  R_WANTED+=("${SITE_R[@]}")
fi

say() { printf 'install-deps: %s\n' "$*"; }

# Runs a step with its output in the log.
logged() {
  say "$1"
  veskal_logged "$LOG" "$@"
}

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
    logged "apt-get update (log: $LOG)" \
      "${AS_ROOT[@]}" DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -q
    APT_UPDATED=1
    # A codename that no configured archive serves (a derivative's own name) cannot be targeted.
    if [[ ${#APT_TARGET[@]} -gt 0 ]] && ! apt-cache policy 2>/dev/null | grep -Fq "n=$RELEASE,"; then
      APT_TARGET=()
    fi
  fi
}

# The installed release's codename (bookworm on Debian 12), or empty when unknown. apt is asked
# for that release's own versions: the default candidate of a library may be a newer point
# release from the security archive than the one installed, and a new package that depends on
# it exactly (libc6-i386 on libc6) would then pull an upgrade of the installed one.
RELEASE=$( (. /etc/os-release 2>/dev/null && printf '%s' "${VERSION_CODENAME:-}") || true)
APT_TARGET=()
if [[ -n $RELEASE ]]; then
  APT_TARGET=(-t "$RELEASE")
fi

# apt-get's simulation of installing the given packages (names, or name=version).
apt_simulate() {
  apt-get -s -q install --no-install-recommends --no-upgrade "${APT_TARGET[@]}" "$@" 2>/dev/null
}

# The installed packages that a simulation would upgrade: "Inst name [installed] (new ...)".
upgraded_in() { sed -n 's/^Inst \([^ ]*\) \[.*/\1/p'; }

# The packages a simulation would newly install, as "name version".
new_in() { sed -n 's/^Inst \([^ []*\) (\([^ ]*\) .*/\1 \2/p'; }

# The source package of a binary package at a version (the binary's name when it has none).
source_of() {
  local source
  source=$(apt-cache show "$1=$2" 2>/dev/null | sed -n '1,/^$/s/^Source: *\([^ ]*\).*/\1/p' |
           head -n 1)
  printf '%s\n' "${source:-$1}"
}

# For each package that the simulation of $@ would newly install, "name=version" where the
# version is that of an installed package built from the same source (libc6-i386 at the
# installed libc6's version), when apt has that version; nothing for the others.
pins_to_installed() {
  local name version source installed
  apt_simulate "$@" | new_in | while read -r name version; do
    source=$(source_of "$name" "$version")
    installed=$(dpkg-query -W -f='${source:Package} ${Version} ${Status}\n' 2>/dev/null |
                awk -v s="$source" '$1 == s && $NF == "installed" { print $2; exit }')
    [[ -n $installed && $installed != "$version" ]] || continue
    if apt-cache madison "$name" 2>/dev/null | awk -F' *[|] *' '{ print $2 }' |
         grep -Fqx -- "$installed"; then
      printf '%s=%s\n' "$name" "$installed"
    fi
  done
}

# Installs one Debian package without upgrading anything installed: with the installed release's
# own versions, else with the libraries it needs pinned to the versions of their installed
# relatives. Returns 3, having said which installed packages would be upgraded, when neither
# way avoids an upgrade.
apt_install() {
  local pkg=$1 upgrades pins
  apt_update_once
  local request=("$pkg")
  upgrades=$(apt_simulate "${request[@]}" | upgraded_in | tr '\n' ' ')
  if [[ -n $upgrades ]]; then
    mapfile -t pins < <(pins_to_installed "$pkg")
    if [[ ${#pins[@]} -gt 0 ]]; then
      request+=("${pins[@]}")
      upgrades=$(apt_simulate "${request[@]}" | upgraded_in | tr '\n' ' ')
    fi
  fi
  if [[ -n $upgrades ]]; then
    say "not installing $pkg: that would upgrade the installed packages ${upgrades% }"
    return 3
  fi
  logged "apt-get install ${request[*]} (log: $LOG)" \
    "${AS_ROOT[@]}" DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends --no-upgrade \
    "${APT_TARGET[@]}" "${request[@]}"
}

# --- system packages -------------------------------------------------------------------
missing_apt=()
for entry in "${APT_WANTED[@]}"; do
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
    say "missing Debian packages: ${missing_apt[*]}"
    say "run as root (or with sudo): apt-get install --no-install-recommends ${missing_apt[*]}"
    exit 1
  fi
  refused=()
  for pkg in "${missing_apt[@]}"; do
    apt_install "$pkg" || refused+=("$pkg")
  done
  if [[ ${#refused[@]} -gt 0 ]]; then
    say "veskal does not upgrade what is installed; when you accept the upgrades, run"
    say "apt-get install --no-install-recommends ${refused[*]}"
    exit 1
  fi
fi
say "${#APT_WANTED[@]} Debian packages present"

if [[ $SET == test || $SET == bench ]] && have_root; then
  for pkg in "${TEST_OPTIONAL_APT[@]}"; do
    dpkg_installed "$pkg" || apt_install "$pkg" || say "going on without $pkg"
  done
fi

if ! command -v Rscript >/dev/null 2>&1; then
  say "Rscript is still not on PATH after installing r-base-dev"
  exit 1
fi

# --- R packages --------------------------------------------------------------------------
# The names of the given R packages that R cannot load; the names reach R as arguments.
r_missing() {
  Rscript -e 'for (p in commandArgs(TRUE)) if (!requireNamespace(p, quietly = TRUE)) cat(p, "\n")' \
    "$@" 2>/dev/null | tr -d ' '
}

# From CRAN into the first library R installs into: the site library as root, else the
# user's library, made when missing.
cran_install() {
  logged "installing from CRAN: $* (log: $LOG)" Rscript -e '
    pkgs <- commandArgs(TRUE)[-1L]
    lib <- .libPaths()[1L]
    if (file.access(lib, 2L) != 0L) {
      lib <- strsplit(Sys.getenv("R_LIBS_USER"), .Platform$path.sep)[[1L]][1L]
      dir.create(lib, recursive = TRUE, showWarnings = FALSE)
      .libPaths(c(lib, .libPaths()))
    }
    install.packages(pkgs, lib = lib, repos = commandArgs(TRUE)[1L])
    quit(status = !all(vapply(pkgs, requireNamespace, TRUE, quietly = TRUE)))' \
    "$CRAN_REPO" "$@"
}

mapfile -t missing_r < <(r_missing "${R_WANTED[@]}")
if [[ ${#missing_r[@]} -gt 0 ]]; then
  if have_root; then apt_update_once; fi
  from_cran=()
  for pkg in "${missing_r[@]}"; do
    deb="r-cran-$(printf '%s' "$pkg" | tr '[:upper:]' '[:lower:]')"
    if have_root && [[ -n "$(apt-cache policy "$deb" 2>/dev/null |
                             sed -n 's/^ *Candidate: *//p' | grep -v '(none)' || true)" ]]; then
      apt_install "$deb" || say "taking $pkg from CRAN instead"
    fi
    [[ -z "$(r_missing "$pkg")" ]] || from_cran+=("$pkg")
  done
  [[ ${#from_cran[@]} -eq 0 ]] || cran_install "${from_cran[@]}"
  mapfile -t still < <(r_missing "${missing_r[@]}")
  if [[ ${#still[@]} -gt 0 ]]; then
    say "could not install the R packages ${still[*]}; see $LOG"
    exit 1
  fi
fi
say "${#R_WANTED[@]} R packages present (${R_WANTED[*]})"
