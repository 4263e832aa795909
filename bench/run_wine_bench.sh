#!/usr/bin/env bash
# Times the 32-bit Windows build under wine beside the native build on the
# benchmark's link files of 1M and 3M entries.
#
#   bench/run_wine_bench.sh
#
# Builds cobweave natively (Release, in build-bench/) and cobweave.exe with
# the MinGW toolchain file (Release, in build-win-bench/), generates each
# link file with bench/gen_links, checks that both builds make the same
# page of it, and then runs them in pairs, round by round: the native
# binary and the exe under wine one right after the other, the one that
# goes first taking turns, and then the exe under wine with no arguments,
# which prints its usage and ends at once and so gives what wine itself
# costs a run.  The ratio of each pair is taken within its round, and the
# table gives the median of every figure over the timed rounds (after one
# warm-up round) with its range, the least and the greatest.  A persistent
# wineserver in a fresh prefix serves every run.
#
# Needs: what bench/run_bench.sh needs, the MinGW-w64 compilers
# (g++-mingw-w64-i686) and wine.  It installs nothing.
#
# Settings, all optional, from the environment:
#   COBWEAVE_BENCH_ROUNDS   timed rounds per file  (default: 11)
#   COBWEAVE_BENCH_ENTRIES  entries in each file   (default: "1000000 3000000")
#   COBWEAVE_BENCH_SEED     generator seed         (default: 1)
#   COBWEAVE_BENCH_JOBS     build jobs             (default: 4)
#   TMPDIR                  where the files go     (default: /tmp; needs about 1 GB)
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rounds=${COBWEAVE_BENCH_ROUNDS:-11}
entries_list=${COBWEAVE_BENCH_ENTRIES:-1000000 3000000}
seed=${COBWEAVE_BENCH_SEED:-1}
jobs=${COBWEAVE_BENCH_JOBS:-4}
native_build=$here/build-bench
win_build=$here/build-win-bench

for tool in wine i686-w64-mingw32-g++-posix; do
  if ! command -v "$tool" >/dev/null; then
    echo "run_wine_bench.sh: $tool is needed" >&2
    exit 1
  fi
done

echo "Building Release in $native_build and $win_build ..." >&2
cmake -S "$here" -B "$native_build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$native_build" -j "$jobs" --target cobweave gen_links >/dev/null
cmake -S "$here" -B "$win_build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/i686-w64-mingw32.cmake" >/dev/null
cmake --build "$win_build" -j "$jobs" --target cobweave >/dev/null
native=$native_build/cobweave
exe=$win_build/cobweave.exe

# shellcheck source=../tests/wine/wine_session.sh
. "$here/tests/wine/wine_session.sh"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/cobweave-winbench.XXXXXX")
trap 'rm -rf "$tmp"; wine_session_end' EXIT

# time_once KEY COMMAND...: runs COMMAND in $tmp and appends its wall time
# to the KEY file.
time_once() {
  local key=$1
  shift
  local t0 t1 status=0
  t0=$(date +%s.%N)
  (cd "$tmp" && "$@" </dev/null >/dev/null 2>"$tmp/stderr") || status=$?
  t1=$(date +%s.%N)
  if [ "$key" != startup ] && [ "$status" != 0 ]; then
    echo "run_wine_bench.sh: failed: $*" >&2
    cat "$tmp/stderr" >&2
    exit 1
  fi
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }' >>"$tmp/$key.s"
}

# summary FILE: the median of the numbers in FILE, one a line, and their
# least and greatest, as "MEDIAN LEAST GREATEST".
summary() {
  sort -g "$1" | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    print m, v[1], v[NR] }'
}

rows=()
for entries in $entries_list; do
  echo "Generating $entries entries ..." >&2
  "$native_build/bench/gen_links" --entries "$entries" --seed "$seed" >"$tmp/links.txt"
  mib=$(awk -v b="$(wc -c <"$tmp/links.txt")" 'BEGIN { printf "%.1f", b / 1048576 }')

  echo "Timing $entries entries, $rounds rounds ..." >&2
  rm -f "$tmp"/*.s "$tmp"/*.html
  for ((i = 0; i <= rounds; i++)); do
    if ((i % 2)); then
      time_once native "$native" links.txt native
      time_once wine wine "$exe" links.txt windows
    else
      time_once wine wine "$exe" links.txt windows
      time_once native "$native" links.txt native
    fi
    time_once startup wine "$exe"
    if ((i == 0)); then
      # The warm-up round is not counted.
      rm -f "$tmp"/*.s
    fi
  done
  if ! cmp -s "$tmp/native.html" "$tmp/windows.html"; then
    echo "run_wine_bench.sh: the two builds made different pages of $entries entries" >&2
    exit 1
  fi
  # The ratios of the pairs, each within its round.
  paste "$tmp/native.s" "$tmp/wine.s" | awk '{ printf "%.6f\n", $2 / $1 }' >"$tmp/ratio.s"
  paste "$tmp/native.s" "$tmp/wine.s" "$tmp/startup.s" |
    awk '{ printf "%.6f\n", ($2 - $3) / $1 }' >"$tmp/less.s"
  rows+=("$(printf '%s %s' "$entries" "$mib")
$(summary "$tmp/native.s")
$(summary "$tmp/wine.s")
$(summary "$tmp/startup.s")
$(summary "$tmp/ratio.s")
$(summary "$tmp/less.s")")
  rm -f "$tmp/links.txt" "$tmp"/*.html
done

echo
echo "Cobweave under wine: paired runs, medians of $rounds rounds after a warm-up, [least, greatest], seed $seed, $(nproc) cores"
echo
printf '%9s %6s %22s %22s %22s %18s %18s\n' entries MiB "native s" "exe in wine s" "wine alone s" "exe/native" "(exe-wine)/native"
for row in "${rows[@]}"; do
  # shellcheck disable=SC2086
  set -- $row
  printf '%9s %6s %7.3f [%5.3f, %5.3f] %7.3f [%5.3f, %5.3f] %7.3f [%5.3f, %5.3f] %5.2f [%4.2f, %4.2f] %5.2f [%4.2f, %4.2f]\n' \
    "$@"
done
