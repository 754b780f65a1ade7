// Go's unicode classes (Unicode tables through utf8proc).
#pragma once

#include <string>
#include <string_view>

namespace vost::go {

// unicode.IsPrint: letters, marks, numbers, punctuation, symbols and U+0020.
bool isPrint(char32_t r);
// unicode.IsGraphic: as IsPrint, plus the Zs spaces.
bool isGraphic(char32_t r);
bool isControl(char32_t r);
bool isSpace(char32_t r);
bool isLetter(char32_t r);
bool isDigit(char32_t r);
bool isUpper(char32_t r);
bool isLower(char32_t r);
char32_t toLower(char32_t r);
char32_t toUpper(char32_t r);

}  // namespace vost::go
