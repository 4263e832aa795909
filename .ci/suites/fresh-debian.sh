#!/usr/bin/env bash
# The README's lines on a fresh minimal Debian, as a newcomer runs them: a
# root made by debootstrap (variant minbase, of this machine's release,
# from the mirror this machine's own apt uses) holds nothing but what
# Debian needs to boot and to run apt.  In a copy of it, as root, in the
# sources, run the README's install line and nothing else before its run,
# test, release build, install, package and uninstall lines; a package the
# install line forgets makes one of them fail here.
#
# The minimal root is made once and kept outside the clone
# ($COBWEAVE_FRESH_DEBIAN_CACHE, by default /var/cache/cobweave-fresh-debian),
# made anew when it is missing or broken; each run works in a copy of it,
# so that every run starts from the same fresh machine.  The packages apt
# fetches are kept there too, so that a later run fetches only the lists.
set -euo pipefail
cd "$(dirname "$0")/../.."
sources=$PWD

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# shellcheck source=../readme_lines.sh
. .ci/readme_lines.sh
readme_lines=(
  "$(readme_line 'apt-get update && apt-get install -y ')"
  "$(readme_line 'cmake -S \. -B build .*--target cobweave && ')"
  "$(readme_line 'cmake -S \. -B build .*ctest')"
  "$(readme_line 'cmake -S \. -B build-release ')"
  "$(readme_line 'cmake --install build-release ')"
  "$(readme_line 'cd build-release && cpack ')"
  "$(readme_line 'cmake --build build-release --target uninstall')"
)
[ "$(id -u)" -eq 0 ] || fail "needs root to make and enter a Debian root"

started=$(date +%s)
export DEBIAN_FRONTEND=noninteractive
if ! command -v debootstrap >/dev/null 2>&1; then
  apt-get update
  apt-get install -y debootstrap
fi

# This machine's release, and the mirror its apt takes it from: the first
# source of binary packages for that release, in either of apt's formats.
# shellcheck source=/dev/null
. /etc/os-release
codename=${VERSION_CODENAME:-}
[ -n "$codename" ] || fail "/etc/os-release names no release (VERSION_CODENAME)"
mirror_of_this_machine() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v c="$codename" '
      $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) == c) { print $i; exit }
      }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v c="$codename" '
      function stanza_end() {
        if (!found && (" " types " ") ~ / deb / && (" " suites " ") ~ (" " c " ") && enabled != "no") {
          split(uris, u, " ")
          print u[1]
          found = 1
        }
        types = uris = suites = enabled = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { stanza_end(); next }
      { key = tolower($1); $1 = "" }
      key == "types:" { types = $0 }
      key == "uris:" { uris = $0 }
      key == "suites:" { suites = $0 }
      key == "enabled:" { enabled = tolower($2) }
      END { stanza_end() }' "$f"
  done
}
mirror=$(mirror_of_this_machine | head -n 1)
[ -n "$mirror" ] || fail "this machine's apt sources name no mirror for $codename"
echo "Debian $codename from $mirror"

cache=${COBWEAVE_FRESH_DEBIAN_CACHE:-/var/cache/cobweave-fresh-debian}
base=$cache/$codename-minbase
archives=$cache/archives
mkdir -p "$cache" "$archives/partial"

# The kept root is whole when debootstrap finished it (it then leaves the
# mark below) and a shell and apt still run in it.
root_is_whole() {
  [ -f "$base/.cobweave-minbase" ] &&
    chroot "$base" /bin/sh -c 'command -v apt-get >/dev/null && dpkg -s apt >/dev/null' 2>/dev/null
}
if ! root_is_whole; then
  echo "Making a minimal $codename root in $base ..."
  rm -rf --one-file-system "$base" "$base.new"
  if ! debootstrap --variant=minbase "$codename" "$base.new" "$mirror" >"$cache/debootstrap.log" 2>&1; then
    tail -n 30 "$cache/debootstrap.log" >&2
    [ ! -f "$base.new/debootstrap/debootstrap.log" ] || tail -n 30 "$base.new/debootstrap/debootstrap.log" >&2
    fail "debootstrap could not make a $codename root from $mirror (is the mirror reachable from here?)"
  fi
  echo "$mirror" >"$base.new/.cobweave-minbase"
  mv "$base.new" "$base"
  echo "made the root in $(($(date +%s) - started)) s"
fi

# The copy this run works in, with the file systems the tests need, all
# taken away again however the run ends.
run_root=$(mktemp -d /var/tmp/cobweave-fresh-debian.XXXXXX)
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  if findmnt -rn -o TARGET | grep -q "^$run_root/"; then
    echo "some file systems in $run_root could not be unmounted; it is left in place" >&2
  else
    rm -rf --one-file-system "$run_root"
  fi
}
trap cleanup EXIT
mount_in() {
  mount "$@"
  mounted+=("${*: -1}")
}
cp -a "$base/." "$run_root/"
rm -f "$run_root/.cobweave-minbase"
[ ! -e /etc/resolv.conf ] || cp -L /etc/resolv.conf "$run_root/etc/resolv.conf"
mount_in -t proc proc "$run_root/proc"
mount_in --bind /dev "$run_root/dev"
mount_in --bind /dev/pts "$run_root/dev/pts"
mount_in --bind /sys "$run_root/sys"
mount_in --bind "$archives" "$run_root/var/cache/apt/archives"

# The sources as a user has them, without this machine's build folders.
mkdir "$run_root/root/cobweave"
tar -C "$sources" -c --exclude=./.git --exclude='./build*' --exclude=./out . |
  tar -C "$run_root/root/cobweave" -x

# The README's lines, one after the other, each shown before it runs.
{
  echo 'set -euo pipefail'
  echo 'cd /root/cobweave'
  for line in "${readme_lines[@]}"; do
    printf 'echo %q\n' "+ $line"
    printf 'bash -c %q\n' "$line"
  done
  # What the lines are to leave: the example's page, the package, and no
  # trace of the install that the uninstall took away.
  echo 'grep -q "^<A HREF=" links.html'
  echo 'ls build-release/cobweave_*.deb'
  echo '! ls -d /usr/local/bin/cobweave /usr/local/share/doc/cobweave 2>/dev/null'
} >"$run_root/root/readme-lines.sh"
echo "+ chroot $run_root: the README's lines"
env -i HOME=/root TERM=dumb DEBIAN_FRONTEND=noninteractive \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  chroot "$run_root" /bin/bash /root/readme-lines.sh </dev/null ||
  fail "a line of the README fails on a fresh minimal $codename"
echo "ok: the README's install, run, test, package and uninstall lines on a fresh minimal" \
  "$codename, in $(($(date +%s) - started)) s"
