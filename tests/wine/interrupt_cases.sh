#!/usr/bin/env bash
# Ctrl-C while the Windows build writes its page: the temporary page must
# go, and the old page must stay as it was.  Under wine an interrupt sent to
# the process reaches the program as Windows' Ctrl-C.
#
#   interrupt_cases.sh WINDOWS_EXE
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

# About 40 MB of links, so that writing the page takes a while.
awk 'BEGIN { for (i = 0; i < 400000; i++)
  printf "Title %07d of a long list\nhttps://links.example.org/%d/a/fairly/long/path\nAn entry to make the page large\n\n", (i * 7919) % 400000, i }' >in.txt
printf 'the old page\n' >old.html
# The page a run makes when nothing stops it.
wine "$win_exe" in.txt whole </dev/null >/dev/null 2>&1

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Tries a few times, since the run may put its page in place before the
# interrupt comes.
for attempt in $(seq 1 10); do
  cp old.html out.html
  wine "$win_exe" in.txt out </dev/null >/dev/null 2>err.txt &
  waiter=$!
  temp=""
  for _ in $(seq 1 1000); do
    temp=$(ls -A | grep '^\.cobweave-' || true)
    [ -n "$temp" ] && break
    sleep 0.01
  done
  pid=$(pgrep -f "cobweave.exe in.txt out" | head -n 1 || true)
  if [ -z "$temp" ] || [ -z "$pid" ] || ! kill -INT "$pid" 2>/dev/null; then
    wait "$waiter" || true
    continue
  fi
  status=0
  wait "$waiter" || status=$?
  left=$(ls -A | grep '^\.cobweave-' || true)
  [ -z "$left" ] || fail "Ctrl-C left $left behind"
  # A run that had put its whole page in place before the interrupt
  # reached it, whether or not it got to end by itself, proves nothing.
  if [ "$status" -eq 0 ] || cmp -s whole.html out.html; then continue; fi
  cmp -s old.html out.html || fail "Ctrl-C changed the old page"
  echo "1 interrupt case, 0 failed"
  exit 0
done
fail "no run could be interrupted while it wrote its page"
