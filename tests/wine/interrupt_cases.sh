#!/usr/bin/env bash
# Ctrl-C while the Windows build writes its page: the temporary page must
# go, and the old page must stay as it was.  Under wine an interrupt sent to
# the process reaches the program as Windows' Ctrl-C.
#
#   interrupt_cases.sh WINDOWS_EXE
#
# The interrupt is sent once the temporary page is there and growing, so it
# comes while the page is written however fast or busy the machine is; a
# run that still put its page in place first is run again on a link file
# twice the size, whose page takes twice as long to write.
#
# Expects a running wine (see wine_session.sh) unless WINEPREFIX is unset,
# in which case it makes its own.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
win_exe=$(realpath "$1")

work_name=winint
# shellcheck source=cases_common.sh
. "$here/cases_common.sh"
cd "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# About 45 MB of links to begin with.
awk 'BEGIN { for (i = 0; i < 400000; i++)
  printf "Title %07d of a long list\nhttps://links.example.org/%d/a/fairly/long/path\nAn entry to make the page large\n\n", (i * 7919) % 400000, i }' >in.txt
printf 'the old page\n' >old.html

# interrupt_while_writing PID: waits until the run PID has a temporary page
# that grew between two looks, then sends it the interrupt (true); false
# when the run ended first.
interrupt_while_writing() {
  local pid=$1 seen=0 size
  while running "$pid"; do
    size=0
    for temp in .cobweave-*; do
      [ -f "$temp" ] && size=$(stat -c %s "$temp" 2>/dev/null || echo 0)
    done
    if [ "$seen" -gt 0 ] && [ "$size" -gt "$seen" ]; then
      kill -INT "$pid" 2>/dev/null
      return
    fi
    seen=$size
  done
  return 1
}

# The exit status of a program that Ctrl-C ends: the C runtime's for SIGINT.
ctrl_c_status=3

# Each try doubles the link file, up to 16 times the first one.
for try in 1 2 3 4 5; do
  [ "$try" -eq 1 ] || { cat in.txt in.txt >twice.txt && mv twice.txt in.txt; }
  cp old.html out.html
  wine "$win_exe" in.txt out </dev/null >/dev/null 2>err.txt &
  run=$!
  sent=true
  interrupt_while_writing "$run" || sent=false
  status=0
  wait "$run" || status=$?
  left=$(ls -A | grep '^\.cobweave-' || true)
  [ -z "$left" ] || fail "Ctrl-C left $left behind"
  if cmp -s old.html out.html; then
    [ "$status" -ne 0 ] || fail "a run that ended well left the old page"
    if $sent; then
      echo "1 interrupt case, 0 failed (it came on try $try, with $(stat -c %s in.txt) bytes of links)"
      exit 0
    fi
    # Wine hands a Ctrl-C to every process on the console, so one meant
    # for an earlier run may reach this one, here before it wrote its page.
    # Any other end is a fault of the run.
    [ "$status" -eq "$ctrl_c_status" ] ||
      fail "a run that was not interrupted ended with status $status: $(tr '\r\n' '  ' <err.txt)"
    echo "try $try: a Ctrl-C of an earlier run ended this one before it wrote its page"
    continue
  fi
  # The run put its page in place before the interrupt reached it, or
  # ended before it was sent: the page it left must be the whole one.
  # The run that makes the whole page may meet such a late Ctrl-C too.
  for _ in 1 2 3; do
    wine "$win_exe" in.txt whole </dev/null >/dev/null 2>&1 && break
  done
  cmp -s whole.html out.html || fail "a run interrupted late left a page that is not whole"
  echo "try $try: the page was in place before the interrupt came (status $status)"
done
fail "no run could be interrupted while it wrote its page, with up to $(stat -c %s in.txt) bytes"
