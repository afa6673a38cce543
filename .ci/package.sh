#!/usr/bin/env bash
# CI: build the Debian package, install it into this machine, run the
# installed tool on copies of the bundled examples, check the package with
# lintian and the manual page with groff, then remove the package again.
# Runs as root without a terminal on a fresh Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
exec </dev/null
export DEBIAN_FRONTEND=noninteractive

packages=(g++ cmake make libgtest-dev libacl1-dev dpkg-dev lintian groff man-db file gzip)
. .ci/install_missing.sh
install_missing "${packages[@]}"

fail() { echo "package.sh: $*" >&2; exit 1; }

work=$(mktemp -d)
installed_here=no
cleanup() {
  if [ "$installed_here" = yes ]; then
    echo "== removing the package again"
    dpkg -r kelvor >/dev/null || echo "package.sh: dpkg -r kelvor failed" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

if dpkg-query -W -f='${Status}' kelvor 2>/dev/null | grep -q 'install ok installed'; then
  fail "kelvor is installed already; remove it first (dpkg -r kelvor) so this run leaves the machine as it found it"
fi

echo "== release build and the package"
cmake --preset release
cmake --build --preset release
(cd build/release && rm -f kelvor_*.deb && cpack -G DEB)
# The project's version, as the build gave it to cpack.
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build/release/CPackConfig.cmake)
[ -n "$version" ] || fail "no package version in build/release/CPackConfig.cmake"
deb=build/release/kelvor_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "cpack made no $deb: $(ls build/release/*.deb 2>/dev/null)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's Version is not $version"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

manual=build/release/kelvor.1
echo "== manual page: groff -ww must be silent, the header names version $version"
warnings=$(groff -man -ww -z "$manual" 2>&1) || fail "groff failed on $manual"
[ -z "$warnings" ] || fail "groff warns about $manual:"$'\n'"$warnings"
warnings=$(MANWIDTH=80 man --warnings -l "$manual" 2>&1 >/dev/null) || fail "man -l $manual failed"
[ -z "$warnings" ] || fail "man -l warns about $manual:"$'\n'"$warnings"
grep -q "^\.TH KELVOR 1 .* \"kelvor $version\" " "$manual" || fail "the header of $manual does not name kelvor $version"

echo "== the text manual of the Windows zip is the current rendering"
cmake -DKELVOR_ACTION=render -DKELVOR_GROFF="$(command -v groff)" \
  -DKELVOR_IN="$manual" -DKELVOR_OUT="$work/kelvor.txt" -P cmake/packaging.cmake
cmp -s docs/kelvor.txt "$work/kelvor.txt" ||
  fail "docs/kelvor.txt is out of date: cmake --build build/release --target manual-text"

echo "== the packaged files"
dpkg-deb -x "$deb" "$work/root"
file "$work/root/usr/bin/kelvor" | grep -q 'stripped' && ! file "$work/root/usr/bin/kelvor" | grep -q 'not stripped' ||
  fail "the packaged binary is not stripped"
for doc in usr/share/man/man1/kelvor.1.gz usr/share/doc/kelvor/copyright usr/share/doc/kelvor/changelog.gz; do
  [ -f "$work/root/$doc" ] || fail "the package lacks /$doc"
done
warnings=$(zcat "$work/root/usr/share/man/man1/kelvor.1.gz" | groff -man -ww -z 2>&1)
[ -z "$warnings" ] || fail "groff warns about the packaged manual page:"$'\n'"$warnings"
zcat "$work/root/usr/share/doc/kelvor/changelog.gz" | head -n 1 | grep -q "^kelvor ($version) " ||
  fail "the packaged changelog does not begin with version $version"
grep -q '^License: BSD-2-Clause$' "$work/root/usr/share/doc/kelvor/copyright" ||
  fail "the packaged copyright file does not name the BSD-2-Clause licence"

echo "== lintian (errors fail, warnings shown)"
lintian --fail-on error --info "$deb"

echo "== installing"
dpkg -i "$deb"
installed_here=yes
[ "$(command -v kelvor)" = /usr/bin/kelvor ] || fail "kelvor is not /usr/bin/kelvor after dpkg -i"

echo "== the installed tool on copies of the examples"
kelvor -h 2>"$work/usage" && grep -q '^Usage: kelvor ' "$work/usage" || fail "kelvor -h shows no usage text"
kelvor -x >"$work/report" 2>/dev/null || fail "kelvor -x failed"
head -n 1 "$work/report" | grep -q "^KELVOR (kelvor) version $version, compiled " ||
  fail "the installed kelvor does not report version $version"
checked=0
for expected in examples/expected/*.out; do
  case_name=$(basename "$expected" .out)   # <input>.<options>
  input=${case_name%.*}
  options=${case_name##*.}
  read -r -a arguments <<<"-${options//_/ -}"
  mkdir "$work/$case_name"
  cp "examples/$input" "$work/$case_name/$input"
  (cd "$work/$case_name" && /usr/bin/kelvor -q "${arguments[@]}" "$input") ||
    fail "kelvor ${arguments[*]} $input failed"
  cmp "$work/$case_name/$input" "$expected" || fail "kelvor ${arguments[*]} $input differs from $expected"
  [ "$(ls -A "$work/$case_name")" = "$input" ] || fail "kelvor ${arguments[*]} $input left files behind"
  checked=$((checked + 1))
done
[ "$checked" -gt 0 ] || fail "no examples found"
echo "$checked examples converted as expected"

if [ -f /usr/share/man/man1/kelvor.1.gz ]; then
  warnings=$(MANWIDTH=80 man --warnings kelvor 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man kelvor warns:"$'\n'"$warnings"
else
  # Minimal images tell dpkg to leave manual pages out; the packaged page
  # was checked above.
  echo "(this machine does not install manual pages; checked in the package instead)"
fi
echo "== package checks passed"
