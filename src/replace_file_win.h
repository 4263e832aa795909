// What ReplacementFile holds on Windows while a page is written.
#ifndef COBWEAVE_REPLACE_FILE_WIN_H_
#define COBWEAVE_REPLACE_FILE_WIN_H_

// PageHold is empty on Windows, where every file the page is written with is
// named by its path and nothing needs to be held open between the steps:
// the way the page is put in place is chosen once it is written, from what
// stands under its name then.
struct PageHold {};

#endif  // COBWEAVE_REPLACE_FILE_WIN_H_
