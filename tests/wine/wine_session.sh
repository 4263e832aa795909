# Sourced by the scripts here: gives them a private wine with a fresh prefix
# in a temporary folder.  The prefix is made with `wineboot -i` while a
# persistent wineserver runs; both get no pipe of ours, since wine's helper
# processes keep inherited pipes open and would hang whoever reads them.
# The server is stopped and the prefix removed when the shell exits.

: "${HOME:=/root}"
export HOME
export WINEDEBUG=-all
# No Mono or Gecko: the prefix needs neither, and their installers ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/cobweave-wine.XXXXXX")

wine_session_end() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap wine_session_end EXIT

wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
