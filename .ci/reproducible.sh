#!/usr/bin/env bash
# CI: two builds of this commit, in different directories and at different
# times, must give the same bytes: kelvor, the .deb, kelvor.exe and the zip.
# The report's build stamp must be the last commit's time, and no build
# path may end up in a program. Safe to run on a fresh Debian 12 machine as
# root with no standard input. Any failure fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
exec </dev/null
export DEBIAN_FRONTEND=noninteractive

packages=(g++ cmake make git dpkg-dev file g++-mingw-w64-i686-posix)
. .ci/install_missing.sh
install_missing "${packages[@]}"

fail() { echo "reproducible.sh: $*" >&2; exit 1; }

# The stamp is the build's own choice here: the last commit's time.
unset SOURCE_DATE_EPOCH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# build <dir>: the Linux program and .deb in <dir>/linux, the Windows
# program and zip in <dir>/windows; no tests, only what is delivered.
build() {
  cmake --preset release -B "$1/linux" -DKELVOR_BUILD_TESTS=OFF >/dev/null
  cmake --build "$1/linux" -j8 >/dev/null
  (cd "$1/linux" && cpack -G DEB >/dev/null)
  cmake --preset windows-x86 -B "$1/windows" -DKELVOR_BUILD_TESTS=OFF >/dev/null
  cmake --build "$1/windows" -j8 >/dev/null
  (cd "$1/windows" && cpack >/dev/null)
}

first="$top/build/reproducible"
second="$work/another/place/for/the/second/build"
rm -rf "$first"
echo "== first build in $first"
build "$first"
# At least one second later, so that a clock read anywhere would show.
sleep 2
echo "== second build in $second"
build "$second"

echo "== the same bytes"
compared=0
for file in linux/kelvor linux/kelvor_*.deb windows/kelvor.exe windows/kelvor-*-win32.zip; do
  matches=("$first"/$file)
  [ -f "${matches[0]}" ] || fail "the first build made no $file"
  one=${matches[0]}
  other="$second/${one#"$first"/}"
  cmp "$one" "$other" || fail "$(basename "$one") differs between the two builds"
  echo "same: $(basename "$one")"
  compared=$((compared + 1))
done

echo "== no build path in the programs"
for program in "$first/linux/kelvor" "$first/windows/kelvor.exe"; do
  for path in "$top" "$second"; do
    if grep -qaF "$path" "$program"; then fail "$(basename "$program") holds the path $path"; fi
  done
done

echo "== the report shows the last commit's time"
expected=$(TZ=UTC0 git -C "$top" log -1 --date=format-local:'%b %e %Y %H:%M:%S' --format=%cd)
"$first/linux/kelvor" -x >"$work/report" 2>/dev/null || fail "kelvor -x failed"
title=$(head -n 1 "$work/report")
case "$title" in
  *", compiled $expected") ;;
  *) fail "the report says '$title'; the last commit was at $expected UTC" ;;
esac
echo "$title"
echo "== reproducible: $compared deliveries the same"
