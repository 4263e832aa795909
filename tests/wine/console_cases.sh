#!/usr/bin/env bash
# Messages on a console, as a user at one sees them: the Windows build runs
# in wine's cmd in a console whose code page is 850 (`chcp 850`, as in a
# Western European console), on names that code page spells with other
# bytes than the ANSI code page 1252 (é), names that only the ANSI code
# page spells (€) and names that neither spells (Greek).  console_screen.exe
# then reads back what the console shows, which must be every name as
# typed.  A run in the same console with standard error sent to a file
# must write the bytes of code page 1252 there, as without a console.
#
#   console_cases.sh WINDOWS_EXE CONSOLE_SCREEN_EXE
#
# Wine gives a program a console when it runs on a terminal, so the cases
# run under `script`, which gives them one; without `script` they are
# skipped.  Expects a running wine (see wine_session.sh, which pins the
# ANSI code page to 1252) unless WINEPREFIX is unset, in which case it
# makes its own.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
win_exe=$(realpath "$1")
screen_exe=$(realpath "$2")
examples=$(cd "$here/../.." && pwd)/examples

work_name=winconsole
# shellcheck source=cases_common.sh
. "$here/cases_common.sh"

if ! command -v script >/dev/null; then
  echo "SKIPPED: the console cases need script (util-linux) to give wine a terminal" >&2
  echo "0 console cases, 0 failed, 1 skipped"
  exit 0
fi

cd "$work"
cp "$win_exe" cobweave.exe
cp "$screen_exe" console_screen.exe
for name in café.txt Ελληνικά.txt; do
  cp "$examples/links.txt" "$name"
done

# Four runs in one console, and then what it shows.
commands='chcp 850 >NUL'
commands+=' & cobweave.exe café.txt café'
commands+=' & cobweave.exe Ελληνικά.txt 5€'
commands+=' & cobweave.exe Ωμέγα.txt out'
commands+=' & cobweave.exe café.txt redirected 2>redirected.err'
commands+=' & console_screen.exe screen.txt'
timeout 300 script -qec "wine cmd /c '$commands'" /dev/null </dev/null >terminal.txt 2>&1 || true

# messages END: the messages of the four runs, each line ended by END.
banner() {
  printf 'Welcome to Cobweave v1.0 - sorted web pages from link lists.%scobweave@example.org%shttps://cobweave.example.org/%s%s' "$1" "$1" "$1" "$1"
}
# complete END INPUT OUTPUT: the messages of a complete run.
complete() {
  banner "$1"
  printf 'Reading in %s.%sRead in file.%sSorting links.%sGenerating %s.html .%sDone.%s' \
    "$2" "$1" "$1" "$1" "$3" "$1" "$1"
}

# What the console shows: every line, the empty one of the cursor last.
cases=$((cases + 1))
{
  complete $'\n' café.txt café
  complete $'\n' Ελληνικά.txt 5€
  banner $'\n'
  printf 'Cannot find input file Ωμέγα.txt.\n\n'
} >expected.txt
if [ ! -f screen.txt ]; then
  fail_case "the console could not be read back; the terminal showed:"
  head -c 2000 terminal.txt >&2
elif ! cmp -s expected.txt screen.txt; then
  fail_case "the console does not show the names as typed"
  diff expected.txt screen.txt >&2 || true
fi

cases=$((cases + 1))
for page in café.html 5€.html; do
  if ! cmp -s "$page" redirected.html; then
    fail_case "the run on the console made no $page, or another page than the redirected run"
  fi
done

cases=$((cases + 1))
complete $'\r\n' $'caf\xe9.txt' redirected >expected.err
if ! cmp -s expected.err redirected.err; then
  fail_case "standard error sent to a file from a console is not in the bytes of code page 1252"
  diff <(od -c expected.err) <(od -c redirected.err) | head -n 12 >&2 || true
fi

echo "$cases console cases, $failures failed"
[ "$failures" -eq 0 ]
