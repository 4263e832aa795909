// WTF-8, the form the program carries names in on Windows (see
// file_names.h): UTF-8 in which a lone surrogate of UTF-16 is spelled as
// any other code point.  The file names and the console both turn it into
// UTF-16 and back by these.
#ifndef COBWEAVE_WTF8_H_
#define COBWEAVE_WTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

// Reads the code point at `at` of `text` in WTF-8 (a lone surrogate
// included) and moves past it; false, moving nowhere, at a byte that begins
// no code point there: a continuation byte, a sequence cut short, an
// overlong spelling, or one past U+10FFFF.
bool read_code_point(std::string_view text, std::size_t& at, char32_t& c) noexcept;

// Appends the code point `c` (a lone surrogate included) in WTF-8.  Throws
// std::bad_alloc.
void append_code_point(std::string& out, char32_t c);

// The most UTF-16 units that one code point takes: a pair of surrogates.
inline constexpr std::size_t kMostUtf16Units = 2;

// Writes code point `c` to `out` in UTF-16 and returns the units written.
std::size_t utf16_units(char32_t c, wchar_t* out) noexcept;

// The code point of the UTF-16 `text` at `i`, a pair of surrogates joined,
// and moves `i` past it.  A lone surrogate is its own code point.
char32_t read_utf16(std::wstring_view text, std::size_t& i) noexcept;

#endif  // COBWEAVE_WTF8_H_
