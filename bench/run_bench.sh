#!/usr/bin/env bash
# Benchmark of cobweave on large generated link files.
#
#   bench/run_bench.sh
#
# Builds cobweave and gen_links in Release, generates link files of 100k, 1M
# and 3M entries (and 10M on request) in a temporary directory and, in the
# same run, times on each: cobweave itself, an older build of it when one is
# named, bench/page_floor (the whole job done as simply as one program can)
# through a new file and written in place, LC_ALL=C sort -s -f over the
# titles alone (one a line), cat of the link file into a file, cp of the
# link file over the copy before, and cp into a new file moved over the
# copy before, as cobweave puts its page in place; then, in rounds of its
# own with cp, bench/walk_floor (the walk over the entries in a random
# order, the part of the work no design that writes from the mapped file
# avoids). The commands take turns,
# one warm-up round and then several timed rounds; each time is the median
# wall time of the whole process over the timed rounds, and peak resident
# memory is the largest over them. The ratios of cobweave to cp and to sort
# are taken round by round, of runs of the same round, and their median is
# shown. Then, once a size, bench/sort_links.py (the same page in plain
# Python) is timed and its page compared byte for byte with cobweave's, and
# cobweave's time is split by phase from the moments its progress lines
# come. It prints the ratios we hold cobweave to, and draws time per entry
# against entries into bench/figures.png.
#
# Needs: bash, cmake, a C++20 compiler, make or ninja, GNU time at
# /usr/bin/time, coreutils (date, sort, cat, cp, cmp, nproc, mktemp), sed,
# awk and python3; gnuplot for the picture, which it installs from the
# system's packages (apt-get install gnuplot-nox) when it is missing and it
# runs as root, and otherwise leaves out.
#
# Settings, all optional, from the environment:
#   COBWEAVE_BENCH_SOURCE source tree to build (default: this checkout)
#   COBWEAVE_BENCH_BUILD  build directory      (default: build-bench in this checkout)
#   COBWEAVE_BENCH_RUNS   timed runs per case  (default: 7)
#   COBWEAVE_BENCH_SEED   generator seed       (default: 1)
#   COBWEAVE_BENCH_JOBS   build jobs           (default: 4)
#   COBWEAVE_BENCH_10M    1 to time 10M entries as well (default: 0; needs
#                         about 4 GB more in TMPDIR and 1.5 GB of memory)
#   COBWEAVE_BENCH_BASELINE  a git revision of this checkout to build and
#                         time in the same rounds, for a comparison of two
#                         builds (default: none)
#   COBWEAVE_BENCH_SCRIPT_MAX  the largest size the Python script is timed
#                         at (default: 1000000)
#   COBWEAVE_BENCH_SIZES  the sizes to time, for a quick look (default: as above)
#   COBWEAVE_BENCH_SETTLE seconds to wait before each timed command, so that
#                         each starts on a machine at rest, as a single run
#                         of a user's does (default: 0)
#   COBWEAVE_BENCH_AS_WRITTEN  1 to time the link file as the generator left
#                         it in the system's cache; by default its cache is
#                         dropped once it is written, so that the warm-up
#                         round reads it from disk, as a user's link file
#                         that was not just written is (default: 0)
#   TMPDIR                where the files go   (default: /tmp; needs about 1.2 GB)
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
root=${COBWEAVE_BENCH_SOURCE:-$here}
build=${COBWEAVE_BENCH_BUILD:-$here/build-bench}
runs=${COBWEAVE_BENCH_RUNS:-7}
seed=${COBWEAVE_BENCH_SEED:-1}
jobs=${COBWEAVE_BENCH_JOBS:-4}
baseline_rev=${COBWEAVE_BENCH_BASELINE:-}
script_max=${COBWEAVE_BENCH_SCRIPT_MAX:-1000000}
sizes=(100000 1000000 3000000)
if [[ ${COBWEAVE_BENCH_10M:-0} == 1 ]]; then sizes+=(10000000); fi
if [[ -n ${COBWEAVE_BENCH_SIZES:-} ]]; then read -r -a sizes <<<"$COBWEAVE_BENCH_SIZES"; fi
settle=${COBWEAVE_BENCH_SETTLE:-0}
as_written=${COBWEAVE_BENCH_AS_WRITTEN:-0}

