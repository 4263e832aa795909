#!/usr/bin/env bash
# Benchmark of cobweave on large generated link files.
#
#   bench/run_bench.sh
#
# Builds cobweave and gen_links in Release, generates link files of 100k, 1M
# and 3M entries (and 10M on request) in a temporary directory and, in the
# same run, times four commands on each: cobweave itself, LC_ALL=C sort -s
# -f over the titles alone (one a line), cat of the link file into a file,
# and cp of the link file. The commands take turns, one warm-up round and
# then several timed rounds; each time is the median wall time of the whole
# process over the timed rounds, and peak resident memory is the largest
# over them. The ratios of cobweave to cp and to sort are taken round by
# round, of the two runs of the same round, and their median is shown. It
# then prints the ratios we hold cobweave to.
#
# Needs: bash, cmake, a C++20 compiler, make or ninja, GNU time at
# /usr/bin/time, coreutils (date, sort, cat, cp, cmp, nproc, mktemp), sed and awk.
# It installs nothing.
#
# Settings, all optional, from the environment:
#   COBWEAVE_BENCH_SOURCE source tree to build (default: this checkout)
#   COBWEAVE_BENCH_BUILD  build directory      (default: build-bench in this checkout)
#   COBWEAVE_BENCH_RUNS   timed runs per case  (default: 5)
#   COBWEAVE_BENCH_SEED   generator seed       (default: 1)
#   COBWEAVE_BENCH_JOBS   build jobs           (default: 4)
#   COBWEAVE_BENCH_10M    1 to time 10M entries as well (default: 0; needs
#                         about 4 GB more in TMPDIR and 1.5 GB of memory)
#   TMPDIR                where the files go   (default: /tmp; needs about 1.2 GB)
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
root=${COBWEAVE_BENCH_SOURCE:-$here}
build=${COBWEAVE_BENCH_BUILD:-$here/build-bench}
runs=${COBWEAVE_BENCH_RUNS:-5}
seed=${COBWEAVE_BENCH_SEED:-1}
jobs=${COBWEAVE_BENCH_JOBS:-4}
sizes=(100000 1000000 3000000)
if [[ ${COBWEAVE_BENCH_10M:-0} == 1 ]]; then sizes+=(10000000); fi

if ! /usr/bin/time -f %M -o /dev/null true 2>/dev/null; then
  echo "run_bench.sh: GNU time is needed at /usr/bin/time" >&2
  exit 1
fi

echo "Building Release in $build ..." >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target cobweave gen_links >/dev/null
cobweave=$build/cobweave
gen_links=$build/bench/gen_links

tmp=$(mktemp -d "${TMPDIR:-/tmp}/cobweave-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# run_once KEY OUT COMMAND...: runs COMMAND once with standard output to
# OUT and appends its wall time and peak resident set (KiB) to the KEY files.
run_once() {
  local key=$1 out=$2
  shift 2
  local t0 t1
  t0=$(date +%s.%N)
  if ! /usr/bin/time -f %M -o "$tmp/rss" "$@" >"$out" 2>"$tmp/stderr"; then
    echo "run_bench.sh: failed: $*" >&2
    cat "$tmp/stderr" "$tmp/rss" >&2
    exit 1
  fi
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }' >>"$tmp/$key.s"
  tail -n 1 "$tmp/rss" >>"$tmp/$key.kib"
}

median() {
  sort -g "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
largest() { sort -g "$1" | tail -n 1; }
smallest() { sort -g "$1" | head -n 1; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t) ? "met" : "missed" }'; }

# paired KEY A B: the ratio of the A time to the B time of each timed round,
# one a line, in KEY.
paired() {
  paste "$tmp/$2.s" "$tmp/$3.s" | awk '{ printf "%.6f\n", $1 / $2 }' >"$tmp/$1"
}

