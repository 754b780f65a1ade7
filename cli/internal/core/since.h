// The age of an object or event in short units, as every table shows it.
#pragma once

#include <optional>
#include <string>

#include "internal/gocompat/time.h"

namespace vost::cli {

// "-" without a time; else the time elapsed since then, truncated: "42s"
// under a minute, "17m" under an hour, "47h" under two days, then "3d".
std::string since(const std::optional<go::Time>& t);

}  // namespace vost::cli
