#!/usr/bin/env bash
# The Linux install: installs into a staging folder, runs the installed
# program on the example, lints the manual page, and builds and checks the
# Debian package.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

export DEBIAN_FRONTEND=noninteractive
need=()
command -v mandoc >/dev/null 2>&1 || need+=(mandoc)
command -v groff >/dev/null 2>&1 || need+=(groff-base)
command -v dpkg-shlibdeps >/dev/null 2>&1 || need+=(dpkg-dev)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update
  apt-get install -y "${need[@]}"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/cobweave-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build-pkg -j 4 --target cobweave

stage=$work/stage
DESTDIR=$stage cmake --install build-pkg --prefix /usr
for f in usr/bin/cobweave usr/share/man/man1/cobweave.1; do
  [ -f "$stage/$f" ] || fail "cmake --install did not put $f in place"
done
[ -x "$stage/usr/bin/cobweave" ] || fail "the installed program cannot be run"

# check_run PROGRAM: runs an installed cobweave on the example link file and
# checks the page and the report.
check_run() {
  local program=$1 out=$work/run
  rm -rf "$out"
  mkdir -p "$out"
  local status=0
  "$program" "$root/examples/links.txt" "$out/links" </dev/null >"$out/stdout" 2>"$out/stderr" ||
    status=$?
  [ "$status" -eq 0 ] || fail "$program exited with status $status: $(cat "$out/stderr")"
  [ -f "$out/links.html" ] || fail "$program made no page"
  [ "$(head -c 8 "$out/links.html" | od -An -c | tr -s ' ')" = " < H T M L > \r \n" ] ||
    fail "the page does not begin with <HTML> and CR LF"
  [ "$(tail -c 7 "$out/links.html")" = "</HTML>" ] || fail "the page does not end with </HTML>"
  # One anchor line for each entry: the example's entries are its runs of
  # three non-blank lines.
  local entries anchors
  entries=$(awk 'NF == 0 { run = 0; next } { if (++run % 3 == 0) n++ } END { print n + 0 }' \
    "$root/examples/links.txt")
  anchors=$(grep -c '^<A HREF="' "$out/links.html" || true)
  [ "$entries" -gt 0 ] && [ "$anchors" -eq "$entries" ] ||
    fail "the page has $anchors anchor lines for $entries entries"
  [ "$(tail -c 7 "$out/stderr" | od -An -c | tr -s ' ')" = " D o n e . \r \n" ] ||
    fail "the report does not end with Done. and CR LF"
  [ ! -s "$out/stdout" ] || fail "$program wrote to standard output"
  echo "ok: $program on examples/links.txt, $anchors entries"
}
check_run "$stage/usr/bin/cobweave"

# The manual page must render without a single warning.
for page in doc/cobweave.1 "$stage/usr/share/man/man1/cobweave.1"; do
  mandoc -T lint -W warning "$page" || fail "mandoc finds fault with $page"
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
done
echo "ok: the manual page lints clean"

# The Debian package.
rm -f build-pkg/cobweave_*.deb
(cd build-pkg && cpack -G DEB)
deb=$(ls build-pkg/cobweave_*.deb)
dpkg-deb --info "$deb"
info=$(dpkg-deb --info "$deb")
grep -q '^ Package: cobweave$' <<<"$info" || fail "the package is not named cobweave"
grep -q '^ Maintainer: Cobweave developers <cobweave@example.org>$' <<<"$info" ||
  fail "the package has the wrong maintainer"
grep -q '^ Description: .' <<<"$info" || fail "the package has no description"
contents=$(dpkg-deb --contents "$deb")
echo "$contents"
for f in ./usr/bin/cobweave ./usr/share/man/man1/cobweave.1; do
  grep -q " $f\$" <<<"$contents" || fail "the package lacks $f"
done

if [ "${CI:-}" = true ]; then
  # On a CI machine the package is installed for real, run and removed.
  dpkg -i "$deb"
  check_run /usr/bin/cobweave
  man -l /usr/share/man/man1/cobweave.1 >/dev/null 2>&1 ||
    mandoc /usr/share/man/man1/cobweave.1 >/dev/null
  dpkg -r cobweave
else
  dpkg-deb -x "$deb" "$work/unpacked"
  check_run "$work/unpacked/usr/bin/cobweave"
fi
echo "ok: the Debian package"
