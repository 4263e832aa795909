#!/usr/bin/env bash
# Times the 32-bit Windows build under wine beside the native build on the
# benchmark's link file of 1M entries.
#
#   bench/run_wine_bench.sh
#
# Builds cobweave natively (Release, in build-bench/) and cobweave.exe with
# the MinGW toolchain file (Release, in build-win-bench/), generates the
# link file with bench/gen_links, checks that both builds make the same
# page of it, and then times, taking turns round by round: the native
# binary, the exe under wine, and the exe under wine with no arguments,
# which prints its usage and ends at once and so gives what wine itself
# costs a run.  Each figure is the median wall time over the timed rounds,
# after one warm-up round.  A persistent wineserver in a fresh prefix
# serves every run.
#
# Needs: what bench/run_bench.sh needs, the MinGW-w64 compilers
# (g++-mingw-w64-i686) and wine.  It installs nothing.
#
# Settings, all optional, from the environment:
#   COBWEAVE_BENCH_RUNS     timed runs per case  (default: 7)
#   COBWEAVE_BENCH_ENTRIES  entries in the file  (default: 1000000)
#   COBWEAVE_BENCH_SEED     generator seed       (default: 1)
#   COBWEAVE_BENCH_JOBS     build jobs           (default: 4)
#   TMPDIR                  where the files go   (default: /tmp; needs about 300 MB)
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${COBWEAVE_BENCH_RUNS:-7}
entries=${COBWEAVE_BENCH_ENTRIES:-1000000}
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

echo "Generating $entries entries ..." >&2
"$native_build/bench/gen_links" --entries "$entries" --seed "$seed" >"$tmp/links.txt"
bytes=$(wc -c <"$tmp/links.txt" | tr -d ' ')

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

median() {
  sort -g "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "Timing ..." >&2
for ((i = 0; i <= runs; i++)); do
  if ((i == 1)); then rm -f "$tmp"/*.s; fi
  time_once native "$native" links.txt native
  time_once wine wine "$exe" links.txt windows
  time_once startup wine "$exe"
done
if ! cmp -s "$tmp/native.html" "$tmp/windows.html"; then
  echo "run_wine_bench.sh: the two builds made different pages" >&2
  exit 1
fi

n=$(median "$tmp/native.s") w=$(median "$tmp/wine.s") s=$(median "$tmp/startup.s")
echo
echo "Cobweave under wine: $entries entries ($(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MiB), seed $seed, median of $runs runs after a warm-up, $(nproc) cores"
echo
printf '%14s %16s %18s %18s %12s\n' "native s" "exe in wine s" "wine start-up s" "exe less start s" "exe/native"
awk -v n="$n" -v w="$w" -v s="$s" 'BEGIN {
  printf "%14.3f %16.3f %18.3f %18.3f %12.2f\n", n, w, s, w - s, (w - s) / n }'