declare -A cob_s cob_kib cob_spread sort_s cat_s cp_s in_bytes per_cp per_sort
for n in "${sizes[@]}"; do
  echo "Generating and timing $n entries ..." >&2
  links=$tmp/links-$n.txt
  titles=$tmp/titles-$n.txt
  "$gen_links" --entries "$n" --seed "$seed" >"$links"
  "$gen_links" --entries "$n" --seed "$seed" --titles >"$titles"
  in_bytes[$n]=$(wc -c <"$links" | tr -d ' ')

  # One warm-up round, then timed rounds; the four commands take turns
  # within each round so that a change in machine load hits all of them.
  for ((i = 0; i <= runs; i++)); do
    if ((i == 1)); then rm -f "$tmp"/*.s "$tmp"/*.kib; fi
    run_once cobweave /dev/null "$cobweave" "$links" "$tmp/page-$n"
    run_once sort "$tmp/sorted-$n.txt" sort -s -f "$titles"
    run_once cat "$tmp/cat-$n.txt" cat "$links"
    run_once cp /dev/null cp "$links" "$tmp/cp-$n.txt"
  done
  cob_s[$n]=$(median "$tmp/cobweave.s") cob_kib[$n]=$(largest "$tmp/cobweave.kib")
  cob_spread[$n]=$(printf '%.3f..%.3f s' "$(smallest "$tmp/cobweave.s")" "$(largest "$tmp/cobweave.s")")
  sort_s[$n]=$(median "$tmp/sort.s")
  cat_s[$n]=$(median "$tmp/cat.s")
  cp_s[$n]=$(median "$tmp/cp.s")
  paired per-cp cobweave cp
  paired per-sort cobweave sort
  per_cp[$n]=$(median "$tmp/per-cp")
  per_sort[$n]=$(median "$tmp/per-sort")
  # The titles hold only letters and blanks, so the page must list them in
  # the order sort gives; figures for a wrong page would mean nothing.
  sed -n 's/^<A HREF="[^"]*">\(.*\)<\/A>.*/\1/p' "$tmp/page-$n.html" | tr -d '\r' >"$tmp/order-$n.txt"
  if ! cmp -s "$tmp/order-$n.txt" "$tmp/sorted-$n.txt"; then
    echo "run_bench.sh: the page for $n entries is not in title order" >&2
    exit 1
  fi
  # The copies and the page of a size are not needed past its row.
  rm -f "$tmp"/*-"$n".txt "$tmp/page-$n.html"
done

small=${sizes[0]} large=${sizes[1]}
echo
echo "Cobweave benchmark: seed $seed, median of $runs runs after a warm-up, $(nproc) cores"
echo
printf '%9s %10s %11s %10s %9s %9s %9s %14s %12s %10s\n' \
  entries "input MiB" "cobweave s" "peak MiB" "sort s" "cat s" "cp s" "cobweave/sort" "cobweave/cp" "RSS/input"
for n in "${sizes[@]}"; do
  awk -v n="$n" -v b="${in_bytes[$n]}" -v c="${cob_s[$n]}" -v k="${cob_kib[$n]}" \
    -v s="${sort_s[$n]}" -v t="${cat_s[$n]}" -v p="${cp_s[$n]}" \
    -v rs="${per_sort[$n]}" -v rp="${per_cp[$n]}" 'BEGIN {
      printf "%9d %10.1f %11.3f %10.1f %9.3f %9.3f %9.3f %14.2f %12.2f %10.2f\n",
        n, b / 1048576, c, k / 1024, s, t, p, rs, rp, k * 1024 / b }'
done
rss() { awk -v k="${cob_kib[$1]}" -v b="${in_bytes[$1]}" 'BEGIN { printf "%.2f", k * 1024 / b }'; }
echo "cobweave fastest..slowest run: $small: ${cob_spread[$small]}; $large: ${cob_spread[$large]}"
echo
echo "Targets (ratios to cp and sort: median over the rounds of each round's pair):"
to_cp=$(ratio "${per_cp[$large]}" 1) to_sort=$(ratio "${per_sort[$large]}" 1)
printf '  %-36s %7s  (target <= 3.5)  %s\n' "cobweave time / cp time, $large" "$to_cp" "$(verdict "$to_cp" 3.5)"
printf '  %-36s %7s  (target <= 0.45) %s\n' "cobweave time / sort time, $large" "$to_sort" "$(verdict "$to_sort" 0.45)"
for n in "${sizes[@]}"; do
  if ((n >= large && n != 3000000)); then
    printf '  %-36s %7s  (target <= 1.6)  %s\n' "peak RSS / input size, $n" "$(rss "$n")" "$(verdict "$(rss "$n")" 1.6)"
  fi
done
growth3=$(ratio "${cob_s[3000000]}" "${cob_s[$large]}")
printf '  %-36s %7s  (target <= 3.2)  %s\n' "time(3000000) / time($large)" "$growth3" "$(verdict "$growth3" 3.2)"
if [[ -n ${cob_s[10000000]:-} ]]; then
  growth10=$(ratio "${cob_s[10000000]}" "${cob_s[$large]}")
  printf '  %-36s %7s  (target <= 12)   %s\n' "time(10000000) / time($large)" "$growth10" "$(verdict "$growth10" 12)"
fi
echo "  input size for $large entries: ${in_bytes[$large]} bytes; cores (nproc): $(nproc)"
