#!/usr/bin/env bash
# The whole test suite again, with the program and the tests built with
# AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."

# A sanitizer report ends the process with a status no test expects, so it
# cannot pass for one of the program's own failures (status 1).
export ASAN_OPTIONS=detect_leaks=1:exitcode=86
export LSAN_OPTIONS=exitcode=86
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=86

cmake -S . -B build-asan -DCOBWEAVE_SANITIZE=ON
cmake --build build-asan -j 4
ctest --test-dir build-asan --output-on-failure -j 4
