#!/usr/bin/env bash
# A bounded run of the link-file fuzzer on a copy of the seed corpus; fails
# on the first crash, leak or broken invariant.  Whatever input did it is
# kept in build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."

export DEBIAN_FRONTEND=noninteractive
need=()
for pkg in clang-14 libclang-rt-14-dev; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  apt-get update
  apt-get install -y "${need[@]}"
fi

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCOBWEAVE_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build build-fuzz --target fuzz_link_file -j 4

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp fuzz/corpus/* "$corpus/"
mkdir -p build-fuzz/artifacts
# -close_fd_mask=2 keeps the reader's "Read in file." for every input out of
# the log; libFuzzer's own report still gets through.
build-fuzz/fuzz/fuzz_link_file "$corpus" -max_total_time=60 -timeout=10 \
  -close_fd_mask=2 -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/
