// The bytes that the link file's text-stream rules give a meaning of their
// own, named in this one place for every unit that reads the file.
#ifndef COBWEAVE_TEXT_BYTES_H_
#define COBWEAVE_TEXT_BYTES_H_

#include <array>

// Ctrl-Z ends a DOS text file: nothing past the first one counts.
inline constexpr char kCtrlZ = 0x1A;

// Shift Out ends the text of a field on the page, as its line feed does.
inline constexpr char kShiftOut = 0x0E;

// The bytes that stand for a field's line feed where they end its text: a
// line as read keeps its CR or its LF.  NUL-ended, for the C string calls.
inline constexpr char kLineFeedBytes[] = "\n\r";

// The bytes that end the text of a field: its line feed, or a NUL, at
// which NUL-ended text handling stops.
inline constexpr char kFieldEnds[] = {'\0', kLineFeedBytes[0], kLineFeedBytes[1]};

// For each byte, whether it is one of kFieldEnds, for the loops that test
// one byte at a time.
inline constexpr std::array<bool, 256> kEndsField = [] {
  std::array<bool, 256> ends{};
  for (const char end : kFieldEnds)
    ends[static_cast<unsigned char>(end)] = true;
  return ends;
}();

// True when `c` ends the text of a field.
constexpr bool ends_field(char c) { return kEndsField[static_cast<unsigned char>(c)]; }

// True when `c` ends the text of a field as the page shows it.
constexpr bool ends_page_field(char c) { return ends_field(c) || c == kShiftOut; }

#endif  // COBWEAVE_TEXT_BYTES_H_
