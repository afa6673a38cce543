#!/usr/bin/env bash
# The benchmark of the whole tool: builds the release preset with the
# benchmarks, generates VYK corpora into a temporary directory, times kelvor
# against cp and the dos2unix tools on fresh copies of the same files
# (interleaved, medians), then runs the format_stream micro-benchmark, and
# prints the tables. See bench/README.md for what each figure means.
#
#   bench/run.sh [--quick] [--runs N] [--dir DIR]
#
#   --quick    3 runs and no 1 GiB file, for a fast check
#   --runs N   runs of each command (at least 5 unless --quick)
#   --dir DIR  where the temporary directory goes (default: $TMPDIR or /tmp)
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/bench"

quick=0
runs=""
base_dir="${TMPDIR:-/tmp}"
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --runs) runs="${2:?--runs needs a number}"; shift ;;
    --dir) base_dir="${2:?--dir needs a directory}"; shift ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown argument $1 (try --help)" >&2; exit 2 ;;
  esac
  shift
done

if [ "$quick" = 1 ]; then
  runs="${runs:-3}"
  sizes=(16 64 256)
  micro_repetitions=3
else
  runs="${runs:-5}"
  sizes=(16 64 256 1024)
  micro_repetitions=5
fi
case "$runs" in ''|*[!0-9]*|0) echo "run.sh: --runs wants a positive number" >&2; exit 2 ;; esac
if [ "$quick" = 0 ] && [ "$runs" -lt 5 ]; then
  echo "run.sh: a full run takes at least 5 runs (use --quick for fewer)" >&2
  exit 2
fi
main_size=256
small_count=10000
small_size=4K
git_count=2000

say() { printf '%s\n' "$*" >&2; }

# --- packages ---------------------------------------------------------------
# The build tools, Google Benchmark, the peers (unix2dos, dos2unix), GNU
# time for the peak memory, git for the filter's rows, and strace to count
# the threads a conversion starts.
packages=(g++ cmake make libacl1-dev libbenchmark-dev dos2unix time git strace)
missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ "${#missing[@]}" -gt 0 ]; then
  say "== installing ${missing[*]}"
  as_root=()
  [ "$(id -u)" = 0 ] || as_root=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update >&2
  "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}" >&2
fi

# --- build --------------------------------------------------------------------
say "== building the release preset with benchmarks in $build"
build_log=$(mktemp)
if ! (
  cd "$root"
  cmake --preset release -B "$build" -DKELVOR_BUILD_BENCH=ON -DKELVOR_BUILD_TESTS=OFF
  cmake --build "$build" -j"$(nproc)" --target kelvor vyk_corpus format_stream_bench
) >"$build_log" 2>&1; then
  grep -E 'error|Error' "$build_log" | head -n 20 >&2 || tail -n 20 "$build_log" >&2
  rm -f "$build_log"
  say "run.sh: the build failed"
  exit 1
fi
rm -f "$build_log"
kelvor="$build/kelvor"
vyk_corpus="$build/bench/vyk_corpus"
micro="$build/bench/format_stream_bench"

