#include "api/v1/netparse.h"

#include "internal/gocompat/duration.h"
#include "internal/gocompat/errors.h"
#include "internal/gocompat/mac.h"
#include "internal/gocompat/unicode.h"
#include "internal/gocompat/utf8.h"

namespace vost::api {

std::optional<std::vector<uint8_t>> readMAC(std::string_view s) {
  auto hw = go::tryParseMAC(s);
  if (!hw) return std::nullopt;
  return std::move(hw->bytes);
}

std::string macText(const std::vector<uint8_t>& mac, char sep) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < mac.size(); i++) {
    if (i) out += sep;
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 15];
  }
  return out;
}

std::optional<int64_t> readDurationNanos(std::string_view s) {
  try {
    return go::parseDuration(s).Nanoseconds();
  } catch (const go::Error&) {
    return std::nullopt;  // the callers word their own message
  }
}

std::optional<int64_t> readDecimal(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (v > (limit - uint64_t(c - '0')) / 10) return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
  }
  return neg ? int64_t(0 - v) : int64_t(v);
}

std::string_view trimSpace(std::string_view s) {
  size_t start = 0, end = 0;
  bool seen = false;
  for (size_t i = 0; i < s.size();) {
    auto r = go::decodeRune(s.substr(i));
    bool space = go::isSpace(r.rune) && !(r.rune == go::kRuneError && r.width == 1);
    if (!space) {
      if (!seen) start = i;
      seen = true;
      end = i + r.width;
    }
    i += r.width;
  }
  return seen ? s.substr(start, end - start) : std::string_view();
}

std::string toLowerUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto r = go::decodeRune(s.substr(i));
    go::appendRune(out, go::toLower(r.rune));
    i += r.width;
  }
  return out;
}

}  // namespace vost::api
