#!/usr/bin/env bash
# The Windows package: cross-compiles cobweave.exe, makes the zip with
# cpack, and checks that it holds one folder named with the version and in
# it exactly the stripped program, readme.txt, LICENSE.txt and the example
# links.txt, every text file in CR LF, the program large-address-aware;
# then runs the program from the unpacked folder under wine on the
# links.txt beside it and compares the page with the one the Linux build
# makes.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

export DEBIAN_FRONTEND=noninteractive
need=()
for pkg in g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 unzip; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  dpkg --add-architecture i386
  apt-get update
  apt-get install -y "${need[@]}"
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

jobs=4
version=$(sed -n 's/^project(cobweave VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt"
folder=cobweave-$version-win32

# The default build type keeps debugging information in the program, so
# that the package shows whether cpack strips it.
cmake -S . -B build-winpkg -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i686-w64-mingw32.cmake" \
  -DBUILD_TESTING=OFF
cmake --build build-winpkg -j "$jobs" --target cobweave
rm -f build-winpkg/cobweave-*.zip
(cd build-winpkg && cpack)
zip=build-winpkg/$folder.zip
[ -f "$zip" ] || fail "cpack made no $folder.zip: $(ls build-winpkg/*.zip 2>&1)"

# The Linux build, whose page the Windows one must match byte for byte.
cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build-pkg -j "$jobs" --target cobweave

# shellcheck source=../../tests/wine/wine_session.sh
. tests/wine/wine_session.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/cobweave-winpkg.XXXXXX")
trap 'rm -rf "$work"; wine_session_end' EXIT

# Exactly these files, in one folder and nothing beside it.
listing=$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)
expected=$(printf '%s\n' "$folder/LICENSE.txt" "$folder/cobweave.exe" "$folder/links.txt" \
  "$folder/readme.txt" | LC_ALL=C sort)
if [ "$listing" != "$expected" ]; then
  echo "the zip holds:" >&2
  echo "$listing" >&2
  fail "the zip does not hold exactly $folder/ with cobweave.exe, readme.txt, LICENSE.txt, links.txt"
fi
unzip -q "$zip" -d "$work"
unpacked=$work/$folder

# Every text file in CR LF lines, and otherwise its source as it stands.
for pair in readme.txt:doc/readme.txt LICENSE.txt:LICENSE links.txt:examples/links.txt; do
  file=$unpacked/${pair%%:*}
  source=${pair#*:}
  # No LF without a CR before it, and no CR without an LF after it.
  if LC_ALL=C grep -q $'[^\r]$\|^$' "$file" || LC_ALL=C grep -q $'\r.' "$file" ||
    [ "$(tail -c 2 "$file" | od -An -c | tr -s ' ')" != " \r \n" ]; then
    fail "${pair%%:*} in the zip is not in CR LF lines"
  fi
  cmp -s <(tr -d '\r' <"$file") <(tr -d '\r' <"$source") ||
    fail "${pair%%:*} in the zip differs from $source"
done
echo "ok: $folder.zip holds the four files, the text in CR LF"

# Stripped: no debugging information and no symbol table.
exe=$unpacked/cobweave.exe
if i686-w64-mingw32-objdump -h "$exe" | grep -q ' \.debug'; then
  fail "cobweave.exe in the zip carries debugging information"
fi
if i686-w64-mingw32-nm "$exe" 2>/dev/null | grep -q .; then
  fail "cobweave.exe in the zip carries a symbol table"
fi
echo "ok: cobweave.exe is stripped"
# The flag that gives the program the addresses above 2 GB, which stripping
# must not lose.
grep -q '^[[:space:]]*large address aware$' <<<"$(i686-w64-mingw32-objdump -p "$exe")" ||
  fail "cobweave.exe in the zip is not large-address-aware"
echo "ok: cobweave.exe is large-address-aware"

# The program, run from its folder as a user would, on the example beside it.
status=0
(cd "$unpacked" && wine cobweave.exe links.txt links </dev/null >"$work/stdout" 2>"$work/stderr") ||
  status=$?
[ "$status" -eq 0 ] || fail "cobweave.exe exited with status $status: $(cat "$work/stderr")"
[ -f "$unpacked/links.html" ] || fail "cobweave.exe made no links.html"
[ ! -s "$work/stdout" ] || fail "cobweave.exe wrote to standard output"
[ "$(tail -c 7 "$work/stderr" | od -An -c | tr -s ' ')" = " D o n e . \r \n" ] ||
  fail "the report of cobweave.exe does not end with Done. and CR LF"
mkdir "$work/native"
(cd "$work/native" && "$root/build-pkg/cobweave" "$root/examples/links.txt" links 2>/dev/null) ||
  fail "the Linux build fails on the example"
cmp "$unpacked/links.html" "$work/native/links.html" ||
  fail "the page cobweave.exe makes of the zip's links.txt differs from the Linux build's"
echo "ok: cobweave.exe from the zip makes the example's page under wine ($(grep -c '^<A HREF=' "$unpacked/links.html") entries)"