# --- work directory -------------------------------------------------------------
mkdir -p "$base_dir"
work=$(mktemp -d "$base_dir/kelvor-bench.XXXXXX")
cleanup() { cd /; rm -rf "$work"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

# Space: every master file, the largest one twice more (its working copy and
# the converted file or the backup), and the small files four times over
# (master, working copy, backups or cp's copies) at two blocks each, plus slack.
largest=${sizes[-1]}
need_mib=$(( 2 * largest + 4 * small_count * 8 / 1024 + 4 * git_count * 8 / 1024 + 256 ))
for size in "${sizes[@]}"; do need_mib=$(( need_mib + size )); done
avail_mib=$(( $(df -Pk "$work" | awk 'NR == 2 { print $4 }') / 1024 ))
if [ "$avail_mib" -lt "$need_mib" ]; then
  say "run.sh: $work has $avail_mib MiB free, the run needs about $need_mib MiB"
  say "        (use --dir on a larger file system, or --quick to skip the 1 GiB file)"
  exit 1
fi
fs_type=$(df -PT "$work" | awk 'NR == 2 { print $2 }')
[ "$fs_type" != tmpfs ] || say "note: $work is on tmpfs, so the durable write costs nothing there"

# --- corpora ------------------------------------------------------------------
say "== generating corpora in $work (${sizes[*]} MiB, $small_count files of $small_size)"
for size in "${sizes[@]}"; do
  "$vyk_corpus" "${size}M" "$work/master_$size.vyk"
done
"$vyk_corpus" --files "$small_count" "$small_size" "$work/small_master"
"$vyk_corpus" --files "$git_count" "$small_size" "$work/git_master"
declare -A actual_bytes
for size in "${sizes[@]}"; do
  actual_bytes[$size]=$(stat -c %s "$work/master_$size.vyk")
done
small_bytes=$(du -sb "$work/small_master" | awk '{ print $1 }')
git_bytes=$(du -sb "$work/git_master" | awk '{ print $1 }')

# --- timing -------------------------------------------------------------------
# One timed command: wall time in microseconds (bash's own clock, no fork)
# and peak resident memory from GNU time. A failing command ends the run.
elapsed_us=0
peak_kib=0
time_command() {
  local start stop
  start=$EPOCHREALTIME
  if ! /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/command.log" 2>&1; then
    say "run.sh: failed: $*"
    cat "$work/command.log" >&2
    exit 1
  fi
  stop=$EPOCHREALTIME
  elapsed_us=$(( 10#${stop//[.,]/} - 10#${start//[.,]/} ))
  peak_kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
}

median() {
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 }
    END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%d\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
maximum() { printf '%s\n' "$@" | sort -n | tail -n 1; }

# The commands on one big file. Each works in a fresh directory on a fresh copy
# in.vyk; kelvor converts it in place, the others write out.vyk.
big_names=(cp dd dd_fsync k_lcsu0 k_k_lcsu0 k_create k_plain k_diff k_filter unix2dos dos2unix)
# The threaded conversion at fixed thread counts (the rows above use the
# default: one thread per processor, at most 8).
job_counts=(1 2 4 8)
job_names=()
for n in "${job_counts[@]}"; do job_names+=("k_j$n"); done
# The machines people have: the process held to 1, 2 and 4 of this
# machine's processors (taskset), at the default thread count (one CPU:
# --jobs=1): the last ones the script may use, as processor 0 takes most of
# the interrupts. Rows for more processors than that are left out.
allowed_cpus=()
expand_cpus() {  # "0-3,8" -> 0 1 2 3 8
  local part
  for part in ${1//,/ }; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}
mapfile -t allowed_cpus < <(expand_cpus "$(taskset -pc $$ | sed 's/.*: //')")
held_counts=()
for n in 1 2 4; do [ "${#allowed_cpus[@]}" -ge "$n" ] && held_counts+=("$n"); done
held_names=()
declare -A held_cpus
for n in "${held_counts[@]}"; do
  held_names+=("cp_cpu${n}" "k_cpu${n}" "k_cpu${n}_hook")
  held_cpus[$n]=$(IFS=,; echo "${allowed_cpus[*]: -$n}")
done
declare -A big_label=(
  [cp]="cp"
  [dd]="dd bs=64K"
  [dd_fsync]="dd bs=1M conv=fsync"
  [k_lcsu0]="kelvor -q -l -c -s -u0"
  [k_k_lcsu0]="kelvor -q -k -l -c -s -u0"
  [k_create]="kelvor -q -r CREATE"
  [k_plain]="kelvor -q"
  [k_diff]="kelvor --diff -l -c -s -u0"
  [k_filter]="kelvor --stdin -l -c -s -u0"
  [unix2dos]="unix2dos -n"
  [dos2unix]="dos2unix -n"
)
for n in "${job_counts[@]}"; do big_label[k_j$n]="kelvor -q -k --jobs=$n -l -c -s -u0"; done
for n in "${held_counts[@]}"; do
  if [ "$n" = 1 ]; then
    big_label[k_cpu1]="1 CPU: kelvor -q -k --jobs=1 -l -c -s -u0"
  else
    big_label[k_cpu$n]="$n CPUs: kelvor -q -k -l -c -s -u0"
  fi
  big_label[k_cpu${n}_hook]="$n CPU$([ "$n" = 1 ] || echo s): kelvor -q -r CREATE"
  big_label[cp_cpu${n}]="$n CPU$([ "$n" = 1 ] || echo s): cp"
done
big_command() {
  case "$1" in
    cp) time_command cp in.vyk out.vyk ;;
    dd) time_command dd if=in.vyk of=out.vyk bs=64K status=none ;;
    # The floor of a durable write: the copy and its flush.
    dd_fsync) time_command dd if=in.vyk of=out.vyk bs=1M conv=fsync status=none ;;
    cp_cpu*) time_command taskset -c "${held_cpus[${1#cp_cpu}]}" cp in.vyk out.vyk ;;
    k_cpu1) time_command taskset -c "${held_cpus[1]}" "$kelvor" -q -k --jobs=1 -l -c -s -u0 in.vyk ;;
    k_cpu*_hook) n=${1#k_cpu}; n=${n%_hook}
      time_command taskset -c "${held_cpus[$n]}" "$kelvor" -q -r CREATE in.vyk ;;
    k_cpu*) time_command taskset -c "${held_cpus[${1#k_cpu}]}" "$kelvor" -q -k -l -c -s -u0 in.vyk ;;
    k_lcsu0) time_command "$kelvor" -q -l -c -s -u0 in.vyk ;;
    k_k_lcsu0) time_command "$kelvor" -q -k -l -c -s -u0 in.vyk ;;
    k_create) time_command "$kelvor" -q -r CREATE in.vyk ;;
    k_plain) time_command "$kelvor" -q in.vyk ;;
    # The diff's exit status is 1 (the file would change): only a failure counts.
    k_diff) time_command sh -c '"$0" --diff -l -c -s -u0 in.vyk > out.diff; [ $? -le 1 ]' "$kelvor" ;;
    k_filter) time_command sh -c 'exec "$0" --stdin -l -c -s -u0 < in.vyk > out.vyk' "$kelvor" ;;
    unix2dos) time_command unix2dos -n in.vyk out.vyk ;;
    dos2unix) time_command dos2unix -n in.vyk out.vyk ;;
    k_j*) time_command "$kelvor" -q -k --jobs="${1#k_j}" -l -c -s -u0 in.vyk ;;
  esac
}

