#!/usr/bin/env bash
# A link file so large that the Windows build's run of it takes more than
# 2 GB and cannot be held below the 2 GB line, where a 32-bit program that
# does not say it is large-address-aware must stay.  Checks that the exe's
# header says so, that a copy of the exe with that flag cleared runs out of
# memory on the file (so the case does need the addresses above 2 GB), and
# that the exe itself, under wine, uses more than 2 GiB and makes the
# native build's page, with the same messages and status.  Last, the same
# file made longer than 1.99 GB, past the largest free piece of the
# address space under wine, which the whole file must fit in: the run
# ends with `Ran out of memory.` and status 1 and leaves no page.
#
#   large_memory_cases.sh WINDOWS_EXE NATIVE_BINARY GEN_LINKS
#
# Needs about 7 GB in $TMPDIR (else /tmp) and as much free memory, and
# GNU time at /usr/bin/time for the memory in use; a case that lacks them
# is skipped and says why.  Expects a running wine (see wine_session.sh)
# unless WINEPREFIX is unset, in which case it makes its own.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
win_exe=$(realpath "$1")
native=$(realpath "$2")
gen_links=$(realpath "$3")

work_name=winmem
# shellcheck source=cases_common.sh
. "$here/cases_common.sh"

# 20M entries of the benchmark's generator: a link file of 1.86 GB, whose
# run maps it and adds 24 bytes an entry, about 2.3 GB in all.
entries=20000000
skipped=0
skip_case() {
  echo "SKIPPED: $1" >&2
  skipped=$((skipped + 1))
}

# The header's flag, which is what the system goes by.
cases=$((cases + 1))
objdump=$(command -v i686-w64-mingw32-objdump || command -v objdump || true)
if [ -z "$objdump" ]; then
  skip_case "the large-address-aware flag: no objdump to read the exe's header with"
elif ! grep -q '^[[:space:]]*large address aware$' <<<"$("$objdump" -p "$win_exe")"; then
  fail_case "the exe's header does not say it is large-address-aware"
fi

free_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
memory_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
if [ "$free_kb" -lt 7500000 ] || [ "${memory_kb:-0}" -lt 6000000 ]; then
  skip_case "a run above 2 GB: it needs 7.5 GB free in $work (there are ${free_kb} KB) and 6 GB of free memory (there are ${memory_kb:-no} KB)"
  echo "$cases large memory cases, $failures failed, $skipped skipped"
  [ "$failures" -eq 0 ]
  exit
fi

"$gen_links" --entries "$entries" --seed 1 >"$work/links.txt"

# run_in DIR PROGRAM...: runs PROGRAM in DIR on ../links.txt and the page
# `page`, with standard error to DIR.err and the exit status to DIR.status.
run_in() {
  local dir=$1
  shift
  mkdir "$dir"
  (
    cd "$dir"
    set +e
    "$@" ../links.txt page </dev/null >/dev/null 2>"$dir.err"
    echo $? >"$dir.status"
  )
}

# The same exe with the flag cleared: bit 0x20 of the characteristics in
# its COFF header, 22 bytes past the offset that the DOS header holds at
# 0x3C.
cases=$((cases + 1))
cp "$win_exe" "$work/small.exe"
pe=$(od -An -tu4 -j 60 -N 4 "$work/small.exe" | tr -d ' ')
flags=$(od -An -tu2 -j $((pe + 22)) -N 2 "$work/small.exe" | tr -d ' ')
flags=$((flags & ~0x20))
printf "$(printf '\\%03o\\%03o' $((flags & 255)) $((flags >> 8)))" |
  dd of="$work/small.exe" bs=1 seek=$((pe + 22)) conv=notrunc status=none
run_in "$work/small" wine "$work/small.exe"
if [ "$(cat "$work/small.status")" != 1 ] ||
  [ "$(tail -c 18 "$work/small.err")" != "Ran out of memory." ] ||
  [ -n "$(ls -A "$work/small")" ]; then
  fail_case "without the flag the run does not run out of memory (status $(cat "$work/small.status")), so the file proves nothing"
fi
rm -rf "$work/small" "$work/small.exe"

# The exe itself, beside the native build.
cases=$((cases + 1))
run_in "$work/native" "$native"
if [ -x /usr/bin/time ]; then
  run_in "$work/windows" /usr/bin/time -f %M -o "$work/windows.kb" wine "$win_exe"
else
  run_in "$work/windows" wine "$win_exe"
fi
if [ "$(cat "$work/windows.status")" != "$(cat "$work/native.status")" ]; then
  fail_case "a run above 2 GB: exit status $(cat "$work/windows.status"), native $(cat "$work/native.status")"
elif ! cmp -s "$work/native.err" "$work/windows.err"; then
  fail_case "a run above 2 GB: standard error differs from the native build's"
  od -c "$work/windows.err" | tail -n 4 >&2
elif ! cmp -s "$work/native/page.html" "$work/windows/page.html"; then
  fail_case "a run above 2 GB: the page differs from the native build's"
fi
if [ -f "$work/windows.kb" ]; then
  kb=$(tail -n 1 "$work/windows.kb")
  if [ "$kb" -le 2097152 ]; then
    fail_case "a run above 2 GB: the run took only $kb KB"
  fi
  echo "the exe took $kb KB under wine for $(wc -c <"$work/links.txt") bytes of links"
else
  skip_case "the memory in use: no GNU time at /usr/bin/time"
fi
rm -rf "$work/native" "$work/windows"

# Past the largest piece: 1.6M entries more make about 2.00 GB.
cases=$((cases + 1))
"$gen_links" --entries 1600000 --seed 2 >>"$work/links.txt"
run_in "$work/toolarge" wine "$win_exe"
if [ "$(cat "$work/toolarge.status")" != 1 ] ||
  [ "$(tail -c 18 "$work/toolarge.err")" != "Ran out of memory." ] ||
  [ -n "$(ls -A "$work/toolarge")" ]; then
  fail_case "a link file of $(wc -c <"$work/links.txt") bytes does not end with Ran out of memory. and no page (status $(cat "$work/toolarge.status"))"
fi
rm -rf "$work/toolarge" "$work/links.txt"

echo "$cases large memory cases, $failures failed, $skipped skipped"
[ "$failures" -eq 0 ]
