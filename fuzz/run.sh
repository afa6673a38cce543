#!/usr/bin/env bash
# Builds the reformatter's fuzz targets (preset `fuzz`, clang with libFuzzer,
# ASan and UBSan), replays every input that ever failed them, then fuzzes each
# for a bounded time:
#   format_stream_fuzzer  the reformatter's invariants (seeds fuzz/corpus/)
#   differential_fuzzer   the fast path against the literal reference
#                         (seeds fuzz/differential_corpus/)
#
#   fuzz/run.sh [seconds]     per target, default 60
#
# Exits non-zero when a regression input or a new input fails. A new failing
# input is copied into fuzz/regressions/<target>/: commit it with the fix, so
# that every later run replays it first. The seeds are only read; what the
# fuzzer learns goes to build/fuzz/corpus-work/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
case "$seconds" in
  '' | *[!0-9]*) echo "usage: fuzz/run.sh [seconds]" >&2; exit 2 ;;
esac
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz/run.sh: clang++ is needed (packages clang and libclang-rt-14-dev)" >&2
  exit 2
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
shopt -s nullglob

# fuzz_target <name> <seed directory>
fuzz_target() {
  local name="$1" seeds="$2"
  local fuzzer="build/fuzz/fuzz/$name"
  local work="build/fuzz/corpus-work/$name"
  local artifacts="build/fuzz/artifacts/$name"
  local kept="fuzz/regressions/$name"
  # Artifacts of earlier runs are in fuzz/regressions/ already.
  rm -rf "$artifacts"
  mkdir -p "$work" "$artifacts" "$kept"

  local regressions=("$kept"/*)
  if [ "${#regressions[@]}" -gt 0 ]; then
    echo "== $name: replaying ${#regressions[@]} regression input(s)"
    "$fuzzer" "${regressions[@]}"
  fi

  echo "== $name: fuzzing for ${seconds} s"
  local status=0
  "$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" "$seeds" || status=$?
  if [ "$status" -ne 0 ]; then
    for found in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*; do
      cp -n "$found" "$kept/"
      echo "fuzz/run.sh: failing input kept as $kept/$(basename "$found")" >&2
    done
    return "$status"
  fi
  echo "== $name: fuzzing found nothing"
}

fuzz_target format_stream_fuzzer fuzz/corpus
fuzz_target differential_fuzzer fuzz/differential_corpus
