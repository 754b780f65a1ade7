// UTF-8 as Go's unicode/utf8 reads it: an invalid or short sequence decodes to
// U+FFFD with width 1, surrogates and overlong forms are invalid.
#pragma once

#include <string>
#include <string_view>

namespace vost::go {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct DecodedRune {
  char32_t rune;
  size_t width;  // 0 only at the end of the input
};

// Decodes the first rune of s.
DecodedRune decodeRune(std::string_view s);
// Appends the UTF-8 form of r (U+FFFD for invalid runes).
void appendRune(std::string& out, char32_t r);
bool validUTF8(std::string_view s);
bool validRune(char32_t r);

}  // namespace vost::go
