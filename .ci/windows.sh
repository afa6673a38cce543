#!/usr/bin/env bash
# CI for the 32-bit Windows console program: installs the MinGW-w64 cross
# compiler and wine where they are missing, builds the windows-x86 preset and
# runs its tests under wine, then checks that kelvor.exe and the Linux kelvor
# convert the same files to the same bytes. Safe to run on a fresh Debian 12
# machine as root with no standard input. Any failure fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
exec </dev/null
export DEBIAN_FRONTEND=noninteractive

packages=(g++ cmake make libgtest-dev libacl1-dev googletest g++-mingw-w64-i686-posix wine wine32:i386)

# wine32 is an i386 package; the architecture must be known before the update.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
. .ci/install_missing.sh
install_missing "${packages[@]}"

# The same settings the toolchain file gives the tests.
export WINEPREFIX="$top/build/windows-x86/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES='mscoree,mshtml='
work=$(mktemp -d)
cleanup() {
  rm -rf "$work"
  # Ends the wine server of this prefix only, if one is still running.
  if [ -d "$WINEPREFIX" ]; then wineserver -k 2>/dev/null || true; fi
}
trap cleanup EXIT

# Under load, wine now and then crashes a test process as it exits, after its
# test has passed; the windows-x86 test preset runs a failed test once more
# (a real failure fails twice).
echo "== windows-x86: cross build, every test under wine"
cmake --workflow --preset windows-x86

echo "== kelvor.exe runs alone: it needs no DLL beyond those of Windows itself"
imports=$(i686-w64-mingw32-objdump -p build/windows-x86/kelvor.exe | sed -n 's/^[[:space:]]*DLL Name: //p')
echo "$imports"
if echo "$imports" | grep -viqE '^(kernel32|msvcrt|advapi32|user32|ntdll)\.dll$'; then
  echo "kelvor.exe depends on a DLL that Windows does not ship" >&2
  exit 1
fi

echo "== kelvor.exe runs the SSE2 scan, as the Linux program does"
# The vector scan takes each hit from a byte mask (pmovmskb); the scalar
# fallback, and the libraries linked in, have none. grep -c reads to the
# end, so objdump never writes into a closed pipe.
mask_instructions=$(i686-w64-mingw32-objdump -d build/windows-x86/kelvor.exe | grep -c pmovmskb || true)
if [ "$mask_instructions" -eq 0 ]; then
  echo "kelvor.exe was built without the SSE2 scan" >&2
  exit 1
fi

echo "== the zip: kelvor.exe, the manual as text and the licence"
(cd build/windows-x86 && rm -f kelvor-*-win32.zip && cpack >/dev/null)
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build/windows-x86/CPackConfig.cmake)
zip="build/windows-x86/kelvor-$version-win32.zip"
[ -f "$zip" ] || { echo "cpack made no $zip" >&2; exit 1; }
listing=$(cd "$work" && cmake -E tar tf "$top/$zip" | sort)
echo "$listing"
expected_listing=$(printf "kelvor-$version-win32/%s\\n" LICENSE.txt kelvor.exe kelvor.txt | sort)
if [ "$listing" != "$expected_listing" ]; then
  echo "the zip should hold exactly:"$'\n'"$expected_listing" >&2
  exit 1
fi

echo "== the same bytes from kelvor and kelvor.exe"
cmake --preset release >/dev/null
cmake --build --preset release --target kelvor >/dev/null
linux_tool="$top/build/release/kelvor"
windows_tool="$top/build/windows-x86/kelvor.exe"

# Beside the bundled examples, one file with the bytes where the platforms
# could part: CR LF and bare LF line ends, a lone CR, tabs, high bytes,
# keywords in both notations, a long record, a final Ctrl-Z.
mkdir "$work/inputs"
cp examples/*.vyk "$work/inputs/"
{
  printf '* Vyk:2.0\r\n'
  printf '1first record with a tab\there and %%I%% and &M& keywords\r\n'
  printf '2continued \xe9\xff\xa0 line ending in a space \r\n'
  printf '* a plain line\rwith a lone CR\n'
  printf '1%s\n' "$(printf 'field%.0s ' $(seq 1 40))"
  printf '1short\\\n'
  printf '\x1a'
} >"$work/inputs/edges.vyk"

option_sets=("" "-b" "-l30 -c" "-l25 -s -u1 -b" "-u0" "-t -l40" "-rCREATE" "-rREPLACE -b" "-rRESERVE" "-rFETCH")
compared=0
differed=0
for options in "${option_sets[@]}"; do
  for input in "$work"/inputs/*.vyk; do
    name=$(basename "$input")
    for side in linux windows; do
      rm -rf "${work:?}/$side"
      mkdir "$work/$side"
      cp "$input" "$work/$side/$name"
    done
    # $options unquoted: each option is a word of its own.
    linux_status=0
    (cd "$work/linux" && "$linux_tool" $options "$name" >stdout) || linux_status=$?
    windows_status=0
    (cd "$work/windows" && wine "$windows_tool" $options "$name" >stdout) || windows_status=$?
    compared=$((compared + 1))
    if ! cmp -s "$work/linux/$name" "$work/windows/$name" ||
       ! cmp -s "$work/linux/stdout" "$work/windows/stdout" ||
       [ "$linux_status" != "$windows_status" ]; then
      differed=$((differed + 1))
      echo "DIFFERENT: kelvor $options $name (exit $linux_status and $windows_status)"
      cmp "$work/linux/$name" "$work/windows/$name" || true
      diff "$work/linux/stdout" "$work/windows/stdout" || true
    fi
  done
done
echo "same bytes: $((compared - differed)) passed, $differed failed"
[ "$differed" -eq 0 ]

echo "== the same bytes for files named in other scripts"
# The messages name such files in each platform's own terms (UTF-8 here, the
# ANSI code page on a pipe under wine), so only the files are compared.
names=("заказ & co.vyk" "注文.vyk" "cafe$(printf '\xcc\x81').vyk" "$(printf '\xf0\x9f\x98\x80').vyk")
for side in linux windows; do
  rm -rf "${work:?}/$side"
  mkdir "$work/$side"
  for name in "${names[@]}"; do cp "$work/inputs/edges.vyk" "$work/$side/$name"; done
done
(cd "$work/linux" && "$linux_tool" -q -l30 -c "${names[@]}")
(cd "$work/windows" && wine "$windows_tool" -q -l30 -c "${names[@]}")
for name in "${names[@]}"; do
  if ! cmp "$work/linux/$name" "$work/windows/$name"; then
    echo "DIFFERENT: kelvor -l30 -c $name" >&2
    exit 1
  fi
done
echo "same bytes for ${#names[@]} names in other scripts"
