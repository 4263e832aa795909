#!/usr/bin/env bash
# The figures of bench/README.md's first table, of the sources as they
# stand, in one command:
#
#   bash bench/todays_figures.sh
#
# Runs `COBWEAVE_BENCH_10M=1 bench/run_bench.sh` (1M, 3M and 10M entries, 7
# rounds after a warm-up; it also draws bench/figures.png) and then
# bench/run_wine_bench.sh (the exe under wine at 1M and 3M, 11 rounds),
# where wine and the MinGW-w64 compilers are there, and prints what the
# table needs: the build (commit, compiler, system, cores), the table in
# Markdown, and the phases. Both scripts' own reports are kept in
# TMPDIR (default /tmp) as cobweave-figures-bench.log and
# cobweave-figures-wine.log. The settings of the two scripts pass through.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
logs=${TMPDIR:-/tmp}
bench_log=$logs/cobweave-figures-bench.log
wine_log=$logs/cobweave-figures-wine.log
started=$(date -u +%s)
# The build the figures are of, taken before run_bench.sh draws its picture
# over bench/figures.png.
commit=$(git -C "$here" describe --always --dirty 2>/dev/null || echo "no git")

COBWEAVE_BENCH_10M=1 bash "$here/bench/run_bench.sh" | tee "$bench_log" >&2
wine_ran=0
if command -v wine >/dev/null && command -v i686-w64-mingw32-g++-posix >/dev/null; then
  bash "$here/bench/run_wine_bench.sh" | tee "$wine_log" >&2
  wine_ran=1
else
  echo "todays_figures.sh: no wine or MinGW-w64 here, so no figure under wine" >&2
fi

# row_of ENTRIES: run_bench.sh's row of the main table for that size.
row_of() { awk -v n="$1" '$1 == n && NF == 13' "$bench_log" | tail -n 1; }
field() { awk -v f="$2" '{ print $f }' <<<"$(row_of "$1")"; }
sizes=(1000000 3000000 10000000)
for n in "${sizes[@]}"; do
  [ -n "$(row_of "$n")" ] || { echo "todays_figures.sh: run_bench.sh gave no row for $n" >&2; exit 1; }
done

compiler=$(c++ --version | head -n 1)
echo
echo "On $(date -u +%Y-%m-%d), the sources as of \`$commit\` built Release with $compiler"
if ((wine_ran)); then
  echo "(and the exe with $(i686-w64-mingw32-g++-posix --version | head -n 1), under $(wine --version))"
fi
echo "on $(uname -sr), $(nproc) cores (nproc); started at $(date -u -d "@$started" +%H:%M) UTC," \
  "$(($(date -u +%s) - started)) s for both scripts."
echo
printf '| | 1M entries, %s MiB | 3M, %s MiB | 10M, %s MiB | target |\n' \
  "$(field 1000000 2)" "$(field 3000000 2)" "$(field 10000000 2)"
echo '|---|---|---|---|---|'
printf '| cobweave, s | %s | %s | %s | |\n' "$(field 1000000 3)" "$(field 3000000 3)" "$(field 10000000 3)"
printf '| times `cp` of the link file | %s | %s | %s | 3.3, 3.6, 4.0 |\n' \
  "$(field 1000000 12)" "$(field 3000000 12)" "$(field 10000000 12)"
printf '| times `LC_ALL=C sort -s -f` of the titles | %s | %s | %s | 0.40 at 1M |\n' \
  "$(field 1000000 11)" "$(field 3000000 11)" "$(field 10000000 11)"
printf '| peak memory, times the link file | %s | %s | %s | 1.35 |\n' \
  "$(field 1000000 13)" "$(field 3000000 13)" "$(field 10000000 13)"
script_s=$(field 1000000 9)
printf '| `bench/sort_links.py`, the Python peer, s | %.2f, %.0f times cobweave | | | |\n' \
  "$script_s" "$(awk -v a="$script_s" -v b="$(field 1000000 3)" 'BEGIN { print a / b }')"
if ((wine_ran)); then
  # run_wine_bench.sh's rows: entries, MiB, then median [least, greatest]
  # of each column; the sixth group is the exe's time over the native one.
  wine_cell() {
    awk -v n="$1" '$1 == n && /\[/ {
      gsub(/[\[\],]/, " ")
      printf "%.2f (%.2f to %.2f)", $12, $13, $14 }' "$wine_log"
  }
  printf '| the exe under wine, times the native build | %s | %s | | |\n' \
    "$(wine_cell 1000000)" "$(wine_cell 3000000)"
fi
echo
awk '/^cobweave by phase/ { on = 1; print; next } on && NF == 4 { print; next } on { exit }' "$bench_log"
grep '^  cobweave time\|^  peak RSS' "$bench_log" || true
if ((wine_ran)); then
  echo
  awk '/^Cobweave under wine/ { on = 1 } on' "$wine_log"
fi
