#!/usr/bin/env bash
# A machine with CMake and a C++ compiler and nothing else: with GoogleTest
# hidden (no installed package, no sources where Debian puts them) the
# README's first command still builds the program and runs it on the
# example, and the test command fails with a message that names the
# package to install, instead of passing on no tests.
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/cobweave-fresh.XXXXXX")
trap 'rm -rf "$work"' EXIT
build=build-nogtest
message="GoogleTest was not found: install libgtest-dev (Debian: apt-get install -y libgtest-dev)"

rm -rf "$build"
cmake -S . -B "$build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCOBWEAVE_GTEST_SOURCE_DIR="$work/no-googletest" >"$work/configure.log" 2>&1 || {
  cat "$work/configure.log" >&2
  fail "configuring without GoogleTest fails"
}
cat "$work/configure.log"
[ "$(grep -c 'GoogleTest' "$work/configure.log")" -eq 1 ] &&
  grep -q "^-- $message" "$work/configure.log" ||
  fail "configuring without GoogleTest does not say so in one line naming libgtest-dev"

# As the README's first command does: the program alone.
cmake --build "$build" -j 4 --target cobweave
(cd "$work" && "$OLDPWD/$build/cobweave" "$OLDPWD/examples/links.txt" links) ||
  fail "the program built without GoogleTest fails on the example"
grep -q '^<A HREF="' "$work/links.html" || fail "the program built without GoogleTest made no page"

# And as the test command does: everything, then the tests.
cmake --build "$build" -j 4
status=0
ctest --test-dir "$build" --output-on-failure >"$work/ctest.log" 2>&1 || status=$?
# The log of that run is shown only when it is not as it should be, so
# that its summary of a failed test does not stand in a passing CI log.
if [ "$status" -eq 0 ] || ! grep -qF "$message" "$work/ctest.log"; then
  cat "$work/ctest.log" >&2
  fail "the test run without GoogleTest does not fail naming libgtest-dev"
fi
echo "ok: without GoogleTest the program builds and runs, and the tests fail naming libgtest-dev"
