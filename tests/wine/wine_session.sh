# Sourced by the scripts here: gives them a private wine with a fresh prefix
# in a temporary folder.  The prefix is made with `wineboot -i` while a
# persistent wineserver runs; both get no pipe of ours, since wine's helper
# processes keep inherited pipes open and would hang whoever reads them.
# The server is stopped and the prefix removed when the shell exits.

: "${HOME:=/root}"
export HOME
export WINEDEBUG=-all
# The locale, which wine takes its ANSI code page from, and the character
# set in which it reads the Unix side's arguments and file names.  The
# cases expect code page 1252, which wine gives a Western locale, and UTF-8
# on the Unix side; C.UTF-8 is such a locale and is on every Debian system.
export LC_ALL=C.UTF-8
unset LANGUAGE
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
