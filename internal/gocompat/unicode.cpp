/*
 * Classifies code points and maps their case the way Go's unicode package does, using utf8proc for
 * the category data. Several functions answer ASCII or Latin-1 directly and ask for the category
 * beyond that. The code holds no state.
 */
#include "internal/gocompat/unicode.h"

#include <utf8proc.h>

#include "internal/gocompat/utf8.h"

namespace vost::go {

static utf8proc_category_t category(char32_t r) {
  // Values past the last code point count as unassigned, so the category tests below refuse them.
  if (r > kMaxRune) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(r));
}

// Separators (Z classes) and the C classes fall to false, so callers that accept blanks must add
// them.
static bool isLMNPS(utf8proc_category_t c) {
  switch (c) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

bool isPrint(char32_t r) {
  // Space is accepted here by range, since its category Zs is not in isLMNPS. U+00A0 has the same
  // category and is refused.
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  return isLMNPS(category(r));
}

bool isGraphic(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  return isLMNPS(category(r)) || category(r) == UTF8PROC_CATEGORY_ZS;
}

bool isControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r <= 0x9F); }

bool isSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
      return true;
  }
  // The switch has already named the Latin-1 spaces, so the lookup is skipped.
  if (r < 0x100) return false;
  // U+2028 and U+2029 have categories of their own (Zl and Zp), so the Zs test misses them.
  return category(r) == UTF8PROC_CATEGORY_ZS || r == 0x2028 || r == 0x2029;
}

bool isLetter(char32_t r) {
  switch (category(r)) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool isDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  return category(r) == UTF8PROC_CATEGORY_ND;
}
// Titlecase letters (Lt) are neither upper nor lower, though isLetter accepts them.
bool isUpper(char32_t r) { return category(r) == UTF8PROC_CATEGORY_LU; }
bool isLower(char32_t r) { return category(r) == UTF8PROC_CATEGORY_LL; }

char32_t toLower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  if (r > kMaxRune) return r;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}
char32_t toUpper(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  if (r > kMaxRune) return r;
  // utf8proc maps sharp s to capital sharp s; Unicode's simple mapping (and
  // Go's) has no upper case for it.
  if (r == 0xDF) return r;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(r)));
}

}  // namespace vost::go
