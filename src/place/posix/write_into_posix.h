// The slow way of putting a page in place on POSIX systems: written into
// the old file itself, which then keeps everything it is.
#ifndef COBWEAVE_WRITE_INTO_POSIX_H_
#define COBWEAVE_WRITE_INTO_POSIX_H_

#include <string>

// Writes the finished page `page` into the old file `target` itself.  Its
// old contents wait in a file of their own (beside `near`, in its open
// folder `folder`, where that folder lets us, else in the folder for
// temporary files) until the new ones are whole, and are put back if
// writing them fails.  That file is on the disk before the first byte goes
// over the old ones, and the page is before the file goes, so that a power
// cut leaves one of the two whole.  From the first byte written over them,
// it may hold their only whole copy, so no signal removes it; should even
// putting them back fail, it is left where it is, and the user told where.
bool rewrite_in_place(int target, int page, int folder, const std::string& near);

#endif  // COBWEAVE_WRITE_INTO_POSIX_H_
