/*
 * Wraps the parsers of internal/gocompat so that unreadable text gives nullopt instead of an
 * exception, which lets each caller word its own error.
 */
#include "api/v1/netparse.h"

#include "internal/gocompat/duration.h"
#include "internal/gocompat/errors.h"
#include "internal/gocompat/mac.h"
#include "internal/gocompat/strconv.h"
#include "internal/gocompat/strings.h"

namespace vost::api {

std::optional<std::vector<uint8_t>> readMAC(std::string_view s) {
  auto hw = go::tryParseMAC(s);
  if (!hw) return std::nullopt;
  // The parsed result is local, so its bytes can be moved out instead of copied.
  return std::move(hw->bytes);
}

std::string macText(const std::vector<uint8_t>& mac, char sep) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The high four bits come first, so 0x0a is written "0a". The separator precedes each octet but
  // the first, and an empty address gives empty text.
  for (size_t i = 0; i < mac.size(); i++) {
    if (i) out += sep;
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 15];
  }
  return out;
}

std::optional<go::Duration> readDuration(std::string_view s) {
  try {
    return go::parseDuration(s);
  } catch (const go::Error&) {
    return std::nullopt;  // the callers word their own message
  }
}

std::optional<int64_t> readDurationNanos(std::string_view s) {
  auto d = readDuration(s);
  // Zero is a valid duration, so failure is told by nullopt and not by the number.
  if (!d) return std::nullopt;
  return d->Nanoseconds();
}

std::optional<int64_t> readDecimal(std::string_view s) {
  try {
    return go::parseInt(s, 10, 64);
  } catch (const go::Error&) {
    return std::nullopt;  // the callers word their own message
  }
}

std::string_view trimSpace(std::string_view s) { return go::trimSpace(s); }

std::string toLowerUnicode(std::string_view s) { return go::toLower(s); }

}  // namespace vost::api
