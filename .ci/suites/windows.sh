#!/usr/bin/env bash
# The 32-bit Windows build: cross-compiles cobweave.exe and the unit tests
# with MinGW-w64 and runs the test suites against them under wine.
set -euo pipefail
cd "$(dirname "$0")/../.."

export DEBIAN_FRONTEND=noninteractive
need=()
# GNU time measures the memory of the largest case.
for pkg in g++-mingw-w64-i686 wine wine32:i386 googletest time; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  dpkg --add-architecture i386
  apt-get update
  apt-get install -y "${need[@]}"
fi

jobs=4
toolchain=$PWD/cmake/i686-w64-mingw32.cmake

# GoogleTest for Windows, from the sources Debian ships, installed inside the
# build folder so that the tests build against it like against any GTest.
gtest=$PWD/build-win/googletest
if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B build-win/googletest-build \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest"
  cmake --build build-win/googletest-build -j "$jobs"
  cmake --install build-win/googletest-build
fi

# The build folders may hold the cache of an earlier build (the README's
# Windows build turns the tests off), so every setting this suite relies on
# is given here.  Test discovery would run wine while building; the tests
# are run below.
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DBUILD_TESTING=ON -DCOBWEAVE_SANITIZE=OFF -DCOBWEAVE_FUZZ=OFF \
  -DGTest_DIR="$gtest/lib/cmake/GTest" \
  -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST
cmake --build build-win -j "$jobs" --target cobweave cobweave_unit_tests console_screen hold_open

# The end-to-end tests run natively and start cobweave.exe through wine;
# the native cobweave and gen_links make the pages and link files that the
# Windows build is compared with.
native=${COBWEAVE_NATIVE_BUILD:-build}
cmake -S . -B "$native" -DBUILD_TESTING=ON
cmake --build "$native" -j "$jobs" --target cobweave cobweave_e2e_tests gen_links

bash tests/wine/run_suites.sh build-win "$native"
