// Reading a link file that keeps to the plain form, in one pass.
#ifndef COBWEAVE_PLAIN_LINKS_H_
#define COBWEAVE_PLAIN_LINKS_H_

#include <cstddef>

#include "common/entries/arena.h"
#include "common/entries/link_nodes.h"

// Makes one node in the file for each entry of `text[0, size)`, and counts
// its title in `tally`, when the text keeps to the plain form.
//
// The plain form is what most link files have, and what a node can hold:
// entries of three lines that follow each other, with blank lines only
// before titles; every line ended by LF or CR LF and no longer than
// LinkNode::kMostLineBytes; no NUL, Ctrl-Z or Shift Out byte and no other
// CR anywhere; and a text whose offsets a node's place can hold.  Such a
// text reads as the general rules read it.
//
// Returns false for any other text, which then needs the general rules, and
// leaves `nodes` and `tally` holding whatever it had added.  The text is
// followed by at least one byte.  Throws std::bad_alloc when memory runs
// out.
bool read_plain_links(const char* text, std::size_t size, GrowingArray<LinkNode>& nodes,
                      TitleTally& tally);

#endif  // COBWEAVE_PLAIN_LINKS_H_
