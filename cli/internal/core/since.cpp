#include "cli/internal/core/since.h"

namespace vost::cli {

std::string since(const std::optional<go::Time>& t) {
  if (!t) return "-";
  go::Duration d = go::since(*t);
  // Whole units, truncated toward zero: a time just ahead of our clock reads 0s.
  if (d < 60 * go::kSecond) return std::to_string(d / go::kSecond) + "s";
  if (d < go::kHour) return std::to_string(d / go::kMinute) + "m";
  if (d < 48 * go::kHour) return std::to_string(d / go::kHour) + "h";
  return std::to_string(d / go::kHour / 24) + "d";
}

}  // namespace vost::cli
