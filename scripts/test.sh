#!/usr/bin/env bash
# Runs every test: the C++ suite through CMake/ctest (also under ASan/UBSan and
# TSan, which also build the R package's shared object), the fuzzer, then the
# testthat suite against the R package installed into build/rlib, and R CMD
# check, which does not run the R tests a second time. Exits non-zero on any
# failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

veskal_install_deps test

veskal_step "configuring and building with CMake (build/release)"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release --parallel "$VESKAL_JOBS"

veskal_step "C++ tests"
ctest --test-dir build/release --output-on-failure --no-tests=error --parallel "$VESKAL_JOBS"

veskal_step "C++ tests under AddressSanitizer and UBSan (build/asan)"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DVESKAL_SANITIZE=ON
cmake --build build/asan --parallel "$VESKAL_JOBS"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure --no-tests=error --parallel "$VESKAL_JOBS"

veskal_step "the search on several threads under ThreadSanitizer (build/tsan)"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKAL_SANITIZE_THREAD=ON
cmake --build build/tsan --parallel "$VESKAL_JOBS" --target parallel_search_test glm_search_test \
  veskal_r
TSAN_OPTIONS=halt_on_error=1 build/tsan/parallel_search_test --gtest_brief=1
TSAN_OPTIONS=halt_on_error=1 build/tsan/glm_search_test --gtest_brief=1

veskal_step "fuzzing the native entries for ${VESKAL_FUZZ_SECONDS:-60} s (build/fuzz)"
bash tests/fuzz/run.sh "${VESKAL_FUZZ_SECONDS:-60}"

veskal_install_r_package

veskal_step "R tests"
Rscript scripts/testthat.R "$VESKAL_RLIB" tests/testthat

veskal_check_r_package --no-tests
