// The names of the files a run puts beside the page, spelled once, for the
// units that make them and the tests that look for them.
#ifndef COBWEAVE_SIDE_NAMES_H_
#define COBWEAVE_SIDE_NAMES_H_

// Every name a run puts beside the page begins so; the page's new version,
// until it is in place, is the prefix and random characters.
inline constexpr char kSideFilePrefix[] = ".cobweave-";

// Between the prefix and the random characters: the old bytes of a page
// rewritten in place, kept until the new ones are whole.
inline constexpr char kKeptBytesKind[] = "old-";

// The lock file of the page NAME where the file system has no lock: the
// prefix and NAME (or a digest of it).
inline constexpr char kLockFilePrefix[] = ".cobweave-lock-";

// A lock file while it is written, before it is linked under the lock's
// name; and a stale one moved aside to be removed.  Random characters
// follow each.
inline constexpr char kNewLockFilePrefix[] = ".cobweave-lock-new-";
inline constexpr char kStaleLockFilePrefix[] = ".cobweave-lock-stale-";

#endif  // COBWEAVE_SIDE_NAMES_H_
