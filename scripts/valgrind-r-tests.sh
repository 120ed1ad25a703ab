#!/usr/bin/env bash
# Runs the R test suite once under valgrind's memcheck and fails when memcheck reports an
# invalid read or write, a use of uninitialised memory, or memory of this package's that is
# definitely lost. Slow (tens of minutes); not part of the regular test command.
# Usage: bash scripts/valgrind-r-tests.sh [TEST_FILTER]   (a testthat file-name filter)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

command -v valgrind >/dev/null || { echo "valgrind is not installed (apt-get install valgrind)"; exit 1; }
veskal_install_r_package

log="$VESKAL_BUILD_DIR/valgrind.log"
filter="${1:-}"
VESKAL_TEST_FILTER="$filter" VESKAL_UNDER_MEMCHECK=1 R -d "valgrind --leak-check=full --error-exitcode=0 --log-file=$log" \
  --vanilla --slave -e "
    .libPaths(c('$VESKAL_RLIB', .libPaths()))
    filter <- Sys.getenv('VESKAL_TEST_FILTER'); if (!nzchar(filter)) filter <- NULL
    testthat::test_dir('tests/testthat', package = 'veskal', load_package = 'installed',
                       filter = filter, reporter = 'summary')"

echo "memcheck log: $log"
grep -E "ERROR SUMMARY|definitely lost|indirectly lost" "$log" | tail -3
# Errors or definite losses whose stack passes through the package's shared object.
if grep -B2 -A25 -E "Invalid (read|write)|uninitialised|definitely lost in" "$log" | grep -q "veskal.so"; then
  echo "memcheck found a problem in veskal's native code; see $log" >&2
  exit 1
fi
echo "no invalid access or leak from veskal's native code"