if ! /usr/bin/time -f %M -o /dev/null true 2>/dev/null; then
  echo "run_bench.sh: GNU time is needed at /usr/bin/time" >&2
  exit 1
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/cobweave-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

echo "Building Release in $build ..." >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target cobweave gen_links walk_floor page_floor >/dev/null
cobweave=$build/cobweave
gen_links=$build/bench/gen_links
walk_floor=$build/bench/walk_floor
page_floor=$build/bench/page_floor
baseline=
if [[ -n $baseline_rev ]]; then
  echo "Building $baseline_rev in $build-baseline ..." >&2
  rm -rf "$build-baseline"
  mkdir -p "$build-baseline/src"
  git -C "$root" archive "$baseline_rev" | tar -x -C "$build-baseline/src"
  cmake -S "$build-baseline/src" -B "$build-baseline/build" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build-baseline/build" -j "$jobs" --target cobweave >/dev/null
  baseline=$build-baseline/build/cobweave
fi

# run_once KEY OUT COMMAND...: runs COMMAND once with standard output to
# OUT and appends its wall time and peak resident set (KiB) to the KEY files.
run_once() {
  local key=$1 out=$2
  shift 2
  local t0 t1
  sleep "$settle"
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

# phases LINKS OUT: runs cobweave once and appends the seconds from each of
# its progress lines to the next (reading, ordering, writing) to phases.s.
phases() {
  python3 - "$cobweave" "$1" "$2" >>"$tmp/phases.s" <<'EOF'
import os, subprocess, sys, time
run = subprocess.Popen(sys.argv[1:], stderr=subprocess.PIPE)
seen, at = b"", {}
while True:
    block = os.read(run.stderr.fileno(), 4096)
    if not block:
        break
    now = time.monotonic()
    seen += block
    for line in (b"Reading in", b"Read in file.", b"Sorting links.", b"Generating", b"Done."):
        if line in seen and line not in at:
            at[line] = now
if run.wait() != 0:
    sys.exit("run_bench.sh: cobweave failed")
print("%.6f %.6f %.6f" % (at[b"Read in file."] - at[b"Reading in"],
                          at[b"Generating"] - at[b"Sorting links."],
                          at[b"Done."] - at[b"Generating"]))
EOF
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

# copy_into_new LINKS COPY: cp of LINKS into a new file beside COPY, moved
# over COPY once whole; COPY stays until then, as the old page does.
copy_into_new=(sh -c 'cp "$1" "$2.new" && mv "$2.new" "$2"' copy_into_new)

declare -A cob_s cob_kib cob_spread base_s sort_s cat_s cp_s script_s in_bytes per_cp per_sort walk_s walk_cp
declare -A new_s new_cp floor_s floor_cp place_s place_cp
declare -A base_cp phase_read phase_sort phase_write
for n in "${sizes[@]}"; do
  echo "Generating and timing $n entries ..." >&2
  links=$tmp/links-$n.txt
  titles=$tmp/titles-$n.txt
  "$gen_links" --entries "$n" --seed "$seed" >"$links"
  "$gen_links" --entries "$n" --seed "$seed" --titles >"$titles"
  in_bytes[$n]=$(wc -c <"$links" | tr -d ' ')
  # A file just written is cached in the pieces it was written in; one read
  # from disk is cached as the system reads, on Linux in large pages where
  # it can.  Writing the page walks the link file at random, which costs
  # less in large pages, so the state is chosen here, not left to chance.
  if [[ $as_written != 1 ]]; then
    sync "$links" "$titles"
    dd if="$links" iflag=nocache count=0 status=none
    dd if="$titles" iflag=nocache count=0 status=none
  fi

  # One warm-up round, then timed rounds; the commands take turns within
  # each round so that a change in machine load hits all of them.
  rm -f "$tmp"/*.s "$tmp"/*.kib
  for ((i = 0; i <= runs; i++)); do
    if ((i == 1)); then rm -f "$tmp"/*.s "$tmp"/*.kib; fi
    run_once cobweave /dev/null "$cobweave" "$links" "$tmp/page-$n"
    if [[ -n $baseline ]]; then run_once baseline /dev/null "$baseline" "$links" "$tmp/base-$n"; fi
    run_once floor /dev/null "$page_floor" "$links" "$tmp/floor-$n"
    run_once place /dev/null "$page_floor" "$links" "$tmp/place-$n" --in-place
    run_once sort "$tmp/sorted-$n.txt" sort -s -f "$titles"
    run_once cat "$tmp/cat-$n.txt" cat "$links"
    run_once cp /dev/null cp "$links" "$tmp/cp-$n.txt"
    run_once new /dev/null "${copy_into_new[@]}" "$links" "$tmp/new-$n.txt"
  done
  cob_s[$n]=$(median "$tmp/cobweave.s") cob_kib[$n]=$(largest "$tmp/cobweave.kib")
  cob_spread[$n]=$(printf '%.3f..%.3f' "$(smallest "$tmp/cobweave.s")" "$(largest "$tmp/cobweave.s")")
  sort_s[$n]=$(median "$tmp/sort.s")
  cat_s[$n]=$(median "$tmp/cat.s")
  cp_s[$n]=$(median "$tmp/cp.s")
  paired per-cp cobweave cp
  paired per-sort cobweave sort
  per_cp[$n]=$(median "$tmp/per-cp")
  per_sort[$n]=$(median "$tmp/per-sort")
  for key in new floor place; do
    paired "$key-per-cp" "$key" cp
  done
  new_s[$n]=$(median "$tmp/new.s") new_cp[$n]=$(median "$tmp/new-per-cp")
  floor_s[$n]=$(median "$tmp/floor.s") floor_cp[$n]=$(median "$tmp/floor-per-cp")
  place_s[$n]=$(median "$tmp/place.s") place_cp[$n]=$(median "$tmp/place-per-cp")
  for made in floor place; do
    cmp -s "$tmp/page-$n.html" "$tmp/$made-$n.html" ||
      { echo "run_bench.sh: bench/page_floor made another page than cobweave for $n entries" >&2; exit 1; }
  done
  if [[ -n $baseline ]]; then
    base_s[$n]=$(median "$tmp/baseline.s")
    paired base-per-cp baseline cp
    base_cp[$n]=$(median "$tmp/base-per-cp")
    cmp -s "$tmp/page-$n.html" "$tmp/base-$n.html" ||
      { echo "run_bench.sh: the two builds made different pages for $n entries" >&2; exit 1; }
  fi

  # The titles hold only letters and blanks, so the page must list them in
  # the order sort gives; figures for a wrong page would mean nothing.
  sed -n 's/^<A HREF="[^"]*">\(.*\)<\/A>.*/\1/p' "$tmp/page-$n.html" | tr -d '\r' >"$tmp/order-$n.txt"
  if ! cmp -s "$tmp/order-$n.txt" "$tmp/sorted-$n.txt"; then
    echo "run_bench.sh: the page for $n entries is not in title order" >&2
    exit 1
  fi

  # The walk alone, paired with cp in rounds of its own: its memory, freed
  # just before, would make the next run of cobweave pay for fresh memory.
  rm -f "$tmp/walk.s" "$tmp/cp.s"
  for ((i = 0; i < runs; i++)); do
    run_once walk /dev/null "$walk_floor" "$links"
    run_once cp /dev/null cp "$links" "$tmp/cp-$n.txt"
  done
  walk_s[$n]=$(median "$tmp/walk.s")
  paired walk-per-cp walk cp
  walk_cp[$n]=$(median "$tmp/walk-per-cp")

  # The phases of cobweave, from its progress lines, over as many runs.
  for ((i = 0; i < runs; i++)); do phases "$links" "$tmp/page-$n"; done
  phase_read[$n]=$(awk '{ print $1 }' "$tmp/phases.s" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  phase_sort[$n]=$(awk '{ print $2 }' "$tmp/phases.s" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  phase_write[$n]=$(awk '{ print $3 }' "$tmp/phases.s" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')

  # The Python script, once, where it takes no more than a few seconds;
  # its page must be cobweave's, byte for byte.
  if ((n <= script_max)); then
    t0=$(date +%s.%N)
    python3 "$here/bench/sort_links.py" "$links" "$tmp/script-$n"
    t1=$(date +%s.%N)
    script_s[$n]=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    if ! cmp -s "$tmp/script-$n.html" "$tmp/page-$n.html"; then
      echo "run_bench.sh: sort_links.py made another page than cobweave for $n entries" >&2
      exit 1
    fi
  fi
  # The copies and the pages of a size are not needed past its row.
  rm -f "$tmp"/*-"$n".txt "$tmp"/*-"$n".html
done

large=1000000
echo
cached="read from disk before the rounds"
if [[ $as_written == 1 ]]; then cached="as the generator left them in the cache"; fi
echo "Cobweave benchmark: seed $seed, median of $runs runs after a warm-up, $(nproc) cores, ${settle} s of rest before each command, link files $cached"
echo
printf '%9s %9s %10s %14s %9s %9s %8s %8s %8s %9s %13s %11s %9s\n' \
  entries "input MiB" "cobweave s" "fastest..slowest" "peak MiB" "sort s" "cat s" "cp s" \
  "script s" "baseline s" "cobweave/sort" "cobweave/cp" "RSS/input"
for n in "${sizes[@]}"; do
  awk -v n="$n" -v b="${in_bytes[$n]}" -v c="${cob_s[$n]}" -v r="${cob_spread[$n]}" \
    -v k="${cob_kib[$n]}" -v s="${sort_s[$n]}" -v t="${cat_s[$n]}" -v p="${cp_s[$n]}" \
    -v py="${script_s[$n]:--}" -v o="${base_s[$n]:--}" \
    -v rs="${per_sort[$n]}" -v rp="${per_cp[$n]}" 'BEGIN {
      printf "%9d %9.1f %10.3f %14s %9.1f %9.3f %8.3f %8.3f %8s %9s %13.2f %11.2f %9.2f\n",
        n, b / 1048576, c, r, k / 1024, s, t, p, py, o, rs, rp, k * 1024 / b }'
done
echo
echo "cobweave by phase (medians, s): reading, ordering, writing the page and putting it in place"
for n in "${sizes[@]}"; do
  printf '  %9d  %8.3f %8.3f %8.3f\n' "$n" "${phase_read[$n]}" "${phase_sort[$n]}" "${phase_write[$n]}"
done
echo
echo "bench/walk_floor (the walk over the entries in a random order alone), s and / cp:"
for n in "${sizes[@]}"; do printf '  %9d  %8.3f %6.2f\n' "$n" "${walk_s[$n]}" "${walk_cp[$n]}"; done
echo
echo "A new file against one written over (s and / cp, medians over the rounds):"
printf '  %9s  %-17s %-17s %-17s\n' entries "cp into new file" "page_floor, new" "page_floor, over"
for n in "${sizes[@]}"; do
  printf '  %9d  %8.3f %6.2f  %8.3f %6.2f  %8.3f %6.2f\n' "$n" "${new_s[$n]}" "${new_cp[$n]}" \
    "${floor_s[$n]}" "${floor_cp[$n]}" "${place_s[$n]}" "${place_cp[$n]}"
done
if [[ -n $baseline ]]; then
  echo
  echo "baseline ($baseline_rev) / cp, median over the rounds:"
  for n in "${sizes[@]}"; do printf '  %9d  %6.2f\n' "$n" "${base_cp[$n]}"; done
fi
rss() { awk -v k="${cob_kib[$1]}" -v b="${in_bytes[$1]}" 'BEGIN { printf "%.2f", k * 1024 / b }'; }
echo
echo "Targets (ratios to cp and sort: median over the rounds of each round's pair):"
declare -A cp_target=([1000000]=3.3 [3000000]=3.6 [10000000]=4.0)
for n in "${sizes[@]}"; do
  if [[ -n ${cp_target[$n]:-} ]]; then
    v=$(ratio "${per_cp[$n]}" 1)
    printf '  %-36s %7s  (target <= %s)  %s\n' "cobweave time / cp time, $n" "$v" "${cp_target[$n]}" "$(verdict "$v" "${cp_target[$n]}")"
  fi
done
if [[ -n ${per_sort[$large]:-} ]]; then
  to_sort=$(ratio "${per_sort[$large]}" 1)
  printf '  %-36s %7s  (target <= 0.40) %s\n' "cobweave time / sort time, $large" "$to_sort" "$(verdict "$to_sort" 0.40)"
fi
for n in "${sizes[@]}"; do
  if ((n == large || n == 10000000)); then
    printf '  %-36s %7s  (target <= 1.35) %s\n' "peak RSS / input size, $n" "$(rss "$n")" "$(verdict "$(rss "$n")" 1.35)"
  fi
done
if [[ -n ${in_bytes[$large]:-} ]]; then
  echo "  input size for $large entries: ${in_bytes[$large]} bytes; cores (nproc): $(nproc)"
fi

# The picture: time per entry against entries, both on log scales.
if ! command -v gnuplot >/dev/null && [[ $(id -u) == 0 ]] && command -v apt-get >/dev/null; then
  echo "Installing gnuplot ..." >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y gnuplot-nox >/dev/null 2>&1 ||
    { apt-get update >/dev/null 2>&1 && DEBIAN_FRONTEND=noninteractive apt-get install -y gnuplot-nox >/dev/null 2>&1; } || true
fi
if command -v gnuplot >/dev/null; then
  for n in "${sizes[@]}"; do
    echo "$n ${cob_s[$n]} ${sort_s[$n]} ${cp_s[$n]} ${script_s[$n]:-NaN} ${base_s[$n]:-NaN} ${new_s[$n]}"
  done >"$tmp/figures.dat"
  base_plot=
  if [[ -n $baseline ]]; then
    base_plot=", '' using 1:(\$6/\$1*1e9) with linespoints title 'cobweave $baseline_rev'"
  fi
  gnuplot <<EOF
set terminal pngcairo size 800,560 noenhanced
set output '$here/bench/figures.png'
set title 'Time per entry, seed $seed, median of $runs runs ($(date -u +%Y-%m-%d))'
set xlabel 'entries'
set ylabel 'nanoseconds per entry'
set logscale xy
set format x '%.0s%c'
set rmargin 6
set yrange [10:100000]
set key top left
set grid
plot '$tmp/figures.dat' using 1:(\$2/\$1*1e9) with linespoints title 'cobweave', \
     '' using 1:(\$3/\$1*1e9) with linespoints title 'LC_ALL=C sort -s -f (titles only)', \
     '' using 1:(\$4/\$1*1e9) with linespoints title 'cp of the link file over its copy', \
     '' using 1:(\$7/\$1*1e9) with linespoints title 'cp of the link file into a new file', \
     '' using 1:(\$5/\$1*1e9) with linespoints title 'bench/sort_links.py'$base_plot
EOF
  echo "Drew $here/bench/figures.png" >&2
else
  echo "run_bench.sh: no gnuplot, so no picture" >&2
fi