declare -A times peaks
run_dir="$work/run"

# Rotating the order each round keeps any drift from favouring one command.
for size in "${sizes[@]}"; do
  if [ "$size" = "$main_size" ]; then
    names=("${big_names[@]}" "${job_names[@]}" "${held_names[@]}")
  elif [ "$size" = "$largest" ]; then
    names=(cp k_lcsu0 k_k_lcsu0 k_create k_plain "${job_names[@]}")
  else
    names=(cp k_lcsu0 k_k_lcsu0 k_create k_plain)
  fi
  say "== $size MiB: ${#names[@]} commands, $runs runs each"
  for (( round = 0; round < runs; round++ )); do
    for (( i = 0; i < ${#names[@]}; i++ )); do
      name=${names[$(( (i + round) % ${#names[@]} ))]}
      rm -rf "$run_dir"
      mkdir "$run_dir"
      cp "$work/master_$size.vyk" "$run_dir/in.vyk"
      sync  # the copy's own write-back must not land in the timed command
      cd "$run_dir"
      big_command "$name"
      cd "$work"
      times[$size,$name]+="$elapsed_us "
      peaks[$size,$name]+="$peak_kib "
    done
  done
done
rm -rf "$run_dir"

# The threads a conversion of the main file starts when held to two
# processors (not timed): every clone.
threads_two=n/a
if [ -n "${held_cpus[2]:-}" ]; then
  mkdir "$run_dir"
  cp "$work/master_$main_size.vyk" "$run_dir/in.vyk"
  (cd "$run_dir" && taskset -c "${held_cpus[2]}" strace -f -qq -e trace=clone,clone3 \
    -o "$work/clones.txt" "$kelvor" -q -k -l -c -s -u0 in.vyk)
  threads_two=$(grep -c 'clone' "$work/clones.txt" || true)
  rm -rf "$run_dir"
fi

# The small files: one process over all of them, against one cp of them all.
# The second run goes over files that the first (not timed) has converted:
# it finds them unchanged and leaves them alone. Its options are those that
# give the same bytes when applied twice (-s and -u0 break keywords anew).
small_names=(cp k_lcsu0 k_k_lcsu0 k_again)
declare -A small_label=(
  [cp]="cp of the $small_count files"
  [k_lcsu0]="kelvor -q -l -c -s -u0"
  [k_k_lcsu0]="kelvor -q -k -l -c -s -u0"
  [k_again]="kelvor -q -l -c, again"
)
say "== $small_count small files: ${#small_names[@]} commands, $runs runs each"
for (( round = 0; round < runs; round++ )); do
  for (( i = 0; i < ${#small_names[@]}; i++ )); do
    name=${small_names[$(( (i + round) % ${#small_names[@]} ))]}
    rm -rf "$run_dir"
    mkdir -p "$run_dir/copy"
    cp -r "$work/small_master" "$run_dir/files"
    sync
    cd "$run_dir/files"
    files=(*.vyk)
    case "$name" in
      cp) time_command cp -- "${files[@]}" ../copy/ ;;
      k_lcsu0) time_command "$kelvor" -q -l -c -s -u0 "${files[@]}" ;;
      k_k_lcsu0) time_command "$kelvor" -q -k -l -c -s -u0 "${files[@]}" ;;
      k_again)
        "$kelvor" -q -l -c "${files[@]}"
        sync
        stat -c '%n %i %y' -- "${files[@]}" >"$work/again_before.txt"
        time_command "$kelvor" -q -l -c "${files[@]}"
        stat -c '%n %i %y' -- "${files[@]}" >"$work/again_after.txt"
        cmp -s "$work/again_before.txt" "$work/again_after.txt" || again_touched=yes
        ;;
    esac
    cd "$work"
    times[small,$name]+="$elapsed_us "
    peaks[small,$name]+="$peak_kib "
  done
done
rm -rf "$run_dir"

# git add of small files through the filter: the per-file clean command
# (one process per file) against the long-running filter process (one
# process for all), and git with no filter. Each run adds the files to a
# fresh repository; making it, copying the files in and sync are not timed.
git_names=(git_none git_clean git_process)
declare -A git_label=(
  [git_none]="git add, no filter"
  [git_clean]="git add, clean = kelvor --stdin"
  [git_process]="git add, kelvor --git-filter-process"
)
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
say "== git add of $git_count small files: ${#git_names[@]} commands, $runs runs each"
for (( round = 0; round < runs; round++ )); do
  for (( i = 0; i < ${#git_names[@]}; i++ )); do
    name=${git_names[$(( (i + round) % ${#git_names[@]} ))]}
    rm -rf "$run_dir"
    cp -r "$work/git_master" "$run_dir"
    cd "$run_dir"
    git init -q .
    case "$name" in
      git_clean) git config filter.vyk.clean "'$kelvor' --stdin -b -l -c" ;;
      git_process) git config filter.vyk.process "'$kelvor' --git-filter-process -b -l -c" ;;
    esac
    if [ "$name" != git_none ]; then
      git config filter.vyk.required true
      echo '*.vyk filter=vyk' >.gitattributes
    fi
    sync
    time_command git add .
    cd "$work"
    times[git,$name]+="$elapsed_us "
    peaks[git,$name]+="$peak_kib "
  done
done
rm -rf "$run_dir"

# --- micro-benchmark ---------------------------------------------------------
say "== format_stream alone (in memory, 64 MiB corpus)"
micro_csv="$work/micro.csv"
"$micro" --corpus-mib=64 --benchmark_format=csv --benchmark_repetitions="$micro_repetitions" \
  --benchmark_report_aggregates_only=true >"$micro_csv" 2>"$work/micro.log" ||
  { cat "$work/micro.log" >&2; exit 1; }

# --- report -------------------------------------------------------------------
med() { median ${times[$1]}; }
peak_mib() { awk -v k="$(maximum ${peaks[$1]})" 'BEGIN { printf "%.1f", k / 1024 }'; }
seconds() { awk -v u="$1" 'BEGIN { printf "%.3f", u / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
verdict() {  # value op limit
  awk -v v="$1" -v op="$2" -v l="$3" 'BEGIN {
    if (v == "n/a") { print "n/a"; exit }
    ok = (op == "<=") ? (v + 0 <= l + 0) : (v + 0 >= l + 0)
    print ok ? "met" : "MISSED" }'
}

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
mem_gib=$(awk '/^MemTotal/ { printf "%.0f", $2 / 1048576 }' /proc/meminfo)
cxx=$(awk -F= '/^CMAKE_CXX_COMPILER:/ { print $2 }' "$build/CMakeCache.txt")
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
dirty=$(git -C "$root" status --porcelain -- src 2>/dev/null | head -n 1 || true)

echo
echo "kelvor benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit${dirty:+ (src/ modified)}"
echo "machine: $cpu, $(nproc) CPUs, $mem_gib GiB RAM, Linux $(uname -r), $fs_type at $base_dir"
echo "compiler: $("$cxx" --version | head -n 1); $runs runs of each command, interleaved; medians"
echo
main_bytes=${actual_bytes[$main_size]}
echo "One file of $main_size MiB ($main_bytes bytes), fresh copy each run"
printf '  %-36s %10s %10s %12s %10s\n' command "median s" "MB/s" "ratio to cp" "peak MiB"
cp_main=$(med "$main_size,cp")
for name in "${big_names[@]}" "${held_names[@]}"; do
  t=$(med "$main_size,$name")
  printf '  %-36s %10s %10s %12s %10s\n' "${big_label[$name]}" "$(seconds "$t")" \
    "$(awk -v b="$main_bytes" -v u="$t" 'BEGIN { printf "%.0f", b / u }')" \
    "$(ratio "$t" "$cp_main")" "$(peak_mib "$main_size,$name")"
done

echo
echo "Cost per MiB (ms/MiB, median) and peak memory (MiB, highest run) by file size"
printf '  %-28s' "command"
for size in "${sizes[@]}"; do printf ' %9s' "${size} MiB"; done
printf ' %9s\n' "peak MiB"
scale_names=(cp k_lcsu0 k_k_lcsu0 k_create k_plain)
for name in "${scale_names[@]}"; do
  printf '  %-28s' "${big_label[$name]}"
  for size in "${sizes[@]}"; do
    mib=$(awk -v b="${actual_bytes[$size]}" 'BEGIN { print b / 1048576 }')
    printf ' %9s' "$(awk -v u="$(med "$size,$name")" -v m="$mib" 'BEGIN { printf "%.3f", u / 1000 / m }')"
  done
  printf ' %9s\n' "$(for size in "${sizes[@]}"; do peak_mib "$size,$name"; echo; done | sort -n | tail -n 1)"
done
printf '  %-28s' "peak MiB of kelvor -r CREATE"
for size in "${sizes[@]}"; do printf ' %9s' "$(peak_mib "$size,k_create")"; done
printf '\n'

echo
echo "Threads for one file (kelvor -q -k --jobs=N -l -c -s -u0): median s, speed-up over one thread, peak MiB"
scale_sizes=("$main_size")
[ "$largest" = "$main_size" ] || scale_sizes+=("$largest")
printf '  %-8s' "threads"
for size in "${scale_sizes[@]}"; do printf ' %10s %8s %8s' "${size} MiB" "speed-up" "peak"; done
printf '\n'
for n in "${job_counts[@]}"; do
  printf '  %-8s' "$n"
  for size in "${scale_sizes[@]}"; do
    printf ' %10s %8s %8s' "$(seconds "$(med "$size,k_j$n")")" \
      "$(ratio "$(med "$size,k_j1")" "$(med "$size,k_j$n")")" "$(peak_mib "$size,k_j$n")"
  done
  printf '\n'
done

echo
echo "$small_count small files ($small_bytes bytes in all), one process over all of them"
printf '  %-28s %10s %12s %14s %10s\n' command "median s" "ratio to cp" "ms per file" "peak MiB"
cp_small=$(med "small,cp")
for name in "${small_names[@]}"; do
  t=$(med "small,$name")
  printf '  %-28s %10s %12s %14s %10s\n' "${small_label[$name]}" "$(seconds "$t")" \
    "$(ratio "$t" "$cp_small")" \
    "$(awk -v u="$t" -v n="$small_count" 'BEGIN { printf "%.4f", u / 1000 / n }')" \
    "$(peak_mib "small,$name")"
done
flush_ms=$(awk -v a="$(med small,k_lcsu0)" -v b="$(med small,k_k_lcsu0)" -v n="$small_count" \
  'BEGIN { printf "%.4f", (a - b) / 1000 / n }')
echo "  durable write (without -k less with -k): $flush_ms ms per file"

echo
echo "git add of $git_count small files ($git_bytes bytes in all) to a fresh repository"
printf '  %-38s %10s %14s %10s\n' command "median s" "ms per file" "peak MiB"
for name in "${git_names[@]}"; do
  t=$(med "git,$name")
  printf '  %-38s %10s %14s %10s\n' "${git_label[$name]}" "$(seconds "$t")" \
    "$(awk -v u="$t" -v n="$git_count" 'BEGIN { printf "%.4f", u / 1000 / n }')" \
    "$(peak_mib "git,$name")"
done

echo
echo "format_stream alone, in memory (MB/s = 10^6 bytes of input per second, median)"
printf '  %-34s %10s %10s\n' benchmark "MB/s" "out/in"
# One row per benchmark: the median when there are repetitions, else the run.
awk -F, 'NR > 1 {
    name = $1; gsub(/"/, "", name)
    if (name ~ /_(mean|stddev|cv)$/) next
    sub(/_median$/, "", name); sub(/\/real_time$/, "", name)
    printf "%s %.0f %s\n", name, $6 / 1e6, $12 == "" ? "-" : sprintf("%.3f", $12)
  }' "$micro_csv" >"$work/micro.txt"
awk '$1 !~ /^floor\// { printf "  %-34s %10s %10s\n", $1, $2, $3 }' "$work/micro.txt"
micro_write=$(awk '$1 == "format_stream/write/l_c_s_u0" { print $2 }' "$work/micro.txt")
micro() { awk -v n="$1" '$1 == n { print $2 }' "$work/micro.txt"; }

echo
echo "Floors of the record pass's design, same corpus (MB/s; the least work per step)"
printf '  %-34s %10s\n' benchmark "MB/s"
declare -A floor_label=(
  [find]="find the bytes that matter"
  [visit]="  and take each one"
  [visit_copy]="  and copy the runs between"
  [dispatch]="  and choose a step for each"
  [shaped]="  or look the step up, no branch"
  [byte_loop]="every byte, one step, no branch"
  [patterns/sse2]="find the patterns, SSE2"
  [pattern_visit_copy/sse2]="  and take each, copy runs"
  [pattern_shaped/sse2]="  and a shape step, no branch"
  [patterns/avx2]="find the patterns, AVX2"
  [pattern_visit_copy/avx2]="  and take each, copy runs"
  [pattern_shaped/avx2]="  and a shape step, no branch"
  [breaks/find/sse2]="decide every stop at once, SSE2"
  [breaks/count/sse2]="  and count lines from the masks"
  [breaks/copy/sse2]="  or copy the pieces"
  [breaks/write/sse2]="  and each stop's row"
  [breaks/find/avx2]="decide every stop at once, AVX2"
  [breaks/count/avx2]="  and count lines from the masks"
  [breaks/copy/avx2]="  or copy the pieces"
  [breaks/write/avx2]="  and each stop's row"
)
for name in find visit visit_copy dispatch shaped byte_loop patterns/sse2 pattern_visit_copy/sse2 \
  pattern_shaped/sse2 patterns/avx2 pattern_visit_copy/avx2 pattern_shaped/avx2 \
  breaks/find/sse2 breaks/count/sse2 breaks/copy/sse2 breaks/write/sse2 \
  breaks/find/avx2 breaks/count/avx2 breaks/copy/avx2 breaks/write/avx2; do
  value=$(micro "floor/$name")
  # The AVX2 rows only where the processor has it.
  if [ -n "$value" ]; then printf '  %-34s %10s\n' "${floor_label[$name]}" "$value"; fi
done

echo
echo "Targets"
pure=$(ratio "$(med "$main_size,k_k_lcsu0")" "$cp_main")
hook=$(ratio "$(med "$main_size,k_create")" "$cp_main")
peer=$(ratio "$(med "$main_size,unix2dos")" "$(med "$main_size,k_create")")
small_k=$(ratio "$(med small,k_k_lcsu0)" "$cp_small")
first=${sizes[1]}
linear=$(ratio "$(awk -v u="$(med "$largest,k_k_lcsu0")" -v b="${actual_bytes[$largest]}" 'BEGIN { print u / b }')" \
  "$(awk -v u="$(med "$first,k_k_lcsu0")" -v b="${actual_bytes[$first]}" 'BEGIN { print u / b }')")
peak_small=$(maximum ${peaks[${sizes[0]},k_create]})
peak_large=$(maximum ${peaks[$largest,k_create]})
growth=$(awk -v a="$peak_large" -v b="$peak_small" 'BEGIN { d = (a - b) / 1024; printf "%.1f", d < 0.05 ? 0 : d }')
row() { printf '  %-58s %8s  %s\n' "$1" "$2" "$3"; }
row "kelvor -q -k -l -c -s -u0 / cp, $main_size MiB (<= 2)" "$pure" "$(verdict "$pure" "<=" 2)"
row "kelvor -q -r CREATE / cp, $main_size MiB (<= 3)" "$hook" "$(verdict "$hook" "<=" 3)"
row "unix2dos -n / kelvor -q -r CREATE, $main_size MiB (>= 5)" "$peer" "$(verdict "$peer" ">=" 5)"
row "format_stream write -l -c -s -u0, MB/s (>= 1000)" "${micro_write:-n/a}" "$(verdict "${micro_write:-n/a}" ">=" 1000)"
row "peak memory growth ${sizes[0]} to $largest MiB, MiB (<= 1)" "$growth" "$(verdict "$growth" "<=" 1)"
row "cost per MiB at $largest over $first MiB, pure conversion (<= 1.25)" "$linear" "$(verdict "$linear" "<=" 1.25)"
row "$small_count files, kelvor -k / cp (<= 2)" "$small_k" "$(verdict "$small_k" "<=" 2)"
small_durable=$(ratio "$(med small,k_lcsu0)" "$cp_small")
row "$small_count files, kelvor (durable) / cp (<= 2.5)" "$small_durable" "$(verdict "$small_durable" "<=" 2.5)"
two_threads=$(ratio "$(med "$main_size,k_j1")" "$(med "$main_size,k_j2")")
row "--jobs=2 over --jobs=1, speed-up, $main_size MiB (>= 1.7)" "$two_threads" "$(verdict "$two_threads" ">=" 1.7)"
peak_default=$(awk -v k="$(maximum ${peaks[$largest,k_k_lcsu0]})" 'BEGIN { printf "%.1f", k / 1024 }')
peak_eight=$(peak_mib "$largest,k_j8")
row "peak memory at $largest MiB, default threads / 8 threads, MiB (<= 64)" "$peak_default/$peak_eight" \
  "$(verdict "$(awk -v a="$peak_default" -v b="$peak_eight" 'BEGIN { print (a > b) ? a : b }')" "<=" 64)"
small_again=$(ratio "$(med small,k_again)" "$cp_small")
row "$small_count files, a second durable run / cp (<= 2)" "$small_again" "$(verdict "$small_again" "<=" 2)"
if [ "${again_touched:-no}" = no ]; then kept=yes; else kept=no; fi
row "$small_count files, the second run keeps every inode and time" "$kept" \
  "$([ "$kept" = yes ] && echo met || echo MISSED)"
git_speed=$(ratio "$(med git,git_clean)" "$(med git,git_process)")
row "git add of $git_count files, clean command / filter process (>= 10)" "$git_speed" \
  "$(verdict "$git_speed" ">=" 10)"

# The machines people have: few processors, and the durable copy as the
# floor of a durable write. "copy" is the faster of cp and dd bs=64K, which
# use one processor however many they are given; held to N processors, cp
# held to the same ones, which other work on the machine may share.
echo
echo "Targets on 1, 2 and 4 processors (taskset), $main_size MiB"
copy_main=$(med "$main_size,dd")
[ "$cp_main" -lt "$copy_main" ] && copy_main=$cp_main
held_row() {  # label, name, processors, limit
  if [ -z "${times[$main_size,$2]:-}" ]; then row "$1" "n/a" "n/a"; return; fi
  local r
  r=$(ratio "$(med "$main_size,$2")" "$(med "$main_size,cp_cpu$3")")
  row "$1" "$r" "$(verdict "$r" "<=" "$4")"
}
held_row "2 CPUs: kelvor -q -k -l -c -s -u0 / cp (<= 3.0)" k_cpu2 2 3.0
held_row "2 CPUs: kelvor -q -r CREATE / cp (<= 3.5)" k_cpu2_hook 2 3.5
held_row "4 CPUs: kelvor -q -k -l -c -s -u0 / cp (<= 2.0)" k_cpu4 4 2.0
all_pure=$(ratio "$(med "$main_size,k_k_lcsu0")" "$copy_main")
row "all CPUs: kelvor -q -k -l -c -s -u0 / copy (<= 1.4)" "$all_pure" "$(verdict "$all_pure" "<=" 1.4)"
all_hook=$(ratio "$(med "$main_size,k_create")" "$(med "$main_size,dd_fsync")")
row "all CPUs: kelvor -q -r CREATE / dd conv=fsync (<= 1.3)" "$all_hook" "$(verdict "$all_hook" "<=" 1.3)"
held_row "1 CPU: kelvor -q -k --jobs=1 -l -c -s -u0 / cp (<= 7.3)" k_cpu1 1 7.3
row "threads a conversion held to 2 CPUs starts (2)" "$threads_two" \
  "$([ "$threads_two" = n/a ] && echo n/a || verdict "$threads_two" "<=" 2)"

# What is left for the conversion once kelvor's reading and writing through a
# buffer (dd) and, for the hook, the durable write have taken their share.
echo
echo "What the time targets leave for the conversion of $main_size MiB"
durable=$(( $(med "$main_size,k_lcsu0") - $(med "$main_size,k_k_lcsu0") ))
dd_main=$(med "$main_size,dd")
leaves() {  # label, budget in microseconds
  if [ "$2" -le 0 ]; then
    printf '  %-46s %10s\n' "$1" "nothing"
  else
    printf '  %-46s %7s ms, %s MB/s\n' "$1" "$(( $2 / 1000 ))" \
      "$(awk -v b="$main_bytes" -v u="$2" 'BEGIN { printf "%.0f", b / u }')"
  fi
}
printf '  %-46s %7s ms\n' "reading and writing through a buffer (dd)" "$(( dd_main / 1000 ))"
printf '  %-46s %7s ms\n' "the durable write (without -k less with -k)" "$(( durable / 1000 ))"
leaves "pure conversion within 2 times cp" "$(( 2 * cp_main - dd_main ))"
leaves "the hook's work within 3 times cp" "$(( 3 * cp_main - dd_main - durable ))"
leaves "the hook's work 5 times faster than unix2dos" \
  "$(( $(med "$main_size,unix2dos") / 5 - dd_main - durable ))"
