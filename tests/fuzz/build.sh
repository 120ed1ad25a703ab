#!/usr/bin/env bash
# Builds the libFuzzer harness of the native entries into build/fuzz/entry_fuzzer through CMake
# (option VESKAL_FUZZ: the library and the harness under AddressSanitizer and UBSan, from the
# source list in src/Makevars). Works from any directory. Needs clang++-14 (package clang-14)
# with its libFuzzer runtime (libclang-rt-14-dev) and the reference LAPACK and BLAS
# (liblapack-dev, libblas-dev).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="$root/build/fuzz"
cxx="${CXX_FUZZ:-clang++-14}"

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "build.sh: $cxx not found (install clang-14)" >&2
  exit 1
fi
if ! "$cxx" -print-file-name=libclang_rt.fuzzer-x86_64.a | grep -q /; then
  echo "build.sh: the libFuzzer runtime of $cxx is missing (install libclang-rt-14-dev)" >&2
  exit 1
fi

cc="${cxx/clang++/clang}"
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKAL_FUZZ=ON \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" >/dev/null
cmake --build "$out" --parallel "${VESKAL_JOBS:-4}" --target entry_fuzzer
echo "built $out/entry_fuzzer"
