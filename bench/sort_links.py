#!/usr/bin/env python3
"""sort_links.py INPUT OUTPUT: writes OUTPUT.html, the page cobweave makes.

What a user might write instead of cobweave: the same rules in plain
Python, read whole, split into lines, sorted with the language's own stable
sort.  The benchmark checks its page byte for byte against cobweave's and
times it beside it.
"""
import sys

# Titles compare byte by byte with a-z folded to capitals, and nothing else.
FOLD = bytes.maketrans(b"abcdefghijklmnopqrstuvwxyz", b"ABCDEFGHIJKLMNOPQRSTUVWXYZ")
HEAD = b"<HTML>\r\n<HEAD>\r\n<TITLE>Sorted URLs</TITLE>\r\n</HEAD>\r\n<BODY>\r\n\r\n"
TAIL = b"\r\n</BODY>\r\n</HTML>"


def read_entries(data):
    """The entries of a link file as (title, url, description) triples, each
    field a (text, has_line_feed) pair."""
    # A DOS text stream: a Ctrl-Z ends it, every CR is dropped.
    lines = data.split(b"\x1a", 1)[0].replace(b"\r", b"").split(b"\n")
    # All pieces but the last ended in a line feed; the last, if not empty,
    # is a line cut short by the end of the file.
    tail = lines.pop()
    has_nul = b"\0" in data
    count = len(lines)
    i = 0
    eof = False
    entries = []
    while not eof:
        fields = []
        for _ in range(3):
            # One line, then more for as long as it is a blank one; a read
            # that meets the end of the file leaves the field as it was.
            field = (b"", False)
            while not eof:
                if i < count:
                    line, lf = lines[i], True
                    i += 1
                else:
                    eof = True
                    if not tail:
                        break
                    line, lf, tail = tail, False, b""
                if has_nul and b"\0" in line:
                    line, lf = line[: line.index(b"\0")], False
                field = (line, lf)
                if line or not lf:
                    break
            fields.append(field)
        if fields[0][0]:
            entries.append(fields)
    return entries


def page_text(field):
    """A field as the page shows it: up to its first Shift Out byte."""
    return field[0].split(b"\x0e", 1)[0]


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: sort_links.py INPUT OUTPUT")
    with open(sys.argv[1], "rb") as f:
        entries = read_entries(f.read())
    entries.sort(key=lambda e: (e[0][0] + b"\n" if e[0][1] else e[0][0]).translate(FOLD))
    lines = [
        b'<A HREF="%s">%s</A>%s<DT>\r\n'
        % (
            page_text(url),
            page_text(title),
            b"" if description[0].startswith(b"*") else b" " + page_text(description),
        )
        for title, url, description in entries
    ]
    with open(sys.argv[2] + ".html", "wb") as f:
        f.write(HEAD + b"".join(lines) + TAIL)


if __name__ == "__main__":
    main()
