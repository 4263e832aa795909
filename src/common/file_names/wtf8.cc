/*
 * Converts one code point at a time between WTF-8 and UTF-16, with char32_t as the step between. A
 * caller loops read_code_point() into utf16_units() one way, and read_utf16() into
 * append_code_point() the other. Both readers move the caller's index themselves and need it
 * inside the text on entry, so the loop must test for the end first.
 */
#include "common/file_names/wtf8.h"

namespace {

// The surrogates of UTF-16: a high one, then a low one, stand for a code
// point past kFirstPaired.
constexpr char32_t kFirstHigh = 0xD800;
constexpr char32_t kFirstLow = 0xDC00;
constexpr char32_t kPastLow = 0xE000;
constexpr char32_t kFirstPaired = 0x10000;
constexpr char32_t kLastCodePoint = 0x10FFFF;

}  // namespace

bool read_code_point(std::string_view text, std::size_t& at, char32_t& c) noexcept {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  std::size_t length;
  char32_t least;
  if (lead < 0x80) {
    c = lead;
    ++at;
    return true;
  } else if (lead >= 0xC2 && lead < 0xE0) {
    length = 2, least = 0x80, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3, least = 0x800, c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    length = 4, least = kFirstPaired, c = lead & 0x07;
  } else {
    return false;
  }
  if (text.size() - at < length)
    return false;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80)
      return false;
    c = (c << 6) | (next & 0x3F);
  }
  // E0 80 80 gives 0, under the 0x800 that three bytes must reach, and F4 90 80 80 gives 0x110000.
  // By now `c` is overwritten, so it means something only on true.
  if (c < least || c > kLastCodePoint)
    return false;
  at += length;
  return true;
}

void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < kFirstPaired) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::size_t utf16_units(char32_t c, wchar_t* out) noexcept {
  if (c < kFirstPaired) {
    out[0] = static_cast<wchar_t>(c);
    return 1;
  }
  // U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and lower ten bits 0x200 give DE00.
  c -= kFirstPaired;
  out[0] = static_cast<wchar_t>(kFirstHigh + (c >> 10));
  out[1] = static_cast<wchar_t>(kFirstLow + (c & 0x3FF));
  return kMostUtf16Units;
}

char32_t read_utf16(std::wstring_view text, std::size_t& i) noexcept {
  const char32_t c = text[i++];
  // `i` is already past the first unit here, and moves again only when a low surrogate completes
  // the pair.
  if (c >= kFirstHigh && c < kFirstLow && i < text.size() && text[i] >= kFirstLow &&
      text[i] < kPastLow)
    return kFirstPaired + ((c - kFirstHigh) << 10) + (text[i++] - kFirstLow);
  return c;
}
