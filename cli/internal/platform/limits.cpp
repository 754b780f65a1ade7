/*
 * Writes quota limits and their numbers as text, and reads account references and times from it;
 * formatLimits puts each value through num, while the other functions stand alone.
 */
#include "cli/internal/platform/limits.h"

#include <cctype>

#include "internal/gocompat/format.h"
#include "internal/gocompat/strconv.h"

namespace vost::cli {

std::string formatLimits(const api::Limits& limits, std::string_view empty) {
  if (limits.empty()) return std::string(empty);
  std::string out;
  for (const auto& [dimension, value] : limits) {
    if (!out.empty()) out += ' ';
    out += dimension + "=" + num(value);
  }
  return out;
}

std::string num(double x) {
  return go::formatFloat(x, 'f', -1);
}

std::pair<std::string, std::string> requestRef(std::string_view ref, std::string_view account) {
  size_t slash = ref.find('/');
  if (slash == std::string_view::npos) return {std::string(account), std::string(ref)};
  // Later slashes stay in the name: "a/b/c" gives "a" and "b/c". A leading slash gives an empty
  // account, not the settled one.
  return {std::string(ref.substr(0, slash)), std::string(ref.substr(slash + 1))};
}

go::Time parseTime(std::string_view text) {
  try {
    return go::parse(go::kRFC3339, text);
  } catch (const go::Error&) {
    return go::parseInLocation(go::kDateOnly, text, go::local());
  }
}

}  // namespace vost::cli
