#!/usr/bin/env bash
# The source archive that the README offers: made in a build folder, it
# holds every file of the checkout that git tracks and no build folder, and
# unpacked anywhere else it builds and passes the README's test command.
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/cobweave-source.XXXXXX")
trap 'rm -rf "$work"' EXIT
build=build-source

cmake -S . -B "$build" -DBUILD_TESTING=OFF >/dev/null
rm -f "$build"/cobweave-*-Source.tar.gz
(cd "$build" && cpack --config CPackSourceConfig.cmake)
archive=$(ls "$build"/cobweave-*-Source.tar.gz)
top=$(basename "$archive" .tar.gz)

tar -tzf "$archive" | grep -v '/$' | sed "s|^$top/||" | sort >"$work/archived"
grep -q -v "^$top/" <(tar -tzf "$archive") && fail "the archive has files outside $top/"
grep -E '^(build[^/]*|\.git)(/|$)' "$work/archived" && fail "the archive holds build or git files"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files | sort >"$work/tracked"
  missing=$(comm -23 "$work/tracked" "$work/archived")
  [ -z "$missing" ] || fail "the archive lacks tracked files: $missing"
  extra=$(comm -13 "$work/tracked" "$work/archived")
  [ -z "$extra" ] || echo "note: the archive holds files git does not track: $extra"
fi

# As a user who has only the archive: unpacked, then the README's test
# command, taken from the README in the archive.
tar -xzf "$archive" -C "$work"
cd "$work/$top"
test_command=$(sed -n 's/^    \(cmake -S \. -B build .*ctest.*\)$/\1/p' README.md | head -n 1)
[ -n "$test_command" ] || fail "no test command in the archive's README.md"
echo "+ $test_command"
bash -c "$test_command" || fail "the sources from the archive do not pass their tests"
echo "ok: the source archive holds the tracked files, builds and passes its tests"
