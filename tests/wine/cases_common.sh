# Sourced by the case scripts here, which set `here` to this folder and
# `work_name` to a word for their work folder first.  Gives them a running
# wine (the caller's, or a private one when WINEPREFIX is unset), a fresh
# work folder `$work` that is removed on exit, and fail_case, which reports
# a failed case and counts it in `$failures` (with `$cases` for the cases
# run).

if [ -z "${WINEPREFIX:-}" ]; then
  # shellcheck source=wine_session.sh
  . "$here/wine_session.sh"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/cobweave-$work_name.XXXXXX")
trap 'rm -rf "$work"; if declare -F wine_session_end >/dev/null; then wine_session_end; fi' EXIT

failures=0
cases=0

fail_case() {
  echo "FAIL: $1" >&2
  failures=$((failures + 1))
}
