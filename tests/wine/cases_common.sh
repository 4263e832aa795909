# Sourced by the case scripts here, which set `here` to this folder and
# `work_name` to a word for their work folder first.  Gives them a running
# wine (the caller's, or a private one when WINEPREFIX is unset), a fresh
# work folder `$work` that is removed on exit, fail_case, which reports
# a failed case and counts it in `$failures` (with `$cases` for the cases
# run), and running, for the cases that act on a run while it goes on.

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

# running PID: true while the process PID has not ended (a process that has
# ended but is not yet waited for counts as ended).
running() {
  local state=Z
  { read -r _ _ state _ </proc/"$1"/stat; } 2>/dev/null || return 1
  [ "$state" != Z ]
}
