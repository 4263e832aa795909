#!/usr/bin/env bash
# Runs the Windows build under wine and the native build side by side on the
# same command lines and fixtures, and fails unless both give the same exit
# status, the same bytes on standard error and the same files afterwards.
# Also checks what only the Windows side can get wrong: how the start-up
# code splits the command line (quoted blanks, tabs, quotes and backslashes,
# no wildcard expansion), a folder given as input, and messages written as
# CR LF, never CR CR LF.  File names that only Windows spells differently are
# in file_name_cases.sh.
#
#   windows_cases.sh WINDOWS_EXE NATIVE_BINARY [HOLD_OPEN_EXE]
#
# Expects a running wine (see wine_session.sh) unless WINEPREFIX is unset,
# in which case it makes its own.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
win_exe=$(realpath "$1")
native=$(realpath "$2")
# The program that holds a page open, built beside the Windows tests.
hold_exe=$(realpath "${3:-$(dirname "$win_exe")/tests/hold_open.exe}")
examples=$(cd "$here/../.." && pwd)/examples

work_name=wincases
# shellcheck source=cases_common.sh
. "$here/cases_common.sh"

# The files every case starts from.
fixture=$work/fixture
mkdir -p "$fixture/adir"
if [ -f "$examples/links.txt" ]; then
  cp "$examples/links.txt" "$fixture/links.txt"
else
  printf 'Zebra\nhttps://z.example.org/\nLast\n\napple\nhttps://a.example.org/\n*\n' \
    >"$fixture/links.txt"
fi
cp "$fixture/links.txt" "$fixture/my links.txt"
cp "$fixture/links.txt" "$fixture/two  blanks.txt"
cp "$fixture/links.txt" "$fixture/x.html"
: >"$fixture/empty.txt"
printf 'old page\r\n' >"$fixture/out.html"
# Line ends of every kind, a lone CR, bytes from 0x80 up, a NUL, a title of
# 251 characters, and a Ctrl-Z with text behind it.
{
  printf 'b\r\nhttps://b.example.org/\r\nCR LF lines\r\n\r\n'
  printf 'A\rcr\nhttps://a.example.org/\n*starred\n'
  printf '\n\n\xe9t\xe9\nhttps://e.example.org/\n\xc3\xa9 high bytes\n'
  printf 'nul\0after\nhttps://n.example.org/\ndesc\n'
  printf '%0251d\nhttps://long.example.org/\nlong\n' 0
  printf '_under\nhttps://u.example.org/\ntext\x1a\nhidden\nhttps://h.example.org/\nnot read\n'
} >"$fixture/tricky.txt"
# A page of some 400 KB, for writes that run into a file size limit.
for i in $(seq 1 4000); do
  printf 'Title %05d\nhttps://www.example.org/pages/%05d/index.html\nThe description of page %05d\n\n' \
    $((4000 - i)) "$i" "$i"
done >"$fixture/big.txt"

# run_in DIR LIMIT_KB PROGRAM... : runs one program in DIR, with standard
# error to DIR.err and the exit status to DIR.status.
run_in() {
  local dir=$1 limit=$2
  shift 2
  (
    cd "$dir"
    trap '' XFSZ
    if [ "$limit" != - ]; then ulimit -f "$limit"; fi
    set +e
    "$@" </dev/null >"$dir.out" 2>"$dir.err"
    echo $? >"$dir.status"
  )
}

