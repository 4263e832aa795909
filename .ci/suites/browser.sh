#!/usr/bin/env bash
# The page in a real browser: makes the example's page, has headless
# Chromium load it and write out the document it built, and checks that
# its links, in order, are the example's entries in title order, each with
# the entry's link target and, as its text, the entry's title as a browser
# shows it (markup read as markup).  The order is worked out here apart
# from the program, with sort(1), which folds letters to capitals as the
# program does.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

export DEBIAN_FRONTEND=noninteractive
need=()
for pkg in chromium; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  apt-get update
  apt-get install -y "${need[@]}"
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/cobweave-browser.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake -S . -B build-pkg -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build-pkg -j 4 --target cobweave
(cd "$work" && "$root/build-pkg/cobweave" "$root/examples/links.txt" links 2>/dev/null) ||
  fail "cobweave fails on the example"

# --no-sandbox since CI runs as root; a profile of its own so that no
# other Chromium's settings or lock get in the way.
timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run \
  --user-data-dir="$work/profile" --dump-dom "file://$work/links.html" \
  >"$work/dom.html" 2>"$work/chromium.log" ||
  fail "chromium did not render the page: $(tail -n 5 "$work/chromium.log")"
grep -q '<title>Sorted URLs</title>' "$work/dom.html" ||
  fail "the document Chromium built has not the page's title: $(head -c 300 "$work/dom.html")"

# href TAB text of each link in the document, in document order, with the
# characters that Chromium writes as references read back.
perl -0777 -ne '
  sub text { my $s = shift; $s =~ s/<[^>]*>//g; $s =~ s/&nbsp;/\xa0/g;
    $s =~ s/&lt;/</g; $s =~ s/&gt;/>/g; $s =~ s/&quot;/"/g; $s =~ s/&amp;/&/g; $s }
  while (/<a href="([^"]*)">(.*?)<\/a>/gs) { print text($1), "\t", text($2), "\n" }
' "$work/dom.html" >"$work/actual"

# The same from the link file: its entries are runs of three non-empty
# lines, in stable title order; a title shows as its text without tags.
tr -d '\r' <examples/links.txt | awk '
  NF == 0 && $0 == "" { next }
  { field[n++ % 3] = $0 }
  n % 3 == 0 { print field[0] "\t" field[1] }' |
  LC_ALL=C sort -s -f -t "$(printf '\t')" -k1,1 |
  perl -ne 'chomp; my ($title, $url) = split /\t/; $title =~ s/<[^>]*>//g;
    $title =~ s/&amp;/&/g; print "$url\t$title\n"' >"$work/expected"

[ -s "$work/expected" ] || fail "no entries found in examples/links.txt"
if ! cmp -s "$work/expected" "$work/actual"; then
  diff "$work/expected" "$work/actual" >&2 || true
  fail "the links Chromium finds on the page are not the example's entries in title order"
fi
echo "ok: Chromium shows the example's $(wc -l <"$work/expected") links in title order"
