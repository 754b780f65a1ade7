// Small readers the kinds' checks share: "does this text read as an
// address / prefix / MAC / duration", answered without an error value, the
// text forms of a parsed MAC address, and the tests of enumerations and
// ranges. Internal to api/v1.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/gocompat/duration.h"
#include "internal/gocompat/ip.h"

namespace vost::api {

inline std::optional<go::Addr> readAddr(std::string_view s) {
  return go::tryParseAddr(s);
}
inline std::optional<go::Prefix> readPrefix(std::string_view s) {
  return go::tryParsePrefix(s);
}

// The bytes of a MAC address in any notation net.ParseMAC reads (6, 8 or 20
// octets), or nullopt.
std::optional<std::vector<uint8_t>> readMAC(std::string_view s);
// The octets as lower-case two-digit hex joined by sep.
std::string macText(const std::vector<uint8_t>& mac, char sep);

// The duration a text reads as (time.ParseDuration), or nullopt when it is none.
std::optional<go::Duration> readDuration(std::string_view s);
// The same in nanoseconds.
std::optional<int64_t> readDurationNanos(std::string_view s);

// A decimal integer as strconv.ParseInt(s, 10, 64) reads it (optional sign).
std::optional<int64_t> readDecimal(std::string_view s);

// strings.TrimSpace and strings.ToLower.
std::string_view trimSpace(std::string_view s);
std::string toLowerUnicode(std::string_view s);

// Whether s is one of the values (an enumeration's test, exact).
inline bool oneOf(std::string_view s, std::initializer_list<std::string_view> values) {
  for (auto v : values)
    if (s == v) return true;
  return false;
}

// 0 <= v <= max, compared unsigned so that a negative value fails like one
// above the range.
inline bool inRange(int64_t v, int64_t max) {
  return static_cast<uint64_t>(v) <= static_cast<uint64_t>(max);
}

// a + b and a - b held to the int64 range: sizes and counts that a location
// reports are summed without overflowing on absurd values.
inline int64_t addClamped(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
inline int64_t subClamped(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
// a * b for b > 0, held to the int64 range.
inline int64_t mulClamped(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  return a > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace vost::api