# same NAME LIMIT_KB ARGS... : runs both builds with ARGS in fresh copies of
# the fixture and compares everything they leave behind.
same() {
  local name=$1 limit=$2
  shift 2
  cases=$((cases + 1))
  local n=$work/$cases.native w=$work/$cases.windows
  cp -a "$fixture" "$n"
  cp -a "$fixture" "$w"
  run_in "$n" "$limit" "$native" "$@"
  run_in "$w" "$limit" wine "$win_exe" "$@"
  if ! cmp -s "$n.status" "$w.status"; then
    fail_case "$name: exit status $(cat "$w.status"), native $(cat "$n.status")"
  fi
  if ! cmp -s "$n.err" "$w.err"; then
    fail_case "$name: standard error differs"
    diff <(od -c "$n.err") <(od -c "$w.err") | head -n 20 >&2 || true
  fi
  if ! cmp -s "$n.out" "$w.out"; then
    fail_case "$name: standard output differs"
  fi
  if grep -q $'\r\r' "$w.err"; then
    fail_case "$name: CR CR LF on standard error"
  fi
  if ! diff -r "$n" "$w" >/dev/null; then
    fail_case "$name: the files left behind differ"
    diff -r "$n" "$w" | head -n 10 >&2 || true
  fi
  rm -rf "$n" "$w" "$n".* "$w".*
}

# windows NAME STATUS LAST_MESSAGE ARGS... : runs the Windows build alone and
# checks its exit status, the last message on standard error, and that it
# left the folder as it found it.
windows() {
  local name=$1 status=$2 message=$3
  shift 3
  cases=$((cases + 1))
  local w=$work/$cases.windows
  cp -a "$fixture" "$w"
  run_in "$w" - wine "$win_exe" "$@"
  if [ "$(cat "$w.status")" != "$status" ]; then
    fail_case "$name: exit status $(cat "$w.status"), expected $status"
  fi
  local expected
  expected=$(printf '%s\r\n' "$message" | od -An -c)
  if [ "$(tail -n 1 "$w.err" | od -An -c)" != "$expected" ]; then
    fail_case "$name: last message is not '$message' with CR LF"
    od -c "$w.err" | tail -n 4 >&2
  fi
  if ! diff -r "$fixture" "$w" >/dev/null; then
    fail_case "$name: the folder changed"
  fi
  rm -rf "$w" "$w".*
}

#    name                          size limit  arguments
same "example, a new page"         -   links.txt new
same "text rules, page replaced"   -   tricky.txt out
same "empty input"                 -   empty.txt out
same "no arguments"                -
same "one argument"                -   links.txt
same "three arguments"             -   links.txt out extra
same "missing input"               -   missing.txt out
same "page.html gets a second"     -   links.txt page.html
same "output replaces the input"   -   x.html x
same "missing output folder"       -   links.txt nofolder/out
same "failed write keeps old page" 64  big.txt out
same "quoted blank, one word"      -   "my links.txt" "my page"
same "two blanks kept"             -   "two  blanks.txt" "two  blanks"
same "star not expanded"           -   "*.txt" out
same "question mark not expanded"  -   "link?.txt" out
same "quotes and backslashes kept" -   'say \"hi\" \\"there\\.txt' out
same "tab kept in a word"          -   $'tab\there.txt' out

# fopen of a folder fails on Windows, so a folder is not found, as a missing
# file is.
windows "folder as input" 1 "Cannot find input file adir." adir out

