// Titles drawn at random for the ordering's tests, each kind made to reach
// a way of the ordering: equal titles, shared prefixes, long ties.
#ifndef COBWEAVE_TESTS_TITLE_MAKERS_H_
#define COBWEAVE_TESTS_TITLE_MAKERS_H_

#include <functional>
#include <random>
#include <string>

using TitleMaker = std::function<std::string(std::mt19937&)>;

// A number in [0, 100) drawn from `rng`.
int percent(std::mt19937& rng);

// Titles drawn from a few bytes, so that many are equal or share prefixes:
// both cases of some letters, 0x5B..0x60, bytes from 0x80 up, tab and
// blank, and some without a final line feed.  Some start with a part of a
// longer common stem, so that they tie far into the title.
std::string rich_title(std::mt19937& rng);

// Long titles that tie on their first 8, 16, 24 or more bytes (folded) and
// differ after, titles that are prefixes of others, and empty titles.
std::string long_title(std::mt19937& rng);

// Most titles share a long stem cut anywhere past its first 30 bytes, so
// that one group of them stays too large for the buffer for several bytes
// and then parts into groups on both sides of its size.
std::string stem_title(std::mt19937& rng);

// All titles share a prefix far longer than eight bytes; some end right at
// its end, with a line feed or without one, or part from the others there
// by case alone.
std::string prefix_title(std::mt19937& rng);

// Titles of one byte, most of them, which all go into a few parts of
// their own: equal titles in groups larger than any part of longer ones.
std::string one_byte_title(std::mt19937& rng);

// Titles of each kind above, mixed.
std::string mixed_title(std::mt19937& rng);

#endif  // COBWEAVE_TESTS_TITLE_MAKERS_H_
