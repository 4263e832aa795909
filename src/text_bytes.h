// The bytes that the link file's text-stream rules give a meaning of their
// own, named in this one place for every unit that reads the file.
#ifndef COBWEAVE_TEXT_BYTES_H_
#define COBWEAVE_TEXT_BYTES_H_

// Ctrl-Z ends a DOS text file: nothing past the first one counts.
inline constexpr char kCtrlZ = 0x1A;

// Shift Out ends the text of a field on the page, as its line feed does.
inline constexpr char kShiftOut = 0x0E;

#endif  // COBWEAVE_TEXT_BYTES_H_