# A link file cut short by another program while the page is being written,
# when the texts are read from the mapped link file for the last time: the
# run ends with the read error, and the old page stays as it was (its
# temporary file stays beside it, as after a kill).  The cut comes as soon
# as the temporary file of the page shows; a run that read all it needed
# first is run again on a link file twice the size.
cut_case() {
  cases=$((cases + 1))
  local w=$work/$cases.windows try
  mkdir -p "$w"
  seq 1 300000 | awk '{ printf "Title %07d\nhttps://www.example.org/%d/\nDescription %d\n\n", 300000 - $1, $1, $1 }' \
    >"$w/links.big"
  printf 'old page\r\n' >"$w/old.html"
  for try in 1 2 3 4 5; do
    [ "$try" -eq 1 ] || { cat "$w/links.big" "$w/links.big" >"$w/twice" && mv "$w/twice" "$w/links.big"; }
    rm -f "$w"/.cobweave-* "$w/cut.html"
    cp "$w/links.big" "$w/cut.txt"
    cp "$w/old.html" "$w/cut.html"
    (cd "$w" && exec wine "$win_exe" cut.txt cut </dev/null >"$w.out" 2>"$w.err") &
    local pid=$!
    while running "$pid" && ! compgen -G "$w/.cobweave-*" >/dev/null; do :; done
    truncate -s 0 "$w/cut.txt"
    local status=0
    wait "$pid" || status=$?
    if [ "$status" = 0 ]; then
      continue  # the page was written before the cut came
    fi
    if [ "$status" != 1 ]; then
      fail_case "cut short while writing: exit status $status"
    elif [ "$(tail -n 1 "$w.err" | od -An -c)" != "$(printf 'Cannot read input file cut.txt.\r\n' | od -An -c)" ]; then
      fail_case "cut short while writing: last message is not the read error"
      od -c "$w.err" | tail -n 4 >&2
    elif ! cmp -s "$w/old.html" "$w/cut.html"; then
      fail_case "cut short while writing: the old page changed"
    fi
    rm -rf "$w" "$w".*
    return
  done
  fail_case "cut short while writing: the cut never came in time"
  rm -rf "$w" "$w".*
}
cut_case

