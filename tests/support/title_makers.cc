/*
 * Makes random titles whose shared beginnings, case differences and odd endings put a sort under
 * strain. Small helpers draw bytes, flip case and add the line feed; rich_title() builds on them
 * and in turn supplies the endings for stem_title() and prefix_title(). The caller's generator is
 * the only changing state, so adding, removing or reordering draws changes every later title of a
 * seed.
 */
#include "support/title_makers.h"

#include <cstddef>
#include <iterator>

int percent(std::mt19937& rng) { return std::uniform_int_distribution<int>(0, 99)(rng); }

namespace {

// Flips the case of each letter of `text` with `chance` percent.
void flip_case(std::string& text, int chance, std::mt19937& rng) {
  for (char& c : text) {
    // The letter test keeps the XOR from turning '[' into '{', and a number is drawn for letters
    // only.
    if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && percent(rng) < chance)
      c = static_cast<char>(c ^ 0x20);
  }
}

// An element of `items` drawn from `rng`.
template <typename T, std::size_t N>
const T& any_of(const T (&items)[N], std::mt19937& rng) {
  // Both bounds are inclusive, hence N - 1.
  return items[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}

// Up to `most` bytes drawn from `bytes`.
template <std::size_t N>
std::string drawn_bytes(const char (&bytes)[N], int most, std::mt19937& rng) {
  std::string drawn;
  for (int n = std::uniform_int_distribution<int>(0, most)(rng); n > 0; --n)
    drawn += any_of(bytes, rng);
  return drawn;
}

// `title`, ended by a line feed with `chance` percent.
std::string with_line_feed(std::string title, int chance, std::mt19937& rng) {
  if (percent(rng) < chance)
    title += '\n';
  return title;
}

}  // namespace

std::string rich_title(std::mt19937& rng) {
  static const char kBytes[] = {'a', 'A', 'b',    'B',    'z',    'Z',    '[',  '\\', ']', '^',
                                '_', '`', '\x80', '\xC9', '\xE9', '\xFF', '\t', ' ',  '0', '{'};
  // The octal \200 ends after three digits; written as \x80, the escape would swallow the 'b'
  // after it.
  static const std::string kStem = "aB_`Zz\200b[a\tAb^ab]\xE9zZaa bB\\";
  std::string title;
  if (percent(rng) < 50) {
    title = kStem.substr(0, std::uniform_int_distribution<std::size_t>(0, kStem.size())(rng));
    flip_case(title, 30, rng);
  }
  title += drawn_bytes(kBytes, 4, rng);
  return with_line_feed(title, 80, rng);
}

std::string long_title(std::mt19937& rng) {
  static const std::string kBases[] = {
      "The annual report of the northern district office, volume ",
      "The annual report of the southern district office, volume ",
      "the_annual[report]of^the`northern\\district office volume ",
  };
  // Mostly lengths on and beside multiples of eight, where a comparison by blocks of eight bytes
  // changes step. The largest, 56, fits within each base.
  static const int kCuts[] = {0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 40, 47, 48, 56};
  static const char kTail[] = {'a',    'A',    'z',    'Z',  '_', '[', '`',
                               '\x80', '\xE9', '\xFF', '\t', ' ', '0', '9'};
  if (percent(rng) < 2)
    return "";
  if (percent(rng) < 1)
    return "\n";
  std::uniform_int_distribution<std::size_t> any_cut(0, kBases[0].size());
  const std::size_t length =
      percent(rng) < 50 ? any_cut(rng) : static_cast<std::size_t>(any_of(kCuts, rng));
  // The first two bases tie for 25 bytes and part at "northern" and "southern"; the third leaves
  // them at its fourth byte, '_' against a blank.
  std::string title = any_of(kBases, rng).substr(0, length);
  flip_case(title, 10, rng);
  title += drawn_bytes(kTail, 3, rng);
  return with_line_feed(title, 85, rng);
}

std::string stem_title(std::mt19937& rng) {
  static const std::string kStem = "Minutes of the Council, Session of the Year ";
  // The stem has 44 bytes, so cuts run from 30 to 44.
  std::uniform_int_distribution<std::size_t> cut(30, kStem.size());
  std::string title;
  if (percent(rng) < 70) {
    title = kStem.substr(0, cut(rng));
    flip_case(title, 5, rng);
  }
  // No line feed is added here, as rich_title() decides on it.
  return title + rich_title(rng);
}

std::string prefix_title(std::mt19937& rng) {
  std::string title = "Proceedings of the Society for the Study of Long Titles, part the ";
  flip_case(title, 3, rng);
  // One draw picks the form: 3 percent end in a line feed right after the prefix, 2 percent are
  // the bare prefix, 3 percent add one x or X, and the other 92 go on with a rich title.
  const int kind = percent(rng);
  if (kind < 3)
    return title + "\n";
  if (kind < 5)
    return title;
  if (kind < 8)
    return title + (percent(rng) < 50 ? "x\n" : "X\n");
  return title + rich_title(rng);
}

std::string one_byte_title(std::mt19937& rng) {
  static const char kBytes[] = {'a', 'A', 'b', '\x80'};
  if (percent(rng) < 10)
    return rich_title(rng);
  // 'a' and 'A' are two of the four bytes, so about half of these differ only in case or line
  // feed.
  return with_line_feed(std::string(1, any_of(kBytes, rng)), 80, rng);
}

std::string mixed_title(std::mt19937& rng) {
  // Shares are 40 percent rich, 40 long, 10 stem and 10 prefix titles.
  const int kind = percent(rng);
  if (kind < 40)
    return rich_title(rng);
  if (kind < 80)
    return long_title(rng);
  return kind < 90 ? stem_title(rng) : prefix_title(rng);
}
