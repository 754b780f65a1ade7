/*
 * Converts between text and numbers or booleans, reporting bad text as a NumError with the
 * function name, the input and a cause. Integers go through one unsigned parser; the signed one
 * strips the sign, calls it, then narrows the range and rewrites its errors. Floats are left to
 * strtod once the forms it treats differently are settled, and both paths share the underscore
 * check. Formatting also works on the unsigned value, with any sign put in front.
 */
#include "internal/gocompat/strconv.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "internal/gocompat/format.h"

namespace vost::go {

const Sentinel ErrRange("value out of range");
const Sentinel ErrSyntax("invalid syntax");

// The base is built before the members, so func_ and num_ are still whole for the message and are
// moved from only afterwards. The clone becomes the first cause, which parseIntImpl() takes out
// again.
NumError::NumError(std::string func_, std::string num_, const Error& err)
    : ErrorBase("strconv." + func_ + ": parsing " + quote(num_) + ": " + err.message(), {err.clone()}),
      func(std::move(func_)),
      num(std::move(num_)) {}

namespace {

NumError syntaxError(const char* fn, std::string_view s) { return NumError(fn, std::string(s), ErrSyntax.error()); }
NumError rangeError(const char* fn, std::string_view s) { return NumError(fn, std::string(s), ErrRange.error()); }

// Sets bit 0x20: 'B' becomes 'b', but '\x10' becomes '0', so compare the result with letters only.
char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Underscores only between digits (or after a base prefix), as Go's base-0 rule says.
bool underscoreOK(std::string_view s) {
  // saw is the kind of the last character: '^' none yet, '0' digit or base prefix, '_' underscore,
  // '!' other. So 0x_1f passes, while _10, 1__0 and 1_ fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

uint64_t parseUintImpl(const char* fn, std::string_view s0, int base, int bitSize) {
  std::string_view s = s0;
  if (s.empty()) throw syntaxError(fn, s0);
  bool base0 = base == 0;
  if (base >= 2 && base <= 36) {
  } else if (base == 0) {
    base = 10;
    if (s[0] == '0') {
      // Three characters are required, so a bare 0x falls to the octal branch and fails on the x.
      // A lone 0 leaves no digits there and yields 0.
      if (s.size() >= 3 && lower(s[1]) == 'b') {
        base = 2;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && lower(s[1]) == 'o') {
        base = 8;
        s.remove_prefix(2);
      } else if (s.size() >= 3 && lower(s[1]) == 'x') {
        base = 16;
        s.remove_prefix(2);
      } else {
        base = 8;
        s.remove_prefix(1);
      }
    }
  } else {
    throw NumError(fn, std::string(s0), Error("invalid base " + std::to_string(base)));
  }
  if (bitSize == 0) bitSize = 64;
  else if (bitSize < 0 || bitSize > 64)
    throw NumError(fn, std::string(s0), Error("invalid bit size " + std::to_string(bitSize)));

  // The smallest n whose product with base overflows: 1844674407370955162 for base 10.
  const uint64_t cutoff = UINT64_MAX / static_cast<uint64_t>(base) + 1;
  // Shifting a 64-bit value by 64 is undefined, hence the separate case.
  const uint64_t maxVal = bitSize == 64 ? UINT64_MAX : (uint64_t(1) << bitSize) - 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    int d;
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = lower(c) - 'a' + 10;
    } else {
      throw syntaxError(fn, s0);
    }
    if (d >= base) throw syntaxError(fn, s0);
    if (n >= cutoff) throw rangeError(fn, s0);
    n *= static_cast<uint64_t>(base);
    uint64_t n1 = n + static_cast<uint64_t>(d);
    // n1 < n catches a wrapped addition: 18446744073709551610 + 6 gives 0.
    if (n1 < n || n1 > maxVal) throw rangeError(fn, s0);
    n = n1;
  }
  // Checks s0 because s has lost the base prefix, after which an underscore is allowed.
  if (underscores && !underscoreOK(s0)) throw syntaxError(fn, s0);
  return n;
}

int64_t parseIntImpl(const char* fn, std::string_view s0, int base, int bitSize) {
  if (s0.empty()) throw syntaxError(fn, s0);
  std::string_view s = s0;
  bool neg = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  uint64_t un;
  try {
    un = parseUintImpl(fn, s, base, bitSize);
  } catch (const NumError& e) {
    // The error names the whole text, sign included.
    throw NumError(fn, std::string(s0), *e.causes().front());
  }
  if (bitSize == 0) bitSize = 64;
  // bitSize is 1 to 64 here, as parseUintImpl() has refused the rest. For 8 bits the cutoff is
  // 128: 128 is too large, -128 is allowed.
  uint64_t cutoff = uint64_t(1) << (bitSize - 1);
  if (!neg && un >= cutoff) throw rangeError(fn, s0);
  if (neg && un > cutoff) throw rangeError(fn, s0);
  return neg ? static_cast<int64_t>(-un) : static_cast<int64_t>(un);
}

}  // namespace

bool parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  throw syntaxError("ParseBool", s);
}

int64_t parseInt(std::string_view s, int base, int bitSize) { return parseIntImpl("ParseInt", s, base, bitSize); }
uint64_t parseUint(std::string_view s, int base, int bitSize) { return parseUintImpl("ParseUint", s, base, bitSize); }
int64_t atoi(std::string_view s) { return parseIntImpl("Atoi", s, 10, 64); }

double parseFloat(std::string_view s) {
  std::string t(s);
  // strtod would skip leading white space and accept the text.
  if (t.empty() || std::isspace(static_cast<unsigned char>(t[0]))) throw syntaxError("ParseFloat", s);
  std::string lowered;
  for (char c : t) lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view l = lowered;
  if (!l.empty() && (l[0] == '+' || l[0] == '-')) l.remove_prefix(1);
  if (l == "inf" || l == "infinity") return lowered[0] == '-' ? -INFINITY : INFINITY;
  if (l == "nan") return NAN;
  // strtod also reads forms such as nan(1), which must not pass.
  if (l.starts_with("inf") || l.starts_with("nan")) throw syntaxError("ParseFloat", s);
  std::string clean;
  for (char c : t)
    if (c != '_') clean += c;
  if (clean.size() != t.size() && !underscoreOK(t)) throw syntaxError("ParseFloat", s);
  // strtod sets errno on failure but does not clear it on success.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(clean.c_str(), &end);
  if (end != clean.c_str() + clean.size() || end == clean.c_str()) throw syntaxError("ParseFloat", s);
  // Underflow may set ERANGE too; its tiny or zero result is returned, not refused.
  if (errno == ERANGE && std::isinf(v)) throw rangeError("ParseFloat", s);
  return v;
}

std::string formatUint(uint64_t v, int base) {
  if (base < 2 || base > 36) throw Error("strconv: illegal AppendInt/FormatInt base");
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // Base 2 needs up to 64 digits; they are filled in from the end, lowest first.
  char buf[65];
  int i = 65;
  do {
    buf[--i] = kDigits[v % static_cast<uint64_t>(base)];
    v /= static_cast<uint64_t>(base);
  } while (v > 0);
  return std::string(buf + i, 65 - i);
}

std::string formatInt(int64_t v, int base) {
  // Unsigned negation gives 2^63 for INT64_MIN, where -v would overflow.
  if (v < 0) return "-" + formatUint(-static_cast<uint64_t>(v), base);
  return formatUint(static_cast<uint64_t>(v), base);
}

}  // namespace vost::go
