/*
 * Turns MAC address text into octets and back. The parser picks the notation from the character at
 * index 2 or 4, derives the octet count from the text length, and then reads the digits pair by
 * pair, checking the separator after each group. The throwing variant wraps the optional one, so
 * both accept the same input.
 */
#include "internal/gocompat/mac.h"

#include "internal/gocompat/hostport.h"

namespace vost::go {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two hex digits at s[0..1]; when s goes on, s[2] must be the separator sep.
bool hexPair(std::string_view s, char sep, uint8_t& out) {
  if (s.size() < 2) return false;
  if (s.size() > 2 && s[2] != sep) return false;
  int a = hexValue(s[0]), b = hexValue(s[1]);
  if (a < 0 || b < 0) return false;
  out = uint8_t(a << 4 | b);
  return true;
}

bool validLength(size_t n) {
  return n == 6 || n == 8 || n == 20;
}

}  // namespace

std::optional<HardwareAddr> tryParseMAC(std::string_view s) {
  // The shortest valid form is six octets in dotted groups, 4 * 3 digits plus 2 dots. The check
  // also keeps the reads of s[2] and s[4] in bounds.
  if (s.size() < 14) return std::nullopt;
  HardwareAddr hw;
  if (s[2] == ':' || s[2] == '-') {
    if ((s.size() + 1) % 3 != 0) return std::nullopt;
    // n octets take 3n - 1 characters: 17 gives 18 / 3 = 6.
    size_t n = (s.size() + 1) / 3;
    if (!validLength(n)) return std::nullopt;
    hw.bytes.resize(n);
    for (size_t i = 0, x = 0; i < n; i++, x += 3)
      if (!hexPair(s.substr(x), s[2], hw.bytes[i])) return std::nullopt;
  } else if (s[4] == '.') {
    if ((s.size() + 1) % 5 != 0) return std::nullopt;
    size_t n = 2 * (s.size() + 1) / 5;
    if (!validLength(n)) return std::nullopt;
    hw.bytes.resize(n);
    for (size_t i = 0, x = 0; i < n; i += 2, x += 5) {
      // The view is cut to two characters, so hexPair does not look at the separator and 0 is just
      // a filler.
      if (!hexPair(s.substr(x, 2), 0, hw.bytes[i])) return std::nullopt;
      if (!hexPair(s.substr(x + 2), s[4], hw.bytes[i + 1])) return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  return hw;
}

HardwareAddr parseMAC(std::string_view s) {
  if (auto hw = tryParseMAC(s)) return *hw;
  throw AddrError("invalid MAC address", std::string(s));
}

std::string HardwareAddr::String() const {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i++) {
    if (i) out += ':';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xf];
  }
  return out;
}

}  // namespace vost::go