# attributes_kept NAME PAGE OUTPUT: gives the old page PAGE (a path in the
# fixture) the hidden and system attributes, replaces it by running the
# Windows build on links.txt and OUTPUT, and checks that the new page is the
# native build's and shows the same attributes under `attrib` as the old one
# did.
attributes_kept() {
  local name=$1 page=$2 output=$3
  cases=$((cases + 1))
  local w=$work/$cases.windows
  cp -a "$fixture" "$w"
  printf 'old page\r\n' >"$w/$page"
  local dos_page=${page//\//\\}
  local before after
  before=$(cd "$w" && wine cmd /c "attrib +h $dos_page & attrib +s $dos_page & attrib $dos_page" \
    </dev/null 2>/dev/null | tail -n 1 | tr -d '\r')
  run_in "$w" - wine "$win_exe" links.txt "$output"
  after=$(cd "$w" && wine cmd /c "attrib $dos_page" </dev/null 2>/dev/null | tr -d '\r')
  if [ "$(cat "$w.status")" != 0 ]; then
    fail_case "$name: exit status $(cat "$w.status")"
  elif ! cmp -s "$w/$page" "$work/reference.html"; then
    fail_case "$name: the page is not the native build's"
  elif [[ "${before%%Z:*}" != *S*H* ]]; then
    fail_case "$name: the old page did not get its attributes: $before"
  elif [ "${after%%Z:*}" != "${before%%Z:*}" ]; then
    fail_case "$name: the attributes were '${before%%Z:*}' and are now '${after%%Z:*}'"
  fi
  if [ -n "$(find "$w" -name '.cobweave-*')" ]; then
    fail_case "$name: a temporary file stayed"
  fi
  rm -rf "$w" "$w".*
}
mkdir "$work/reference"
(cd "$work/reference" && cp "$fixture/links.txt" . && "$native" links.txt page 2>/dev/null)
mv "$work/reference/page.html" "$work/reference.html"
rm -rf "$work/reference"
#               name                                page             output
attributes_kept "relative name keeps attributes"    out.html         out
attributes_kept "name in a folder keeps attributes" adir/out.html    adir/out
attributes_kept "full name keeps attributes"        out.html         "Z:${work//\//\\}\\$((cases + 1)).windows\\out"

# attributes_of DIR PAGE: the attributes `attrib` shows for PAGE in DIR.
attributes_of() {
  local shown
  shown=$(cd "$1" && wine cmd /c "attrib ${2//\//\\}" </dev/null 2>/dev/null | tr -d '\r')
  echo "${shown%%Z:*}"
}

# refused_unchanged NAME DIR PAGE STATUS MESSAGE: checks that the run in DIR
# ended with STATUS and MESSAGE (the last one, which has no line end), and
# left DIR as its copy DIR.before was, down to the attributes of PAGE.
refused_unchanged() {
  local name=$1 w=$2 page=$3 status=$4 message=$5
  if [ "$(cat "$w.status")" != "$status" ]; then
    fail_case "$name: exit status $(cat "$w.status"), expected $status"
  elif [ "$(tail -n 1 "$w.err")" != "$message" ]; then
    fail_case "$name: last message is not '$message'"
    od -c "$w.err" | tail -n 4 >&2
  elif ! diff -r "$w.before" "$w" >/dev/null; then
    fail_case "$name: the folder changed"
    diff -r "$w.before" "$w" | head -n 10 >&2 || true
  elif [ "$(attributes_of "$w" "$page")" != "$(attributes_of "$w.before" "$page")" ]; then
    fail_case "$name: the attributes were '$(attributes_of "$w.before" "$page")'" \
      "and are now '$(attributes_of "$w" "$page")'"
  fi
}

# old_page DIR PAGE ATTRIBUTE...: writes the old page PAGE in DIR, a copy of
# the fixture, gives it each ATTRIBUTE (+r, +h, +s) with `attrib`, and
# copies DIR to DIR.before.
old_page() {
  local w=$1 page=$2 flag
  shift 2
  printf 'old page\r\n' >"$w/$page"
  for flag in "$@"; do
    (cd "$w" && wine cmd /c "attrib $flag ${page//\//\\}" </dev/null >/dev/null 2>&1)
  done
  cp -a "$w" "$w.before"
}

# read_only_refused NAME PAGE OUTPUT ATTRIBUTE...: runs the Windows build on
# links.txt and OUTPUT over an old page PAGE (a path in the fixture) that
# is read-only and has each ATTRIBUTE besides.  Windows refuses to write a
# read-only file even for an administrator, and so does the program,
# whoever runs it: wine run as root would write it.  The page keeps its
# bytes and attributes.
read_only_refused() {
  local name=$1 page=$2 output=$3
  shift 3
  cases=$((cases + 1))
  local w=$work/$cases.windows
  cp -a "$fixture" "$w"
  old_page "$w" "$page" +r "$@"
  if [[ "$(attributes_of "$w" "$page")" != *R* ]]; then
    fail_case "$name: the old page did not get the read-only attribute"
  else
    run_in "$w" - wine "$win_exe" links.txt "$output"
    refused_unchanged "$name" "$w" "$page" 1 "Error making output"
  fi
  rm -rf "$w" "$w".*
}
#                 name                                   page           output    attributes
read_only_refused "read-only page refused"               out.html       out
read_only_refused "read-only hidden system page refused" out.html       out       +h +s
read_only_refused "read-only page in a folder refused"   adir/out.html  adir/out  +h +s

# hold_file DIR FILE [LOCK]: starts the holder in DIR on FILE (a path in
# DIR), which holds it open, or locked LOCK ("shared" or "exclusive"),
# until descriptor 7 of this shell, its pipe, is closed; `holder` is then
# its pid. False when it never said that it holds the file.
hold_file() {
  local dir=$1 file=$2 lock=${3:-} i
  local ready=$work/$cases.ready hold=$work/$cases.hold
  mkfifo "$hold"
  (cd "$dir" && exec wine "$hold_exe" "${file//\//\\}" "Z:${ready//\//\\}" ${lock:+"$lock"} \
    <"$hold" >/dev/null 2>&1) &
  holder=$!
  exec 7>"$hold"
  for ((i = 0; i < 600; i++)); do
    [ -e "$ready" ] && return 0
    sleep 0.05
  done
  return 1
}

# held_open_refused NAME PAGE OUTPUT: runs the Windows build on links.txt
# and OUTPUT while another program holds the old page PAGE (a path in the
# fixture) open with reading and writing shared, but not deletion.  The
# page cannot be replaced then: the run ends with the write error and
# leaves the old page as it was and nothing beside it (wine's ReplaceFile
# would leave an empty rfXXXX.tmp there).
held_open_refused() {
  local name=$1 page=$2 output=$3
  cases=$((cases + 1))
  local w=$work/$cases.windows i
  cp -a "$fixture" "$w"
  old_page "$w" "$page"
  if ! hold_file "$w" "$page"; then
    fail_case "$name: the page was never held open"
  else
    run_in "$w" - wine "$win_exe" links.txt "$output"
    refused_unchanged "$name" "$w" "$page" 1 "Error writing output"
  fi
  exec 7>&-
  wait "$holder" || true
  rm -rf "$w" "$w".* "$work/$cases".*
}
#                 name                                  page           output
held_open_refused "page held open by another program"   out.html       out
held_open_refused "page in a folder held open"          adir/out.html  adir/out

# lock_waited NAME FILE LOCK LINKED: runs the Windows build on links.txt and
# out while another program holds FILE (a path in the fixture) locked, LOCK
# "exclusive" as a run that writes its page into the file does, or "shared"
# as a run that reads it as its link file does; LINKED "linked" gives the
# page a second link first, so that it is written into the old file. The
# run must say that it waits for FILE and leave the page as it was until
# the lock goes, then make the native build's page, its link kept.
lock_waited() {
  local name=$1 file=$2 lock=$3 linked=$4
  cases=$((cases + 1))
  local n=$work/$cases.native w=$work/$cases.windows i
  cp -a "$fixture" "$n"
  cp -a "$fixture" "$w"
  if [ "$linked" = linked ]; then
    ln "$n/out.html" "$n/out2.html"
    ln "$w/out.html" "$w/out2.html"
  fi
  run_in "$n" - "$native" links.txt out
  local waiting="Waiting for another program to finish with $file."
  if ! hold_file "$w" "$file" "$lock"; then
    fail_case "$name: $file was never locked"
    exec 7>&-
    wait "$holder" || true
    rm -rf "$n" "$w" "$n".* "$w".* "$work/$cases".*
    return
  fi
  # Without the holder's pipe, which would keep it from ending.
  run_in "$w" - wine "$win_exe" links.txt out 7>&- &
  local run=$!
  for ((i = 0; i < 600; i++)); do
    grep -qF "$waiting" "$w.err" 2>/dev/null && break
    sleep 0.05
  done
  if ! grep -qF "$waiting" "$w.err" 2>/dev/null; then
    fail_case "$name: the run did not say that it waits for $file"
  fi
  if ! cmp -s "$fixture/out.html" "$w/out.html"; then
    fail_case "$name: the page changed while $file was locked"
  fi
  exec 7>&-
  wait "$holder" || true
  wait "$run" || true
  if [ "$(cat "$w.status")" != 0 ]; then
    fail_case "$name: exit status $(cat "$w.status"), expected 0"
  fi
  if [ "$(tail -n 1 "$w.err" | od -An -c)" != "$(printf 'Done.\r\n' | od -An -c)" ]; then
    fail_case "$name: the run did not end with Done."
  fi
  if ! cmp -s "$n/out.html" "$w/out.html"; then
    fail_case "$name: the page is not the native build's"
  fi
  if [ "$linked" = linked ] && ! cmp -s "$w/out.html" "$w/out2.html"; then
    fail_case "$name: the page's second link does not lead to the page"
  fi
  rm -rf "$n" "$w" "$n".* "$w".* "$work/$cases".*
}
#           name                                            file       lock       linked
lock_waited "link file locked by a program writing it"      links.txt  exclusive  -
lock_waited "page with a second link locked by its reader"  out.html   shared     linked

# calls_in TRACE PAGE: the file calls of the run that wine traced to TRACE
# (WINEDEBUG=+relay), in their order, and one that repeats once: writes to
# and flushes of the page PAGE, the new page ("new") and the old bytes kept
# aside ("kept"), files removed, and the page put in place ("replace",
# "move", or "move through" for a move that writes through to the disk).
calls_in() {
  awk -v page="$2" '
    function kind(name) {
      sub(/^.*\\/, "", name)
      if (name ~ /^\.cobweave-old-/) return "kept"
      if (name ~ /^\.cobweave-[0-9]/) return "new"
      return name == page ? "page" : "other"
    }
    function call(what) {
      if (what != last) calls = calls (calls == "" ? "" : ", ") what
      last = what
    }
    # A message of the program may stand before a line of the trace.
    match($0, /[0-9a-f][0-9a-f][0-9a-f][0-9a-f]:(Call|Ret) /) { thread = substr($0, RSTART, 4) }
    /:Call KERNEL32\.CreateFileW\(/ { split($0, q, "\""); opening[thread] = kind(q[2]) }
    /:Ret  KERNEL32\.CreateFileW\(/ {
      match($0, /retval=[0-9a-f]+/); handle[substr($0, RSTART + 7, RLENGTH - 7)] = opening[thread]
    }
    /:Call KERNEL32\.(WriteFile|FlushFileBuffers|CloseHandle)\(/ {
      h = substr($0, index($0, "(") + 1, 8)
      if (/WriteFile/ && h in handle) call("write " handle[h])
      if (/FlushFileBuffers/) call("flush " (h in handle ? handle[h] : "other"))
      if (/CloseHandle/) delete handle[h]
    }
    /:Call KERNEL32\.DeleteFileW\(/ { split($0, q, "\""); call("delete " kind(q[2])) }
    /:Call KERNEL32\.ReplaceFileW\(/ { call("replace") }
    /:Call KERNEL32\.MoveFileExW\(/ {
      match($0, /,[0-9a-f]+\) ret=/)
      call(substr($0, RSTART + RLENGTH - 7, 1) ~ /[89a-f]/ ? "move through" : "move")
    }
    END { print calls }' "$1"
}

# flush_order NAME LINK CALLS ARGS...: runs the Windows build on ARGS, the
# link file and the page's name, under wine's trace of the calls, in a copy
# of the fixture where the old page has a second name LINK ("-" for none).
# Checks that the run made exactly the file calls CALLS (see calls_in) and
# left the native build's page under every name.  The page that replaces
# its own link file, or that is written into the old file, replaces bytes
# that exist nowhere else: each is on the disk before what stood in its
# place is given up.  Other pages are not flushed.
flush_order() {
  local name=$1 link=$2 want=$3 page=$5.html
  shift 3
  cases=$((cases + 1))
  local w=$work/$cases.windows
  cp -a "$fixture" "$w"
  if [ "$link" != - ]; then ln "$w/$page" "$w/$link"; fi
  WINEDEBUG=+relay run_in "$w" - wine "$win_exe" "$@"
  local made
  made=$(calls_in "$w.err" "$page")
  if [ "$(cat "$w.status")" != 0 ]; then
    fail_case "$name: exit status $(cat "$w.status")"
  elif [ "$made" != "$want" ]; then
    fail_case "$name: the calls were '$made', expected '$want'"
  elif ! cmp -s "$w/$page" "$work/reference.html" ||
    { [ "$link" != - ] && ! cmp -s "$w/$link" "$work/reference.html"; }; then
    fail_case "$name: the page is not the native build's"
  fi
  rm -rf "$w" "$w".*
}
#           name                             second name  calls  arguments
flush_order "page over its own link file"    - \
  "write new, flush new, replace"                                x.html x
flush_order "linked page over its link file" linked.html \
  "write new, write kept, flush kept, write page, flush page, delete kept, delete new" x.html x
flush_order "page with a second name"        linked.html \
  "write new, write kept, flush kept, write page, flush page, delete kept, delete new" links.txt x
flush_order "ordinary page, not flushed"     - \
  "write new, replace"                                           links.txt out
flush_order "new page, not flushed"          - \
  "delete page, write new, move"                                 links.txt new

echo "$cases Windows cases, $failures failed"
[ "$failures" -eq 0 ]
