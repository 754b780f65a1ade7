// Small readers the network records share: "does this text read as an
// address / prefix / MAC / duration", answered without an error value, and
// the text forms of a parsed MAC address. Internal to api/v1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The length of a duration text in nanoseconds, or nullopt when it is no duration.
std::optional<int64_t> readDurationNanos(std::string_view s);

// A decimal integer as strconv.ParseInt(s, 10, 64) reads it (optional sign).
std::optional<int64_t> readDecimal(std::string_view s);

// strings.TrimSpace and strings.ToLower.
std::string_view trimSpace(std::string_view s);
std::string toLowerUnicode(std::string_view s);

}  // namespace vost::api
