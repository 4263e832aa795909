#!/usr/bin/env bash
# Runs every test suite against the Windows build under wine:
#   - the unit tests, built for Windows, run by wine;
#   - the end-to-end tests, built natively, running cobweave.exe through wine
#     (cases that need POSIX features skip themselves);
#   - the Windows cases of windows_cases.sh;
#   - the file names of file_name_cases.sh;
#   - Ctrl-C while writing, in interrupt_cases.sh;
#   - messages on a console, in console_cases.sh;
#   - a run that takes more than 2 GB, in large_memory_cases.sh.
#
#   run_suites.sh WINDOWS_BUILD_DIR NATIVE_BUILD_DIR
#
# Runs them all and fails if any failed.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
win_build=$(realpath "$1")
native_build=$(realpath "$2")

# shellcheck source=wine_session.sh
. "$here/wine_session.sh"

failed=()

unit="$win_build/tests/cobweave_unit_tests.exe"
echo "+ wine $unit"
if ! wine "$unit" </dev/null; then
  failed+=("unit tests")
fi

e2e="$native_build/tests/cobweave_e2e_tests"
echo "+ COBWEAVE_EMULATOR=wine COBWEAVE_BINARY=$win_build/cobweave.exe $e2e"
if ! COBWEAVE_EMULATOR=wine COBWEAVE_BINARY="$win_build/cobweave.exe" "$e2e" </dev/null; then
  failed+=("end-to-end tests")
fi

echo "+ $here/windows_cases.sh"
if ! bash "$here/windows_cases.sh" "$win_build/cobweave.exe" "$native_build/cobweave"; then
  failed+=("Windows cases")
fi

echo "+ $here/file_name_cases.sh"
if ! bash "$here/file_name_cases.sh" "$win_build/cobweave.exe" "$native_build/cobweave"; then
  failed+=("file name cases")
fi

echo "+ $here/interrupt_cases.sh"
if ! bash "$here/interrupt_cases.sh" "$win_build/cobweave.exe"; then
  failed+=("interrupt cases")
fi

echo "+ $here/console_cases.sh"
if ! bash "$here/console_cases.sh" "$win_build/cobweave.exe" "$win_build/tests/console_screen.exe"; then
  failed+=("console cases")
fi

echo "+ $here/large_memory_cases.sh"
if ! bash "$here/large_memory_cases.sh" "$win_build/cobweave.exe" "$native_build/cobweave" \
  "$native_build/bench/gen_links"; then
  failed+=("large memory cases")
fi

if [ ${#failed[@]} -gt 0 ]; then
  printf 'failed under wine: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "all suites passed under wine"
