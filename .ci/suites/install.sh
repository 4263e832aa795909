#!/usr/bin/env bash
# The Linux install and the Debian package, made by the README's own
# lines: the tools it installs, its release build, its install (into a
# staging folder) and its package.  Runs the installed program on the
# example, checks the user guide, lints the manual page and follows the
# links between the documents, then checks that the package build made no
# test program, what the package holds and that its dependencies carry
# versions, and runs lintian on it, which must find no error and no
# warning; last, takes the staged install away again by the README's
# uninstall line and checks that nothing of it is left.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# shellcheck source=../readme_lines.sh
. .ci/readme_lines.sh
install_tools=$(readme_line 'apt-get update && apt-get install -y ')
release_build=$(readme_line 'cmake -S \. -B build-release ')
install_program=$(readme_line 'cmake --install build-release ')
make_package=$(readme_line 'cd build-release && cpack ')
uninstall_program=$(readme_line 'cmake --build build-release --target uninstall')

export DEBIAN_FRONTEND=noninteractive
for pkg in ${install_tools##*install -y }; do
  if ! dpkg -s "$pkg" >/dev/null 2>&1; then
    echo "+ $install_tools"
    bash -c "$install_tools"
    break
  fi
done
# What the checks below use besides.
need=()
command -v mandoc >/dev/null 2>&1 || need+=(mandoc)
command -v groff >/dev/null 2>&1 || need+=(groff-base)
command -v lintian >/dev/null 2>&1 || need+=(lintian)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update
  apt-get install -y "${need[@]}"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/cobweave-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

# As on a machine that has never built the program.
rm -rf build-release
echo "+ $release_build"
bash -c "$release_build"

stage=$work/stage
echo "+ DESTDIR=$stage $install_program"
DESTDIR=$stage bash -c "$install_program"
prefix=$(sed -n 's/.* --prefix \([^ ]*\).*/\1/p' <<<"$install_program")
[ -n "$prefix" ] || fail "the README's install line names no --prefix"
stage=$stage$prefix
for f in bin/cobweave share/man/man1/cobweave.1 \
  share/doc/cobweave/readme.txt share/doc/cobweave/copyright \
  share/doc/cobweave/examples/links.txt; do
  [ -f "$stage/$f" ] || fail "cmake --install did not put $prefix/$f in place"
done
[ -x "$stage/bin/cobweave" ] || fail "the installed program cannot be run"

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
check_run "$stage/bin/cobweave"

# The user guide: plain text in LF lines of at most 78 characters, and its
# example page exactly what the program makes of its example link file.
guide=$stage/share/doc/cobweave/readme.txt
cmp -s "$guide" <(tr -d '\r' <doc/readme.txt) || fail "the installed readme.txt differs from doc/readme.txt"
! grep -q $'\r' "$guide" || fail "readme.txt has CR in the Linux install"
LC_ALL=C awk 'length > 78 { print FILENAME ":" FNR ": " length " characters"; bad = 1 }
  /[^\t -~]/ { print FILENAME ":" FNR ": not printable ASCII"; bad = 1 }
  END { exit bad }' "$guide" || fail "readme.txt has lines that are too long or not plain text"
# The example is the indented block after "A link file with three entries:",
# the page the one after "which writes NAME.html:".
indented_block() {
  awk -v start="$1" '
    index($0, start) == 1 { on = 1; seen = 0; next }
    on && /^    / { seen = 1; lines[++n] = substr($0, 5); blanks = 0; next }
    on && /^$/ { if (seen) { blanks++; lines[++n] = "" } ; next }
    on { exit }
    END { for (i = 1; i <= n - blanks; i++) print lines[i] }' "$guide"
}
mkdir -p "$work/guide"
indented_block "A link file with three entries:" >"$work/guide/mylinks.txt"
indented_block "which writes mylinks.html:" >"$work/guide/expected.html"
[ -s "$work/guide/mylinks.txt" ] && [ -s "$work/guide/expected.html" ] ||
  fail "readme.txt has no example and page where they are looked for"
(cd "$work/guide" && "$stage/bin/cobweave" mylinks.txt mylinks 2>/dev/null) ||
  fail "the program fails on the example of readme.txt"
cmp <(tr -d '\r' <"$work/guide/mylinks.html"; echo) "$work/guide/expected.html" ||
  fail "the page in readme.txt is not the one the program makes of its example"
grep -q 'Refer to the readme.txt file' <("$stage/bin/cobweave" 2>&1 || true) ||
  fail "the usage help no longer points to readme.txt"
echo "ok: readme.txt is plain text and its example gives its page"

# The manual page must render without a single warning.
for page in doc/cobweave.1 "$stage/share/man/man1/cobweave.1"; do
  mandoc -T lint -W warning "$page" || fail "mandoc finds fault with $page"
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
done
echo "ok: the manual page lints clean"

# The documents point to each other rather than repeat themselves, so each
# link between them must lead to a file that is there.
for md in README.md doc/*.md bench/*.md; do
  while IFS= read -r target; do
    case $target in *://* | '#'* | mailto:*) continue ;; esac
    [ -e "$(dirname "$md")/${target%%#*}" ] || fail "$md links to $target, which is not there"
  done < <(grep -o '](\([^)]*\))' "$md" | sed 's/^](\(.*\))$/\1/')
done
echo "ok: every link between the documents resolves"

# The Debian package, which builds what the release build left out but
# the package needs, and no test program.
echo "+ $make_package"
started=$(date +%s)
bash -c "$make_package"
echo "the package took $(($(date +%s) - started)) s"
made_tests=$(find build-release -type f -name '*_tests*' -perm -u+x)
[ -z "$made_tests" ] || fail "the package build made test programs: $made_tests"
# Nor the benchmark's tools: the release build and its package build the
# program alone.
made_tools=$(find build-release -type f \( -name gen_links -o -name walk_floor -o -name page_floor \))
[ -z "$made_tools" ] || fail "the package build made benchmark tools: $made_tools"
deb=$(ls build-release/cobweave_*.deb)
dpkg-deb --info "$deb"
info=$(dpkg-deb --info "$deb")
# dpkg-shlibdeps gives each library the least version the program needs.
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
grep -q 'libc6 (>= [0-9]' <<<"$depends" && grep -q 'libstdc++6 (>= [0-9]' <<<"$depends" ||
  fail "the package depends on libraries without versions: $depends"
grep -q '^ Package: cobweave$' <<<"$info" || fail "the package is not named cobweave"
grep -q '^ Maintainer: Cobweave developers <cobweave@example.org>$' <<<"$info" ||
  fail "the package has the wrong maintainer"
grep -q '^ Description: .' <<<"$info" || fail "the package has no description"
grep -q '^ Section: \(text\|utils\)$' <<<"$info" || fail "the package has no fitting section"
grep -q '^ Priority: optional$' <<<"$info" || fail "the package is not of optional priority"
contents=$(dpkg-deb --contents "$deb")
echo "$contents"
for f in ./usr/bin/cobweave ./usr/share/man/man1/cobweave.1.gz \
  ./usr/share/doc/cobweave/copyright ./usr/share/doc/cobweave/changelog.gz \
  ./usr/share/doc/cobweave/readme.txt ./usr/share/doc/cobweave/examples/links.txt; do
  grep -q " $f\$" <<<"$contents" || fail "the package lacks $f"
done
! grep -q ' ./usr/share/man/man1/cobweave.1$' <<<"$contents" ||
  fail "the package holds an uncompressed manual page"

# What the files in it hold.
dpkg-deb -x "$deb" "$work/unpacked"
doc=$work/unpacked/usr/share/doc/cobweave
cmp -s "$doc/readme.txt" "$guide" || fail "the package's readme.txt is not the guide in LF lines"
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" &&
  grep -qx 'License: Expat' "$doc/copyright" &&
  grep -qx 'Copyright: 2026 The Cobweave developers' "$doc/copyright" &&
  grep -q 'Permission is hereby granted, free of charge' "$doc/copyright" ||
  fail "the copyright file is not Debian's machine-readable form of the MIT licence"
version=$(sed -n 's/^ Version: //p' <<<"$info")
zcat "$doc/changelog.gz" | head -n 1 | grep -q "^cobweave ($version) " ||
  fail "changelog.gz does not begin with version $version"
# gzip -n leaves the four bytes of the time stamp at zero.
for gz in "$doc/changelog.gz" "$work/unpacked/usr/share/man/man1/cobweave.1.gz"; do
  [ "$(od -An -tx1 -j4 -N4 "$gz" | tr -d ' ')" = 00000000 ] || fail "$gz carries a time stamp"
done
zcat "$work/unpacked/usr/share/man/man1/cobweave.1.gz" | cmp -s - doc/cobweave.1 ||
  fail "the package's manual page is not doc/cobweave.1"

# lintian, with the pedantic and informational tags shown; an error or a
# warning fails.
lintian --info --display-info --pedantic --fail-on error,warning "$deb" ||
  fail "lintian finds fault with the package"
echo "ok: lintian passes the package"

# The uninstall, after the package was made in the same build folder: every
# file the install put in the staging folder goes, and so do the folders
# that are the program's own; the shared ones (bin, share/man/man1) stay,
# empty.
echo "+ $uninstall_program"
bash -c "$uninstall_program"
left=$(find "$stage" -mindepth 1 ! -type d)
[ -z "$left" ] || fail "the uninstall left files behind: $left"
[ ! -e "$stage/share/doc/cobweave" ] || fail "the uninstall left share/doc/cobweave"
[ -d "$stage/bin" ] || fail "the uninstall removed the shared folder bin"
echo "ok: the uninstall took away all that the install put in place, after cpack"

if [ "${CI:-}" = true ]; then
  # On a CI machine the package is installed for real, run and removed.
  dpkg -i "$deb"
  check_run /usr/bin/cobweave
  man -l /usr/share/man/man1/cobweave.1.gz >/dev/null 2>&1 ||
    mandoc /usr/share/man/man1/cobweave.1.gz >/dev/null
  dpkg -r cobweave
else
  check_run "$work/unpacked/usr/bin/cobweave"
fi
echo "ok: the Debian package"
