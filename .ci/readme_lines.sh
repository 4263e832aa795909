# shellcheck shell=bash
# Sourced by the suites that run the README's own command lines, so that
# they run what a user reads.
#
# readme_line START: the README's indented command line that begins with
# START (a sed pattern); fails where there is none.
readme_line() {
  local line
  line=$(sed -n "s/^    \($1.*\)\$/\1/p" README.md | head -n 1)
  if [ -z "$line" ]; then
    echo "FAIL: README.md has no command line that begins with $1" >&2
    return 1
  fi
  printf '%s\n' "$line"
}
