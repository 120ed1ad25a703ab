#!/usr/bin/env bash
# Builds and runs the entry fuzzer for a bounded time:
#   bash tests/fuzz/run.sh [seconds] [extra libFuzzer flags, e.g. -jobs=8 -workers=8]
# (default 60 s). The seed corpus tests/fuzz/corpus is only read; new inputs go to
# build/fuzz/corpus, findings of this run to build/fuzz/findings/<time>/. Exits non-zero on any
# finding.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
seconds="${1:-60}"
shift || true
out="$root/build/fuzz"

bash "$root/tests/fuzz/build.sh"
findings="$out/findings/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out/corpus" "$findings"

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

cd "$out"  # libFuzzer writes its per-job logs (with -jobs) into the working directory
status=0
"$out/entry_fuzzer" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$findings/" -print_final_stats=1 "$@" \
  "$out/corpus" "$root/tests/fuzz/corpus" || status=$?

if [ "$status" -ne 0 ] || [ -n "$(ls -A "$findings")" ]; then
  echo "run.sh: the fuzzer reported a finding (exit $status); see $findings" >&2
  echo "run.sh: replay with VESKAL_FUZZ_VERBOSE=1 $out/entry_fuzzer <file>" >&2
  exit 1
fi
rmdir "$findings"
echo "run.sh: no findings in $seconds s"
