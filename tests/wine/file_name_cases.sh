#!/usr/bin/env bash
# File names that the Windows build must take as Windows holds them, in
# UTF-16, rather than as the ANSI code page spells them: names outside that
# code page (Greek, Japanese), paths longer than MAX_PATH, and a pipe given
# by its name.  Each case runs the Windows build under wine in a fresh copy
# of one fixture and checks its exit status, every byte on standard error
# (where a name is spelled in the ANSI code page, 1252 here, with `?` for
# what it cannot spell), the page under the name given, and that nothing
# else in the folder changed and no temporary file stayed.
#
#   file_name_cases.sh WINDOWS_EXE NATIVE_BINARY
#
# Expects a running wine (see wine_session.sh, which pins the locale) unless
# WINEPREFIX is unset, in which case it makes its own.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
win_exe=$(realpath "$1")
native=$(realpath "$2")
examples=$(cd "$here/../.." && pwd)/examples

work_name=winnames
# shellcheck source=cases_common.sh
. "$here/cases_common.sh"

# The page every run that succeeds must write, made by the native build.
cp "$examples/links.txt" "$work/links.txt"
(cd "$work" && "$native" links.txt reference 2>/dev/null)
reference=$work/reference.html

# A folder of three levels of 100 characters each: every name in it is
# longer than MAX_PATH (260), relative or full.
long=$(printf 'long-%095d/' 1 2 3)
long=${long%/}

# The files every case starts from.  `a.txt` is what the ANSI interfaces
# make of `α.txt` (the best fit of α is a), so a run that took the ANSI
# spelling would read it.
fixture=$work/fixture
mkdir -p "$fixture/$long"
for name in links.txt a.txt 'Ελληνικά.txt' 'café α.txt' 'Ω.html' "$long/links.txt"; do
  cp "$work/links.txt" "$fixture/$name"
done
printf 'old page\r\n' >"$fixture/résumé.html"
printf 'old page\r\n' >"$fixture/$long/old.html"
printf 'old page\r\n' >"$fixture/$long/linked.html"
ln "$fixture/$long/linked.html" "$fixture/linked too.html"

banner=$'Welcome to Cobweave v1.0 - sorted web pages from link lists.\r\ncobweave@example.org\r\nhttps://cobweave.example.org/\r\n\r\n'

# run_case NAME STATUS MESSAGES PAGE INPUT OUTPUT: runs the Windows build on
# INPUT and OUTPUT in a fresh copy of the fixture and checks that it ends
# with STATUS, writes exactly MESSAGES to standard error, and leaves the
# folder as the fixture with the reference page at PAGE (none if PAGE is
# empty).  With `pipe` set, INPUT is made a FIFO that is fed the link file
# while the program runs.
run_case() {
  local name=$1 status=$2 messages=$3 page=$4 input=$5 output=$6
  cases=$((cases + 1))
  local w=$work/$cases writer=
  cp -a "$fixture" "$w"
  cp -a "$fixture" "$w.expected"
  if [ -n "${pipe:-}" ]; then
    mkfifo "$w/$input"
    (exec cat "$work/links.txt" >"$w/$input") &
    writer=$!
  fi
  (
    cd "$w"
    set +e
    wine "$win_exe" "$input" "$output" </dev/null >"$w.out" 2>"$w.err"
    echo $? >"$w.status"
  )
  if [ -n "$writer" ]; then
    kill "$writer" 2>/dev/null || true
    wait "$writer" 2>/dev/null || true
    rm -f "$w/$input"
  fi
  if [ -n "$page" ]; then
    cp "$reference" "$w.expected/$page"
  fi

  if [ "$(cat "$w.status")" != "$status" ]; then
    fail_case "$name: exit status $(cat "$w.status"), expected $status"
  fi
  if [ "$(od -An -tx1 "$w.err")" != "$(printf '%s' "$banner$messages" | od -An -tx1)" ]; then
    fail_case "$name: standard error differs"
    diff <(printf '%s' "$banner$messages" | od -c) <(od -c "$w.err") | head -n 12 >&2 || true
  fi
  if [ -s "$w.out" ]; then
    fail_case "$name: standard output is not empty"
  fi
  if [ -n "$(find "$w" -name '.cobweave-*')" ]; then
    fail_case "$name: a temporary file stayed"
  fi
  if ! diff -r "$w.expected" "$w" >/dev/null; then
    fail_case "$name: the folder is not the fixture with the page"
    diff -r "$w.expected" "$w" | head -n 10 >&2 || true
  fi
  rm -rf "$w" "$w".*
}

# complete NAME SHOWN_INPUT SHOWN_OUTPUT PAGE INPUT OUTPUT: a run that
# succeeds, naming INPUT and OUTPUT in its messages as SHOWN_INPUT and
# SHOWN_OUTPUT and writing the page to PAGE.
complete() {
  local messages
  printf -v messages 'Reading in %s.\r\nRead in file.\r\nSorting links.\r\nGenerating %s.html .\r\nDone.\r\n' "$2" "$3"
  run_case "$1" 0 "$messages" "$4" "$5" "$6"
}

# refused NAME MESSAGE INPUT OUTPUT: a run that ends with MESSAGE (and its
# CR LF) and status 1, and writes nothing.
refused() {
  run_case "$1" 1 "$2"$'\r\n' "" "$3" "$4"
}

# The cases below read é as the single byte 0xE9 of code page 1252; under
# another code page they would all fail for that alone.
refused "the ANSI code page is 1252" $'Cannot find input file \xe9.' é out
if [ "$failures" -ne 0 ]; then
  echo "wine does not run with the ANSI code page 1252; see wine_session.sh" >&2
  exit 1
fi

refused  "a Greek name is not its best fit"     'Cannot find input file ?.txt.'  'α.txt' out
#        name                                   shown input      shown output     page                 input              output
complete "Greek link file, Japanese page"       '????????.txt'   '???'            '日本語.html'        'Ελληνικά.txt'     '日本語'
complete "code page letters beside Greek ones"  $'caf\xe9 ?.txt' $'r\xe9sum\xe9'  'résumé.html'        'café α.txt'       'résumé'
complete "page replaces its Greek link file"    '?.html'         '?'              'Ω.html'             'Ω.html'           'Ω'
pipe=1 \
complete "a FIFO with a Greek name"             '???????'        pipe             pipe.html            'σωλήνας'          pipe
complete "long paths, new page"                 "$long/links.txt" "$long/page"    "$long/page.html"    "$long/links.txt"  "$long/page"
complete "long path, old page replaced"         "$long/links.txt" "$long/old"     "$long/old.html"     "$long/links.txt"  "$long/old"
complete "long path, page with a second link"   links.txt        "$long/linked"   "$long/linked.html"  links.txt          "$long/linked"
# The same folder by its full name, as Windows spells it: drive Z: is the
# root of the Unix side under wine, and the case runs in folder $work/N.
full="Z:${work//\//\\}\\$((cases + 1))\\${long//\//\\}"
complete "long full paths with a drive"         "$full\\links.txt" "$full\\page"  "$long/page.html"    "$full\\links.txt" "$full\\page"

echo "$cases file name cases, $failures failed"
[ "$failures" -eq 0 ]
