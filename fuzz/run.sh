#!/usr/bin/env bash
# Builds the reformatter's fuzz target (preset `fuzz`, clang with libFuzzer,
# ASan and UBSan), replays every input that ever crashed it, then fuzzes for
# a bounded time.
#
#   fuzz/run.sh [seconds]     default 60
#
# Exits non-zero when a regression input or a new input fails. A new failing
# input is copied into fuzz/regressions/: commit it with the fix, so that
# every later run replays it first. The seeds in fuzz/corpus/ are only read;
# what the fuzzer learns goes to build/fuzz/corpus-work/.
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

fuzzer=build/fuzz/fuzz/format_stream_fuzzer
work=build/fuzz/corpus-work
artifacts=build/fuzz/artifacts
# Artifacts of earlier runs are in fuzz/regressions/ already.
rm -rf "$artifacts"
mkdir -p "$work" "$artifacts"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

shopt -s nullglob
regressions=(fuzz/regressions/*)
if [ "${#regressions[@]}" -gt 0 ]; then
  echo "== replaying ${#regressions[@]} regression input(s)"
  "$fuzzer" "${regressions[@]}"
fi

echo "== fuzzing for ${seconds} s"
status=0
"$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$work" fuzz/corpus || status=$?

if [ "$status" -ne 0 ]; then
  for found in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*; do
    cp -n "$found" fuzz/regressions/
    echo "fuzz/run.sh: failing input kept as fuzz/regressions/$(basename "$found")" >&2
  done
  exit "$status"
fi
echo "== fuzzing found nothing"
