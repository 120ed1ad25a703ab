#!/usr/bin/env bash
# Builds the libFuzzer harness of the native entry into build/fuzz/entry_fuzzer, compiling the
# library sources together with the harness under AddressSanitizer and UBSan. Works from any
# directory. Needs clang++-14 (package clang-14) with its libFuzzer runtime (libclang-rt-14-dev)
# and the reference LAPACK and BLAS (liblapack-dev, libblas-dev).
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

mkdir -p "$out"
sources=(
  "$root"/src/subset/*.cpp
  "$root"/src/subset/detail/*.cpp
  "$root"/src/subset/detail/kernels/*.cpp
  "$root"/src/entry/r_veskal.cpp
  "$root"/tests/fuzz/entry_fuzzer.cpp
)
"$cxx" -std=c++17 -g -O1 -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Wall -Wextra \
  -I"$root/src" \
  "${sources[@]}" \
  -llapack -lblas \
  -o "$out/entry_fuzzer"
echo "built $out/entry_fuzzer"
